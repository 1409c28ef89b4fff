// The index that the stripping and restoring targets use, and that the
// seeds of those targets are made with: a small WAD2 built in memory.
#pragma once

#include "../tests/builders.hpp"

namespace fuzz {

inline build::bytes index_wad() {
  build::wad_lump palette{"palette", build::palette(), 64};
  return build::wad2({build::texture_lump("wall", 16, 16, 1), build::texture_lump("floor", 32, 16, 2),
                      build::texture_lump("+0button", 8, 8, 3), build::texture_lump("sky4", 64, 32, 4),
                      palette});
}

}  // namespace fuzz
