// PAK archives: a 12-byte header and a directory of 64-byte member entries.
// Member offsets count from the first byte of the PAK that holds the
// directory, so a PAK stored inside a PAK is read with its member position as
// its base.
#pragma once

#include <cstring>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"

struct pak_header {
  static constexpr std::size_t image_size = 12;
  char magic[4] = {};
  int32 dir_offset = 0;
  int32 dir_size = 0;

  static constexpr void fields(auto& c, auto& h) {
    c(h.magic);
    c(h.dir_offset);
    c(h.dir_size);
  }
  bool is_valid() const { return std::memcmp(magic, "PACK", 4) == 0; }
  // Entries in the directory: its size divided by 64, truncated toward zero.
  int32 entry_count() const;
};
static_assert(image_size_of<pak_header>() == pak_header::image_size);

struct pak_direntry {
  static constexpr std::size_t image_size = 64;
  static constexpr std::size_t name_size = 56;
  char name[name_size];  // NUL-terminated unless it fills the field
  int32 offset;
  int32 size;

  pak_direntry() = default;  // left unset: filled from a directory block
  static constexpr void fields(auto& c, auto& e) {
    c(e.name);
    c(e.offset);
    c(e.size);
  }
  // Decodes one entry from its 64-byte image.
  static pak_direntry decode(const unsigned char* image) { return decode_image<pak_direntry>(image); }
};
static_assert(image_size_of<pak_direntry>() == pak_direntry::image_size);
