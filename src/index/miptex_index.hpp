// The catalogue of every distinct miptexture found in a set of sources,
// with the place where each was first seen.
//
// Readers take the stream positioned at the start of their container (its
// base) and record every valid miptexture at its absolute position in the
// physical file.  A wrong magic or version is printed and absorbed; damage
// ends the whole source by a thrown message (a plain character string).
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
#include "qstructs/miptex.hpp"

class input_file;

class miptex_index {
 public:
  using map_type = std::map<miptex_id, location>;
  // Deepest nesting of PAK archives that is read.
  static constexpr int max_pak_depth = 32;

  miptex_index();
  ~miptex_index();
  miptex_index(const miptex_index&) = delete;
  miptex_index& operator=(const miptex_index&) = delete;

  // Installs `visitor` (owned from now on; null for none) and hands back the
  // one held before, whose ownership passes to the caller.
  miptex_visitor* set_visitor(miptex_visitor* visitor);

  // Reads one source named as on the command line; progress goes to `log`.
  void read_file(const char* name, std::ostream& log);
  void read_bsp(std::istream& in, int file, std::ostream& log);
  void read_pak(std::istream& in, int file, std::ostream& log);
  void read_wad2(std::istream& in, int file, std::ostream& log);
  // Merges an IDX file (see idx.cpp).
  void read_idx(std::istream& in, std::ostream& log);
  void write_idx(std::ostream& file, std::ostream& log);
  void write_text(std::ostream& out);

  bool has(const miptex_id& id) const { return map_.count(id) != 0; }
  // Reads the recorded miptexture of `id` again from its file.  False when
  // it is not recorded, cannot be read as a valid miptexture, or what lies
  // there now has another identity (the file changed since it was indexed).
  bool get(const miptex_id& id, miptex& out) const;
  // Makes get() check once more, at its next read from each file it keeps
  // open, that the file's name still leads to it unchanged.  Until then a
  // kept file is read without asking: one check for each file to convert,
  // not one for every miptexture fetched.
  void recheck_kept_files();
  void zap_unused_files();

  const map_type& entries() const { return map_; }
  const filelist& files() const { return files_; }

 private:
  void read_pak_nested(std::istream& in, int file, std::ostream& log, int depth, long long extent);
  // Reads the miptexture (or palette) at the stream's position and records
  // it at `at` when valid.  Pixels are read only when a visitor takes them.
  bool take(std::istream& in, int file, long long at, bool palette, miptex_id& id);
  bool insert(const miptex_id& id, const location& at);
  // Every slot, lump and member read costs one unit of the source's budget
  // (a fixed allowance and a unit for every 4 bytes of the file).  Genuine
  // files come nowhere near it; a crafted archive whose entries all point at
  // the same data (or nest it) would otherwise read it without end.
  void spend(long long units);

  long long budget_ = 0;
  map_type map_;
  filelist files_;
  miptex_visitor* visitor_ = nullptr;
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
};
