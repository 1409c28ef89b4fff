// Stripping and restoring as "-dst" and "-bsp" run them, over the fixed
// index of fixture.hpp, in two folders of the scratch folder.
#pragma once

#include <sys/stat.h>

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

}  // namespace fuzz
