// Writes a small sample collection into a folder: a PAK holding a level, a
// texture WAD, the palette and a nested PAK with a second level; beside it
// the same WAD and a loose level.  Used by the
// README's first command to show what a listing looks like.
#include <cstdio>
#include <string>

#include "../tests/builders.hpp"

static bool write_file(const std::string& path, const build::bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];

  build::bsp start;
  start.slots = {build::miptex_record("wall14_5", 64, 64, 1), build::miptex_record("floor01", 32, 32, 2), {},
                 build::miptex_record("+0button", 16, 16, 3)};
  build::bsp e1m1;
  e1m1.slots = {build::miptex_record("wall14_5", 64, 64, 1), build::miptex_record("sky4", 128, 64, 4),
                build::miptex_record("*water0", 64, 64, 5)};
  const auto textures = build::wad2({build::texture_lump("metal2", 64, 32, 6),
                                     build::texture_lump("floor01", 32, 32, 2),
                                     build::texture_lump("WALL14_5", 64, 64, 7)});
  const auto episode = build::pak({{"maps/e1m1.bsp", e1m1.build()}});
  const auto sample = build::pak({{"maps/start.bsp", start.build()},
                                  {"textures.wad", textures},
                                  {"gfx/palette.lmp", build::palette()},
                                  {"episode1.pak", episode}});
  // A loose level that uses textures of the WAD, to strip and restore.
  build::bsp e1m2;
  e1m2.slots = {build::miptex_record("metal2", 64, 32, 6), build::miptex_record("floor01", 32, 32, 2),
                build::miptex_record("lava1", 64, 64, 8)};
  if (!write_file(folder + "/sample.pak", sample) || !write_file(folder + "/textures.wad", textures) ||
      !write_file(folder + "/e1m2.bsp", e1m2.build())) {
    std::perror("make_sample");
    return 1;
  }
  return 0;
}
