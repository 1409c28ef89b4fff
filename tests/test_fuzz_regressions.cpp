// Inputs the fuzz targets found faults with, kept as ordinary tests.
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

// An IDX entry whose offset holds another texture than the entry names (the
// file changed since indexing, or two entries name one place) put that other
// texture into the WAD2 a second time, and the named one never, while the
// run said "Done.".
TEST(FuzzRegressions, IdxEntryThatFindsAnotherTextureIsAFailureNotADuplicate) {
  support::scratch_folder here;
  const std::vector<build::wad_lump> lumps = {build::texture_lump("wall", 16, 16, 1),
                                              build::texture_lump("floor", 16, 16, 2)};
  support::write_file("data.wad", build::wad2(lumps));
  auto entries = build::wad2_entries(lumps);
  // "floor" as indexed points at the record of "wall".
  entries[1].offset = entries[0].offset;
  support::write_file("data.idx", build::idx({here.full("data.wad")}, entries));

  const auto r = support::run({"-wad2", "out.wad", "data.idx"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Visiting 12: Found \"wall\" (16x16)\n"
                       "Visiting 12: Found \"wall\" (16x16)\n"
                       "File error: Error in index -- bad miptexture read\n"),
            std::string::npos)
      << r.out;

  // The WAD2 holds "wall" once, and nothing of another name.
  const auto listed = support::run({"-list", "out.wad"});
  EXPECT_NE(listed.out.find("Found 1 miptexture in all:\n\n\"wall\" (16x16) at 12 in file #1\n"),
            std::string::npos)
      << listed.out;
}

}  // namespace
