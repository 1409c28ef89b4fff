// The checks every conversion makes of the file it writes.
#pragma once

#include <string>

#include "qstructs/image.hpp"
#include "utility/file_streams.hpp"

// What a destination whose bytes could not all reach the disk says:
// "Could not write destination file: <reason>.", for the errno `err`.
std::string lost_destination(int err);
// Throws that with the errno the destination failed with.
[[noreturn]] void throw_lost(const output_file& dst);
// Throws that when the destination has lost anything so far.
inline void check_written(const output_file& dst) {
  if (dst.fail()) throw_lost(dst);
}

// A position in the destination as its header records it.  A failed
// destination reports -1, which check_written turns into its message.
int32 destination_offset(long long position);
