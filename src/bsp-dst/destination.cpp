#include "bsp-dst/destination.hpp"

#include <limits>
#include <string>

#include "utility/messages.hpp"

void throw_lost(const output_file& dst) {
  throw failure("Could not write destination file: " + system_reason(dst.failed_with()) + ".");
}

int32 destination_offset(long long position) {
  if (position > std::numeric_limits<int32>::max()) throw failure("Destination file would exceed 2 GiB.");
  return static_cast<int32>(position);
}
