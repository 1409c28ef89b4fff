// PAK archives: a 12-byte header and a directory of 64-byte member entries.
// Member offsets count from the first byte of the PAK that holds the
// directory, so a PAK stored inside a PAK is read with its member position as
// its base.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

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

// A PAK's directory, read and checked once for every use: reading the PAK,
// cutting it in runs of members and finding a member again.
class pak_directory {
 public:
  // The directory of the PAK whose header, `header`, starts the view.
  // Throws a failure when its size is negative or it cannot be read.
  pak_directory(bounded_reader& in, const pak_header& header);

  int32 count() const { return count_; }
  pak_direntry entry(int32 k) const { return pak_direntry::decode(images_.data() + k * pak_direntry::image_size); }
  std::string_view name(int32 k) const;
  // For every member, whether no member before it has its name (a search
  // by name finds it).
  std::vector<bool> firsts_of_their_names() const;
  // The first member named `name`, or -1.
  int32 find(std::string_view name) const;

 private:
  int32 count_;
  std::vector<unsigned char> images_;
};
