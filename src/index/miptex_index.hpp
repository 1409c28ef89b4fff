// The catalogue of every distinct miptexture found in a set of sources,
// with the place where each was first seen.
//
// The readers of the formats (readers.hpp) take the view of their container
// and record every valid miptexture here at its absolute position in the
// physical file.  A wrong magic or version is printed and absorbed; damage
// ends the whole source by a thrown failure.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "index/filelist.hpp"
#include "index/location.hpp"
#include "index/miptex_visitor.hpp"
#include "qstructs/bounded_reader.hpp"
#include "qstructs/miptex.hpp"

class input_file;
class member_cache;
struct idx_contents;

class miptex_index {
 public:
  using map_type = std::map<miptex_id, location>;
  // Deepest nesting of PAK archives that is read.
  // (ZIP archives nest to the same depth, in PAKs and in each other.)
  static constexpr int max_pak_depth = 32;
  // Inflating this many bytes of an archive member costs one unit of the
  // read budget (see spend()).
  static constexpr long long inflated_bytes_a_unit = 1024;

  miptex_index();
  ~miptex_index();
  miptex_index(const miptex_index&) = delete;
  miptex_index& operator=(const miptex_index&) = delete;

  // Installs `visitor` (null for none) and hands back the one held before.
  std::unique_ptr<miptex_visitor> set_visitor(std::unique_ptr<miptex_visitor> visitor);

  // Reads one source named as on the command line, by the reader its name
  // calls for; progress goes to `log`.
  void read_file(const char* name, std::ostream& log);
  // Merges the checked contents of an IDX file (see idx.cpp): its files,
  // then its entries; the new ones are read again from their files when a
  // visitor takes them.
  void merge(const idx_contents& idx, std::ostream& log);
  void write_idx(std::ostream& file, std::ostream& log);
  void write_text(std::ostream& out);

  bool has(const miptex_id& id) const { return map_.count(id) != 0; }
  // Reads the recorded miptexture of `id` (or the palette, for its
  // identity) again from its file.  False when
  // it is not recorded, cannot be read as a valid miptexture, or what lies
  // there now has another identity (the file changed since it was indexed).
  bool get(const miptex_id& id, miptex& out) const;
  // Makes get() check once more, at its next read from each file it keeps
  // open, that the file's name still leads to it unchanged.  Until then a
  // kept file is read without asking: one check for each file to convert,
  // not one for every miptexture fetched.
  void recheck_kept_files() const;
  void zap_unused_files();

  const map_type& entries() const { return map_; }
  const filelist& files() const { return files_; }

  // ---- what the readers record -------------------------------------------

  // Reads the miptexture (or palette) at the view's position and records it
  // at `at` when valid.  Pixels are read only when a visitor takes them.
  bool take(bounded_reader& in, int file, long long at, bool palette, miptex_id& id);
  // Records `m` at `at` unless its identity is already there; a new one goes
  // to the visitor.  True when it was new.
  bool take(miptex m, const miptex_id& id, const location& at);
  // Every slot, lump and member read costs one unit of the source's budget
  // (a fixed allowance and a unit for every 4 bytes of the file).  Genuine
  // files come nowhere near it; a crafted archive whose entries all point at
  // the same data (or nest it) would otherwise read it without end.
  void spend(long long units);
  // Spends `units` when the budget holds them; false, spending nothing,
  // when it does not.
  bool afford(long long units);
  // Adds a file (or a compressed member, by its member name) to the file
  // list: true when it was new; `n` receives its number either way.
  bool add_file(const char* name, int& n) { return files_.add(name, n); }
  std::size_t size() const { return map_.size(); }

 private:
  bool insert(const miptex_id& id, const location& at);
  // Reads the miptexture at `offset` of `in`: true when it is valid and of
  // identity `id`.
  // The file (or compressed member) `name` opened for reading through
  // `file` or the member cache, with its size; null when it cannot be had.
  std::istream* open_to_read(const char* name, input_file& file, long long& size) const;
  static bool read_fetched(std::istream& in, long long offset, const miptex_id& id, miptex& out);

  long long budget_ = 0;
  map_type map_;
  filelist files_;
  std::unique_ptr<miptex_visitor> visitor_;
  // get() keeps the files it read last open, the latest last: stripping and
  // restoring fetch many miptextures from the same few archives, turn about
  // (keeping just one open reopened a texture WAD 1030 times for 123 levels).
  // A kept file answers only while its name still leads to it unchanged.
  static constexpr std::size_t fetch_files_kept = 16;
  struct fetch_file {
    std::string name;
    std::unique_ptr<input_file> file;
    bool checked;  // since the last recheck_kept_files()
  };
  mutable std::vector<fetch_file> fetch_files_;
  // Compressed members that get() has read textures from.
  mutable std::unique_ptr<member_cache> members_;
};
