// Stripping and restoring as "-dst" and "-bsp" run them, over the fixed
// index of fixture.hpp, in two folders of the scratch folder.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "fixture.hpp"
#include "fuzz_common.hpp"
#include "utility/messages.hpp"

namespace fuzz {

inline const miptex_index& fixed_index() {
  static miptex_index* index = [] {
    // Made on first use, inside the scratch folder of the calling target.
    const build::bytes wad = index_wad();
    write_file("index.wad", wad.data(), wad.size());
    auto* made = new miptex_index;
    made->read_file("index.wad", log());
    return made;
  }();
  return *index;
}

// Converts `source` (BSP to DST when `to_dst`) beside itself, removing any
// destination left by the previous input first.  True when the conversion
// reported success, with the destination complete.
inline bool convert(const char* source, const char* destination, bool to_dst) {
  const miptex_index& index = fixed_index();
  ::unlink(destination);
  const conversion_result r = convert_file(log(), source, to_dst, index);
  // Nothing here can make a write fail.
  if (r.error.rfind("Could not write", 0) == 0) std::abort();
  return r.converted;
}

inline void make_folder(const char* name) { ::mkdir(name, 0755); }

inline std::vector<unsigned char> whole_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a converted file holds after its last lump, read here on its own
// terms: `has_block` and the lumps (24-byte name and body, in directory
// order) of a BSPX block at the end of the furthest lump rounded up to a
// multiple of 4 (a lump of size 0 holds no bytes and ends nothing, wherever
// its offset points); `tail` is the number of bytes after that end.  `base` is
// where the header starts (8 in a DST); offsets count from the file's start.
struct after_lumps {
  long long tail = 0;
  bool has_block = false;
  std::vector<std::pair<std::string, std::vector<unsigned char>>> lumps;
};

inline after_lumps what_follows(const std::vector<unsigned char>& f, std::size_t base) {
  if (f.size() < base + 124) std::abort();
  long long end = 0;
  for (std::size_t i = 0; i < 15; ++i) {
    const long long offset = get_le32(&f[base + 4 + 8 * i]), size = get_le32(&f[base + 8 + 8 * i]);
    if (offset >= 0 && size > 0) end = std::max(end, offset + size);
  }
  const auto length = static_cast<long long>(f.size());
  after_lumps a;
  a.tail = length - end;
  const long long at = (end + 3) / 4 * 4;
  if (a.tail < 4 || at + 8 > length || std::memcmp(&f[static_cast<std::size_t>(at)], "BSPX", 4) != 0) return a;
  a.has_block = true;
  const long long count = get_le32(&f[static_cast<std::size_t>(at + 4)]);
  if (count < 0 || at + 8 + 32 * count > length) std::abort();
  for (long long k = 0; k < count; ++k) {
    const auto e = static_cast<std::size_t>(at + 8 + 32 * k);
    const long long offset = get_le32(&f[e + 24]), size = get_le32(&f[e + 28]);
    if (offset < 0 || size < 0 || offset + size > length) std::abort();
    a.lumps.emplace_back(std::string(reinterpret_cast<const char*>(&f[e]), 24),
                         std::vector<unsigned char>(f.begin() + offset, f.begin() + offset + size));
  }
  return a;
}

// The output of a conversion holds the same BSPX lumps as its source, and
// when the source held no block, nothing after its last lump but the
// padding to a multiple of 4 (before empty lumps placed after it).
inline void compare_blocks(const char* source, std::size_t source_base, const char* output, std::size_t output_base) {
  const after_lumps s = what_follows(whole_file(source), source_base);
  const after_lumps o = what_follows(whole_file(output), output_base);
  if (s.has_block != o.has_block || s.lumps != o.lumps) std::abort();
  if (!s.has_block && o.tail > 3) std::abort();
}

}  // namespace fuzz
