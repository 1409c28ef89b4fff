// What stripping and restoring share: reading a section's slot directory and
// writing the new one over the space reserved for it.
#pragma once

#include <ostream>
#include <vector>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"

struct slot_directory {
  long long src_start = 0;  // source position of the slot count
  long long dst_start = 0;  // destination position of the slot count
  std::vector<int32> offsets;  // as read
  std::vector<int32> rewritten;  // as they will be written

  // Reads the count and the offsets, logging `phrase` with the count.
  void read(std::ostream& log, bounded_reader& src, const char* phrase);
  // Writes them at the destination's position to reserve the space.
  void reserve(std::ostream& dst);
  // Positions the source at slot `k`'s record.  False for an empty slot,
  // which is logged and keeps its -1.
  bool reach(std::size_t k, std::ostream& log, bounded_reader& src) const;
  // The destination's position, relative to the section, for slot `k`.
  void point_here(std::size_t k, std::ostream& dst);
  // Writes the rewritten offsets over the reserved space; the destination
  // ends where it was.
  void finish(std::ostream& dst) const;
};
