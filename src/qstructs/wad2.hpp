// WAD2 texture archives: a 12-byte header and a directory of 32-byte lump
// entries.  Lump offsets count from the first byte of the WAD2.
#pragma once

#include <istream>
#include <ostream>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"

struct wad2_header {
  static constexpr std::size_t image_size = 12;
  char magic[4];
  int32 lumps;
  int32 dir_offset;

  // The placeholder "BadWad2File\x1A": an unfinished file never passes for a
  // valid WAD2.
  wad2_header();
  wad2_header(int32 lump_count, int32 directory_offset);
  explicit wad2_header(std::istream& in);
  bool is_valid() const { return std::memcmp(magic, "WAD2", 4) == 0; }
};

// Reads the header at the stream's position, within the view.  False, the
// rest of the header zero, when the view ends inside it.
bool read_image(wad2_header& h, bounded_reader& in);
std::ostream& write_image(const wad2_header& h, std::ostream& out);

struct wad2_direntry {
  static constexpr std::size_t image_size = 32;
  static constexpr std::size_t name_size = 16;
  // Field offsets in the image: offset, dsize, size, then one byte each of
  // type, compression and padding, then the name.
  static constexpr std::size_t type_at = 12;
  static constexpr std::size_t name_at = 16;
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

  static wad2_direntry decode(const unsigned char* image);
  void encode(unsigned char* image) const;

  // Type word: type + 256 * (compression + 256 * padding).
  void set_type(lumptype t, int32 extra);
  // Type and compression bytes as one value: type + 256 * compression.
  int get_type() const { return type + 256 * compression; }
  static int build_type(lumptype t, int32 extra) { return t + 256 * extra; }
  void clean();
};

std::ostream& write_image(const wad2_direntry& e, std::ostream& out);
