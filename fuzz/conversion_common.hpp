// Stripping and restoring as "-dst" and "-bsp" run them, over the fixed
// index of fixture.hpp, in two folders of the scratch folder.
#pragma once

#include <sys/stat.h>

#include "bsp-dst/dst.hpp"
#include "fixture.hpp"
#include "fuzz_common.hpp"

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
  input_file src;
  output_file dst;
  try {
    init_streams(log(), source, to_dst, src, dst);
    const bool result = run_conversion(log(), src, dst, to_dst, index);
    if (!dst.publish()) std::abort();  // nothing here can make a write fail
    return result;
  } catch (const char*) {
    return false;
  }
}

inline void make_folder(const char* name) { ::mkdir(name, 0755); }

}  // namespace fuzz
