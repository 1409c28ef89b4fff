// The catalogue of every distinct miptexture found in a set of sources,
// with the place where each was first seen.
//
// The readers of the formats (readers.hpp) take the view of their container
// and record every valid miptexture here at its absolute position in the
// physical file.  A wrong magic or version is printed and absorbed; damage
// ends the whole source by a thrown failure.
#pragma once

#include <cstdint>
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
class source_events;
struct idx_contents;

class miptex_index {
 public:
  using map_type = std::map<miptex_id, location>;
  // Deepest nesting of PAK archives that is read.
  static constexpr int max_pak_depth = 32;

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
  // Reads the recorded miptexture of `id` again from its file.  False when
  // it is not recorded, cannot be read as a valid miptexture, or what lies
  // there now has another identity (the file changed since it was indexed).
  bool get(const miptex_id& id, miptex& out) const;
  // Makes get() check once more, at its next read from each file it keeps
  // open, that the file's name still leads to it unchanged.  Until then a
  // kept file is read without asking: one check for each file to convert,
  // not one for every miptexture fetched.  Each thread keeps its own open
  // files: this concerns those of the calling thread.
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
  // The miptextures recorded; while a source is recorded on a worker, the
  // ones it met so far (what the lines below count from).
  std::size_t size() const;
  // The lines that say what a source added, counted from `before` (an
  // earlier size()): "Found % new miptexture(s).", those of a palette
  // member and of a palette.lmp.
  void say_found(std::ostream& log, std::size_t before);
  void say_found_palette(std::ostream& log, std::size_t before);
  void say_palette_file(std::ostream& log, std::size_t before);

  // ---- sources read on workers (source_events.hpp) -------------------------

  // Reads the source `name` with no catalogue, on any thread: what
  // read_file would find, kept in order.
  static source_events record_file(const char* name);
  // Takes a recorded source in, exactly as read_file would have read it now.
  void replay(const char* name, source_events& events, std::ostream& log);

 private:
  // Reads the opened source `name` (whose full name `full` gives its kind)
  // as file number `n`.
  void read_contents(input_file& in, const char* name, const char* full, int n, std::ostream& log);
  void no_source();  // the source just added is no source itself
  // A new miptexture of a replayed source, read again for the visitor.
  void visit_again(const char* name, std::unique_ptr<input_file>& file, const miptex_id& id, int32 offset,
                   bool palette);

  source_events* recording_ = nullptr;  // set on a recording index alone
  bool insert(const miptex_id& id, const location& at);

  long long budget_ = 0;
  map_type map_;
  filelist files_;
  std::unique_ptr<miptex_visitor> visitor_;
  // get() keeps the files it read last open (see miptex_index.cpp), in a
  // cache of the calling thread's own: the index is read-only while workers
  // fetch from it.  The serial number tells this index's cache from another's.
  std::uint64_t serial_;
};
