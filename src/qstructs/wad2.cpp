/*
 * Builds WAD2 lump entries with NUL-padded names and packed type bytes.
 */
#include "qstructs/wad2.hpp"

wad2_direntry::wad2_direntry(const char* lump_name, int32 lump_size, int32 lump_offset, lumptype t)
    : offset(lump_offset), dsize(lump_size), size(lump_size), type(0), compression(0), padding{0, 0} {
  // Reading stops at 16 bytes, so a lump_name that long needs no terminator.
  set_fixed_name(name, name_size, fixed_name(lump_name, name_size));
  clean();
  set_type(t, 0);
}

void wad2_direntry::set_type(lumptype t, int32 extra) {
  // The top byte of extra is dropped: 0x010203 gives compression 3, padding 2 and 1.
  const auto e = static_cast<std::uint32_t>(extra);
  type = t;
  compression = static_cast<unsigned char>(e);
  padding[0] = static_cast<unsigned char>(e >> 8);
  padding[1] = static_cast<unsigned char>(e >> 16);
}

void wad2_direntry::clean() { zero_fill(name, name_size); }
