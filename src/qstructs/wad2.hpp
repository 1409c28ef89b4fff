// WAD2 texture archives: a 12-byte header and a directory of 32-byte lump
// entries.  Lump offsets count from the first byte of the WAD2.
#pragma once

#include <cstring>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"

struct wad2_header {
  static constexpr std::size_t image_size = 12;
  char magic[4];
  int32 lumps;
  int32 dir_offset;

  // The placeholder "BadWad2File\x1A": an unfinished file never passes for a
  // valid WAD2.
  constexpr wad2_header()
      : magic{'B', 'a', 'd', 'W'}, lumps(placeholder_word("ad2F")), dir_offset(placeholder_word("ile\x1A")) {}
  constexpr wad2_header(int32 lump_count, int32 directory_offset)
      : magic{'W', 'A', 'D', '2'}, lumps(lump_count), dir_offset(directory_offset) {}
  static constexpr void fields(auto& c, auto& h) {
    c(h.magic);
    c(h.lumps);
    c(h.dir_offset);
  }
  bool is_valid() const { return std::memcmp(magic, "WAD2", 4) == 0; }

 private:
  static constexpr int32 placeholder_word(const char (&text)[5]) {
    const unsigned char b[4] = {static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]),
                                static_cast<unsigned char>(text[2]), static_cast<unsigned char>(text[3])};
    return get_le32(b);
  }
};
static_assert(image_size_of<wad2_header>() == wad2_header::image_size);

struct wad2_direntry {
  static constexpr std::size_t image_size = 32;
  static constexpr std::size_t name_size = 16;
  enum lumptype : unsigned char { lump_palette = 64, lump_miptex = 68 };

  int32 offset;
  int32 dsize;  // size on disk
  int32 size;
  unsigned char type;
  unsigned char compression;
  unsigned char padding[2];
  char name[name_size];

  wad2_direntry() = default;  // left unset: filled from a directory block
  // Name (at most 16 bytes kept; a 16-byte name has no terminator), size,
  // offset and type; compression and padding are 0.
  wad2_direntry(const char* lump_name, int32 lump_size, int32 lump_offset, lumptype t);

  // The image: offset, dsize, size, one byte each of type, compression and
  // padding, then the name.
  static constexpr void fields(auto& c, auto& e) {
    c(e.offset);
    c(e.dsize);
    c(e.size);
    c(e.type);
    c(e.compression);
    c(e.padding);
    c(e.name);
  }
  static wad2_direntry decode(const unsigned char* image) { return decode_image<wad2_direntry>(image); }
  void encode(unsigned char* image) const { encode_image(*this, image); }

  // Type word: type + 256 * (compression + 256 * padding).
  void set_type(lumptype t, int32 extra);
  // Type and compression bytes as one value: type + 256 * compression.
  int get_type() const { return type + 256 * compression; }
  static int build_type(lumptype t, int32 extra) { return t + 256 * extra; }
  void clean();
};
static_assert(image_size_of<wad2_direntry>() == wad2_direntry::image_size);
