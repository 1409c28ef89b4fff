// The catalogue of every distinct miptexture found in a set of sources,
// with the place where each was first seen.
//
// The readers of the formats (readers.hpp) take the view of their container
// and record every valid miptexture here, through their read context, at
// its absolute position in the physical file.  A wrong magic or version is
// printed and absorbed; damage ends the whole source by a thrown failure.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <ostream>
#include <vector>

#include "index/filelist.hpp"
#include "index/location.hpp"
#include "index/miptex_visitor.hpp"
#include "qstructs/miptex.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"

class input_file;
struct recording_tools;
class fetch_state;
class source_events;
struct member_run;
struct idx_contents;

class miptex_index {
 public:
  using map_type = std::map<miptex_id, location>;
  // Deepest nesting of PAK archives that is read (ZIP archives nest to the
  // same depth, in PAKs and in each other).
  static constexpr int max_pak_depth = 32;

  miptex_index();
  ~miptex_index();
  miptex_index(const miptex_index&) = delete;
  miptex_index& operator=(const miptex_index&) = delete;

  // Installs `visitor` (null for none) and hands back the one held before.
  std::unique_ptr<miptex_visitor> set_visitor(std::unique_ptr<miptex_visitor> visitor);

  // Reads one source named as on the command line, by the reader its name
  // calls for; progress goes to `log`.  False when its kind could not be
  // told from its name or its header is not of that kind: nothing of it is
  // in the index.  Throws a failure when it cannot be opened or is damaged.
  // With `names`, its full name is made there (many files of a folder).
  bool read_file(const char* name, std::ostream& log, full_names* names = nullptr);
  // Merges the checked contents of an IDX file (see idx.cpp): its files,
  // then its entries; the new ones are read again from their files when a
  // visitor takes them.
  void merge(const idx_contents& idx, std::ostream& log);

  // How many sources read so far held damaged archive members: each said
  // so in its log and still read its other members, yet failed.
  std::size_t damaged_sources() const { return damaged_sources_; }

  bool has(const miptex_id& id) const { return map_.count(id) != 0; }
  // Reads the recorded miptexture of `id` (or the palette, for its identity)
  // again from its file, or its compressed archive member, into `out`.  A
  // level's texture that cannot be read there is looked for in the level's
  // DST (its name's ".bsp" replaced by ".dst"), among the textures it keeps.
  // Fails, `out` untouched, when it is not recorded, cannot be read as a
  // valid miptexture, or what lies there now has another identity (the file
  // changed since it was indexed).
  outcome get(const miptex_id& id, miptex& out) const;
  // See cached_files::recheck: every fetcher's files, and the members.
  void recheck_cached_files() const;

  const map_type& entries() const { return map_; }
  const filelist& files() const { return files_; }
  std::size_t size() const { return map_.size(); }

  // ---- sources read on workers (source_events.hpp) -------------------------

  // Reads the source `name` with no catalogue, on any thread: what
  // read_file would find, kept in order.
  // With `run`, a part of the PAK file `name`: the members of the run
  // (readers.hpp), `last` when no part follows it; the parts' records,
  // appended in order (source_events::append), are that of the whole PAK.
  // With `keep_pixels` (the catalogue visits), the takes of compressed
  // members keep their pixels.
  // With `tools`, the file is read and its full name made with them.
  static source_events record_file(const char* name, bool keep_pixels, const member_run* run = nullptr,
                                   bool last = true, recording_tools* tools = nullptr);
  // Takes a recorded source in, exactly as read_file would have read it
  // now; what read_file would return.
  bool replay(const char* name, source_events& events, std::ostream& log);

  bool visits() const { return visitor_ != nullptr; }

 private:
  friend class catalogue_sink;  // the readers record through it
  friend class source_replay;  // a recorded source taken in

  // Reads the opened source `name` (whose full name `full` gives its kind)
  // as file number `n`; with `recording`, into it instead of the catalogue.
  // With `run`, the source is a PAK read in parts, of which this is one.
  bool read_contents(input_file& in, const char* name, const char* full, int n, std::ostream& log,
                     source_events* recording, const member_run* run = nullptr, bool last = true);
  // Adds the source `name` to the file list as file `n`; true, after its
  // "already visited." line, when it was read before under this name or
  // another (the file it leads to is compared: a link is the same file).
  // `key` is the file it leads to, when known; `full`, when given, its full
  // name as the file list makes it.
  bool visited_before(const char* name, int& n, std::ostream& log, const std::optional<file_key>& key,
                      const std::string* full = nullptr);

  // Reads the miptexture `id` at `offset` of the file (or member) `name`.
  // A member is found at `place`, when that is known.
  outcome read_at(const char* name, const member_place& place, int32 offset, const miptex_id& id,
                  miptex& out) const;
  // Where the DST `name` keeps `id` whole, read once a run: -1 for nowhere.
  int32 place_in_dst(const std::string& name, const miptex_id& id) const;
  bool insert(const miptex_id& id, const location& at);
  // Records `m` at `at` unless its identity is already there; a new one goes
  // to the visitor.  True when it was new.
  bool record(miptex m, const miptex_id& id, const location& at);
  // Reads the new entries of a merged IDX again and hands them to the
  // visitor, each file opened once and read from front to back.
  void visit_merged(std::vector<std::pair<location, miptex_id>> to_visit, const location& palette_at,
                    std::ostream& log);

  map_type map_;
  filelist files_;
  std::unique_ptr<miptex_visitor> visitor_;
  std::size_t damaged_sources_ = 0;
  // Removes the last file of the list (one that held nothing to keep), its
  // name kept for read_files_ when it was read as a source.
  void scratch_file();
  // The full name a file read as a source was first read under.
  std::string_view first_name(int read_as) const;
  // The files read as sources, by device and inode: the number of the file
  // each was first read as, or, once that one is scratched, -1 - k for the
  // name kept as gone_names_[k].  A run of many files keeps no name twice.
  std::map<std::pair<unsigned long long, unsigned long long>, int> read_files_;
  std::vector<std::string> gone_names_;
  // The file of read_files_ numbered last, until another is, or it is gone.
  std::optional<std::map<std::pair<unsigned long long, unsigned long long>, int>::iterator> newest_read_;
  // The file (or compressed member) numbered `number` opened for reading through
  // `file` or the member cache, with its size; null when it cannot be had.
  // On the catalogue's own thread, while no worker fetches.
  std::istream* open_to_read(int number, input_file& file, long long& size) const;
  // What fetches keep between them (fetch_state.hpp): the files open for
  // the workers that fetch at once, the compressed members, each carrying
  // its own lock.  The catalogue stays as it is while workers fetch.
  std::unique_ptr<fetch_state> fetching_;
};
