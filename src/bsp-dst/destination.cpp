/*
 * Turns a failed destination's errno into the thrown message and narrows 64-bit positions to
 * 32-bit offsets.
 */
#include "bsp-dst/destination.hpp"

#include <string>

#include "utility/messages.hpp"

std::string lost_destination(int err) { return "Could not write destination file: " + system_reason(err) + "."; }

void throw_lost(const output_file& dst) { throw failure(lost_destination(dst.failed_with())); }

int32 destination_offset(long long position) {
  // Tested first, so -1 never reaches the size check.
  if (position < 0) return -1;
  return to_offset32(position, "Destination file would exceed 2 GiB.");
}
