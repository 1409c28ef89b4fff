// The header of a BSP level, version 29: the version and a directory of 15
// (offset, length) entries.  Offsets count from the first byte of the BSP.
#pragma once

#include <istream>
#include <ostream>

#include "qstructs/image.hpp"

struct bsp_entry {
  int32 offset = 0;
  int32 size = 0;
};

struct bsp_header {
  static constexpr int entry_count = 15;
  static constexpr int miptex_entry = 2;  // the "miptextures" lump
  static constexpr std::size_t image_size = 124;
  static const char* const entry_name[entry_count];

  int32 version = 0;
  bsp_entry entry[entry_count];

  bsp_header() = default;
  explicit bsp_header(std::istream& in);
  bool is_valid() const { return version == 29; }
};

std::istream& read_image(bsp_header& h, std::istream& in);
std::ostream& write_image(const bsp_header& h, std::ostream& out);
