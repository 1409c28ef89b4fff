// What the reader of one source works with: the number of the file the
// source lies in, the source's budget of reads, the plan of the file's
// reads, and the catalogue, which the reader fills through this alone.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "index/location.hpp"
#include "qstructs/bounded_reader.hpp"
#include "qstructs/miptex.hpp"

class input_file;
class miptex_index;
class source_events;

class read_context {
 public:
  // A source of `length` bytes in file number `file` of `index`.  `planned`
  // is the file the source is read from, told of the reads to come (null:
  // no plans are made).
  // With `recording`, what the source holds is kept there in order instead
  // (source_events.hpp): the catalogue takes it in later.
  read_context(miptex_index& index, int file, long long length, input_file* planned,
               source_events* recording = nullptr);

  int file() const { return file_; }
  // The number of miptextures the catalogue holds; when recording, the
  // number the source met so far (which the lines below count from).
  std::size_t recorded() const;
  // The lines that say what a source added, counted from `before` (an
  // earlier recorded()): "Found % new miptexture(s).", that of a palette
  // member and that of a palette.lmp.
  void say_found(std::ostream& log, std::size_t before);
  void say_found_palette(std::ostream& log, std::size_t before);
  void say_palette_file(std::ostream& log, std::size_t before);
  // The source just added is no source itself (an IDX, a file of no kind).
  void no_source();

  // Reads the miptexture (or palette) at the view's position and records it
  // at `at` when valid.  Pixels are read only when a visitor takes them.
  bool take(bounded_reader& in, long long at, bool palette, miptex_id& id);
  // Records `m` at `offset` of the file unless its identity is already
  // there; a new one goes to the visitor.  True when it was new.
  bool take(miptex m, const miptex_id& id, int32 offset);

  // Every slot, lump and member read costs one unit of the source's budget
  // (a fixed allowance and a unit for every 4 bytes of the file).  Genuine
  // files come nowhere near it; a crafted archive whose entries all point at
  // the same data (or nest it) would otherwise read it without end.
  void spend(long long units);

  // Tells the file where the miptexture headers of a directory lie, so that
  // it reads them, and little else, in few reads.  Only so many are planned
  // (8 MiB of places), whatever a directory claims; the rest are read
  // without a plan.
  static constexpr std::size_t planned_headers_at_most = std::size_t{1} << 20;
  void plan_headers(std::vector<long long> starts);

 private:
  miptex_index& index_;
  int file_;
  long long budget_;
  input_file* planned_;
  source_events* recording_;
};
