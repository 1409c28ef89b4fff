// PAK archives: a 12-byte header and a directory of 64-byte member entries.
// Member offsets count from the first byte of the PAK that holds the
// directory, so a PAK stored inside a PAK is read with its member position as
// its base.
#pragma once

#include <istream>
#include <string_view>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"

struct pak_header {
  static constexpr std::size_t image_size = 12;
  char magic[4] = {};
  int32 dir_offset = 0;
  int32 dir_size = 0;

  pak_header() = default;
  explicit pak_header(std::istream& in);
  bool is_valid() const { return std::memcmp(magic, "PACK", 4) == 0; }
  // Entries in the directory: its size divided by 64, truncated toward zero.
  int32 entry_count() const;
};

// Reads the header at the stream's position, within the view.  False, the
// rest of the header zero, when the view ends inside it.
bool read_image(pak_header& h, bounded_reader& in);

struct pak_direntry {
  static constexpr std::size_t image_size = 64;
  static constexpr std::size_t name_size = 56;
  static constexpr std::size_t offset_at = 56;  // field offsets in the image
  static constexpr std::size_t size_at = 60;
  char name[name_size];  // NUL-terminated unless it fills the field
  int32 offset;
  int32 size;

  pak_direntry() = default;  // left unset: filled from a directory block
  // Decodes one entry from its 64-byte image.
  static pak_direntry decode(const unsigned char* image);
  // The member name as text: up to its NUL, at most 56 bytes.
  std::string_view member_name() const;
};
