#include "qstructs/wad2.hpp"


static_assert(wad2_direntry::image_size == wad2_direntry::name_at + wad2_direntry::name_size);

wad2_header::wad2_header() {
  static const unsigned char placeholder[image_size] = {'B', 'a', 'd', 'W', 'a', 'd',
                                                        '2', 'F', 'i', 'l', 'e', 0x1A};
  std::memcpy(magic, placeholder, 4);
  lumps = get_le32(placeholder + 4);
  dir_offset = get_le32(placeholder + 8);
}

wad2_header::wad2_header(int32 lump_count, int32 directory_offset)
    : magic{'W', 'A', 'D', '2'}, lumps(lump_count), dir_offset(directory_offset) {}

wad2_header::wad2_header(std::istream& in) : magic{}, lumps(0), dir_offset(0) {
  bounded_reader whole(in);
  read_image(*this, whole);
}

namespace {

void decode(wad2_header& h, const unsigned char* b) {
  std::memcpy(h.magic, b, 4);
  h.lumps = get_le32(b + 4);
  h.dir_offset = get_le32(b + 8);
}

}  // namespace

bool read_image(wad2_header& h, bounded_reader& in) { return in.read_record<wad2_header::image_size>(h, decode); }

std::ostream& write_image(const wad2_header& h, std::ostream& out) {
  unsigned char b[wad2_header::image_size];
  std::memcpy(b, h.magic, 4);
  put_le32(b + 4, h.lumps);
  put_le32(b + 8, h.dir_offset);
  return write_bytes(out, b, sizeof b);
}

wad2_direntry::wad2_direntry(const char* lump_name, int32 lump_size, int32 lump_offset, lumptype t)
    : offset(lump_offset), dsize(lump_size), size(lump_size), type(0), compression(0), padding{0, 0} {
  std::size_t n = 0;
  while (n < name_size && lump_name[n] != '\0') ++n;
  std::memset(name, 0, name_size);
  std::memcpy(name, lump_name, n);
  clean();
  set_type(t, 0);
}

wad2_direntry wad2_direntry::decode(const unsigned char* image) {
  wad2_direntry e;
  e.offset = get_le32(image);
  e.dsize = get_le32(image + 4);
  e.size = get_le32(image + 8);
  e.type = image[type_at];
  e.compression = image[type_at + 1];
  e.padding[0] = image[type_at + 2];
  e.padding[1] = image[type_at + 3];
  std::memcpy(e.name, image + name_at, name_size);
  return e;
}

void wad2_direntry::encode(unsigned char* image) const {
  put_le32(image, offset);
  put_le32(image + 4, dsize);
  put_le32(image + 8, size);
  image[type_at] = type;
  image[type_at + 1] = compression;
  image[type_at + 2] = padding[0];
  image[type_at + 3] = padding[1];
  std::memcpy(image + name_at, name, name_size);
}

void wad2_direntry::set_type(lumptype t, int32 extra) {
  const auto e = static_cast<std::uint32_t>(extra);
  type = t;
  compression = static_cast<unsigned char>(e);
  padding[0] = static_cast<unsigned char>(e >> 8);
  padding[1] = static_cast<unsigned char>(e >> 16);
}

void wad2_direntry::clean() { zero_fill(name, name_size); }

std::ostream& write_image(const wad2_direntry& e, std::ostream& out) {
  unsigned char b[wad2_direntry::image_size];
  e.encode(b);
  return write_bytes(out, b, sizeof b);
}
