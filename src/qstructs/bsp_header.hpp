// The header of a BSP level: the version and a directory of 15 (offset,
// length) entries.  Offsets count from the first byte of the BSP.  Version 29
// levels, and the "BSP2" and "2PSB" levels of larger maps (their other lumps
// hold wider records; the header and the miptextures lump are the same), are
// read and written alike.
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
  static constexpr int32 version_29 = 29;
  static constexpr int32 version_bsp2 = 0x32505342;  // the bytes "BSP2"
  static constexpr int32 version_2psb = 0x42535032;  // the bytes "2PSB"

  int32 version = 0;
  bsp_entry entry[entry_count];

  bsp_header() = default;
  explicit bsp_header(std::istream& in);
  bool is_valid() const { return version == version_29 || version == version_bsp2 || version == version_2psb; }
};

std::istream& read_image(bsp_header& h, std::istream& in);
std::ostream& write_image(const bsp_header& h, std::ostream& out);
