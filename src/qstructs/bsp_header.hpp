// The header of a BSP level: the version and a directory of 15 (offset,
// length) entries.  Offsets count from the first byte of the BSP.  Version 29
// levels, and the "BSP2" and "2PSB" levels of larger maps (their other lumps
// hold wider records; the header and the miptextures lump are the same), are
// read and written alike.  The "miptextures" lump begins with its slot
// directory: a count and that many offsets from the lump's start (-1 for an
// empty slot).
#pragma once

#include <ostream>
#include <vector>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"

struct bsp_entry {
  int32 offset = 0;
  int32 size = 0;

  static constexpr void fields(auto& c, auto& e) {
    c(e.offset);
    c(e.size);
  }
};

struct bsp_header {
  static constexpr int entry_count = 15;
  static constexpr int miptex_entry = 2;  // the "miptextures" lump
  static constexpr std::size_t image_size = 4 + 8 * entry_count;
  static const char* const entry_name[entry_count];
  static constexpr int32 version_29 = 29;
  static constexpr int32 version_bsp2 = 0x32505342;  // the bytes "BSP2"
  static constexpr int32 version_2psb = 0x42535032;  // the bytes "2PSB"

  int32 version = 0;
  bsp_entry entry[entry_count];

  static constexpr void fields(auto& c, auto& h) {
    c(h.version);
    c(h.entry);
  }
  bool is_valid() const { return version == version_29 || version == version_bsp2 || version == version_2psb; }
};
static_assert(image_size_of<bsp_header>() == bsp_header::image_size);

// A DST is a level whose BSP header follows this magic (offsets count from
// the magic's first byte) and whose "miptextures" lump holds, at each slot's
// offset, a tag byte: a removed texture's identity follows it, a kept
// texture's whole record, or nothing for a slot that held no valid texture.
constexpr char dst_magic[8] = {'Z', 'a', 'r', 'n', 'o', 'D', 'S', 'T'};
constexpr char tag_removed = 'r';
constexpr char tag_kept = 'k';
constexpr char tag_bad = 'b';

// The texts the readers of a slot directory give: the count phrase logged
// as soon as the count is read (a count phrase, see utility/howmany.hpp),
// and the messages thrown for a negative count and for a directory that
// cannot be read.
struct slot_directory_texts {
  const char* count_phrase;
  const char* negative_count;
  const char* unreadable;
};

// Reads the slot count and the slot offsets at the stream's position, the
// start of a "miptextures" lump, within the view.
std::vector<int32> read_slot_directory(bounded_reader& in, std::ostream& log, const slot_directory_texts& texts);
