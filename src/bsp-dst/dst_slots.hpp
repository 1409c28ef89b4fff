// The one walk over a DST section's slots, for restoring it as a normalised
// section (fixtex) and for restoring the level exactly alike: the same reads
// and the same log lines, each slot handed to a visitor.
#pragma once

#include <ostream>

#include "bsp-dst/dst.hpp"
#include "bsp-dst/section.hpp"

class dst_slot_visitor {
 public:
  virtual ~dst_slot_visitor() = default;
  // True when a kept texture is read whole; otherwise its record is only
  // checked, and kept() gets no pixels.
  virtual bool reads_kept_pixels() const = 0;
  // The directory has been read: the slots follow.
  virtual void begin() {}
  virtual void removed(std::size_t k, const miptex_id& id) = 0;
  virtual void kept(std::size_t k, miptex texture) = 0;
  virtual void bad(std::size_t k) = 0;
};

// Reads the section's directory into `slots` at the source's position, then
// every non-empty slot's record, logging each, and hands them to `visitor`.
// Throws "Defective DST file." for a record no DST holds.
section_result walk_dst_slots(std::ostream& log, bounded_reader& src, slot_directory& slots,
                              dst_slot_visitor& visitor);
