#include "qstructs/pak.hpp"

#include <string_view>

pak_header::pak_header(std::istream& in) {
  bounded_reader whole(in);
  read_image(*this, whole);
}

namespace {

void decode(pak_header& h, const unsigned char* b) {
  std::memcpy(h.magic, b, 4);
  h.dir_offset = get_le32(b + 4);
  h.dir_size = get_le32(b + 8);
}

}  // namespace

bool read_image(pak_header& h, bounded_reader& in) { return in.read_record<pak_header::image_size>(h, decode); }

int32 pak_header::entry_count() const { return dir_size / static_cast<int32>(pak_direntry::image_size); }

pak_direntry pak_direntry::decode(const unsigned char* image) {
  pak_direntry e;
  std::memcpy(e.name, image, name_size);
  e.offset = get_le32(image + offset_at);
  e.size = get_le32(image + size_at);
  return e;
}

std::string_view pak_direntry::member_name() const {
  std::size_t n = 0;
  while (n < name_size && name[n] != '\0') ++n;
  return {name, n};
}
