// What the -png tests share: a PNG read back with libpng, chunk by chunk,
// and the names of the files in a folder.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace pngtest {

struct png_contents {
  bool read = false;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  std::vector<unsigned char> palette;  // 3 bytes an entry
  std::vector<unsigned char> alpha;    // the tRNS entries, empty without one
  std::vector<unsigned char> indices;  // row by row, as stored
};

// Reads a PNG without any transformation, so the indices come back as they
// are stored.
// Fills `c` from the open file; false when libpng fails.  Everything that
// lives across the setjmp is the caller's, so a longjmp clobbers nothing.
inline bool read_png_from(std::FILE* f, png_contents& c) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  c.width = png_get_image_width(png, info);
  c.height = png_get_image_height(png, info);
  c.bit_depth = png_get_bit_depth(png, info);
  c.colour_type = png_get_color_type(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) != 0)
    for (int i = 0; i < count; ++i) c.palette.insert(c.palette.end(), {colours[i].red, colours[i].green, colours[i].blue});
  png_bytep trans = nullptr;
  int trans_count = 0;
  if (png_get_tRNS(png, info, &trans, &trans_count, nullptr) != 0) c.alpha.assign(trans, trans + trans_count);
  const std::size_t row = png_get_rowbytes(png, info);
  c.indices.resize(row * c.height);
  for (png_uint_32 y = 0; y < c.height; ++y) png_read_row(png, c.indices.data() + y * row, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

inline png_contents read_png(const std::filesystem::path& path) {
  png_contents c;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return c;
  c.read = read_png_from(f, c);
  std::fclose(f);
  return c;
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace pngtest
