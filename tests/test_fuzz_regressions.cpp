// Inputs the fuzz targets found faults with, kept as ordinary tests.
#include "idx_builder.hpp"
#include "support.hpp"

namespace {

// Stripping a level whose miptexture section holds no slot wrote an empty
// slot directory from a null pointer (memcpy's arguments must never be
// null, even for no bytes); the sanitizer build stops on it.
TEST(FuzzRegressions, LevelWithNoMiptextureSlotStripsAndRestores) {
  support::scratch_folder here;
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  build::bsp level;  // slot count 0
  support::write_file("e1m1.bsp", level.build());
  const auto stripped = support::run({"-dst", "index.wad", "e1m1.bsp"});
  EXPECT_EQ(stripped.status, 0) << stripped.out;
  EXPECT_NE(stripped.out.find("Altering miptexure section with 0 entries.\n"), std::string::npos) << stripped.out;
  std::filesystem::rename("e1m1.bsp", "original.bsp");
  const auto restored = support::run({"-bsp", "index.wad", "e1m1.dst"});
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(support::read_file("e1m1.bsp"), support::read_file("original.bsp"));
}

}  // namespace
