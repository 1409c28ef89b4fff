/*
 * Counts a PAK directory's entries by signed division, so -128 bytes give -2.
 */
#include "qstructs/pak.hpp"

int32 pak_header::entry_count() const { return dir_size / static_cast<int32>(pak_direntry::image_size); }
