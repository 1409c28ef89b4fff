/*
 * Writes a location as eight little-endian bytes, file number before offset.
 */
#include "index/location.hpp"

std::ostream& write_image(const location& loc, std::ostream& out) {
  unsigned char b[location::image_size];
  put_le32(b, loc.file);
  put_le32(b + 4, loc.offset);
  return write_bytes(out, b, sizeof b);
}
