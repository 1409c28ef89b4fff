// The sample collection of the README: a PAK holding a level, a texture
// WAD, the palette and a nested PAK with a second level; beside it the same
// WAD and a loose level.  tools/make_sample writes it; tests use it too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "builders.hpp"

namespace build {

// The files of the sample, by name.
inline std::vector<std::pair<std::string, bytes>> sample_files() {
  bsp start;
  start.slots = {miptex_record("wall14_5", 64, 64, 1), miptex_record("floor01", 32, 32, 2), {},
                 miptex_record("+0button", 16, 16, 3)};
  bsp e1m1;
  e1m1.slots = {miptex_record("wall14_5", 64, 64, 1), miptex_record("sky4", 128, 64, 4),
                miptex_record("*water0", 64, 64, 5)};
  const auto textures = wad2({texture_lump("metal2", 64, 32, 6), texture_lump("floor01", 32, 32, 2),
                              texture_lump("WALL14_5", 64, 64, 7)});
  const auto episode = pak({{"maps/e1m1.bsp", e1m1.build()}});
  const auto sample = pak({{"maps/start.bsp", start.build()},
                           {"textures.wad", textures},
                           {"gfx/palette.lmp", palette()},
                           {"episode1.pak", episode}});
  // A loose level that uses textures of the WAD, to strip and restore.
  bsp e1m2;
  e1m2.slots = {miptex_record("metal2", 64, 32, 6), miptex_record("floor01", 32, 32, 2),
                miptex_record("lava1", 64, 64, 8)};
  return {{"sample.pak", sample}, {"textures.wad", textures}, {"e1m2.bsp", e1m2.build()}};
}

}  // namespace build
