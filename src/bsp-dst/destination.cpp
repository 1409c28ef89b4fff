#include "bsp-dst/destination.hpp"

#include <cerrno>
#include <limits>
#include <string>

#include "utility/messages.hpp"

void throw_lost(const output_file& dst) {
  const int err = dst.error() != 0 ? dst.error() : EIO;
  throw failure("Could not write destination file: " + system_reason(err) + ".");
}

int32 destination_offset(long long position) {
  if (position > std::numeric_limits<int32>::max()) throw failure("Destination file would exceed 2 GiB.");
  return static_cast<int32>(position);
}
