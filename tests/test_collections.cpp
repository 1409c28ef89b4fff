// A collection of levels and their DSTs: DSTs read as sources, levels
// stripped against one another, restored from one another's DSTs.
#include <string>
#include <vector>

#include "dst_support.hpp"
#include "support.hpp"
#include "zip_builder.hpp"

namespace {

using build::bytes;
namespace fs = std::filesystem;

bytes level_of(std::vector<bytes> slots) {
  build::bsp level;
  level.slots = std::move(slots);
  return level.build();
}

// tex.wad holds "wall"; a.bsp holds "wall" and "door", so a.dst keeps "door".
struct Collection : ::testing::Test {
  support::scratch_folder here;
  bytes door = build::normalised_record("door", 16, 16, 2);
  void SetUp() override {
    support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
    support::write_file("a.bsp", level_of({build::normalised_record("wall", 16, 16, 1), {}, door}));
    ASSERT_EQ(support::run({"-dst", "tex.wad", "a.bsp"}).status, 0);
  }
};

TEST_F(Collection, ADstsKeptTexturesAreReadAtTheirPlacesLooseAndInArchives) {
  const bytes dst = support::read_file("a.dst");
  const long long door_at = support::position_of(dst, door);
  ASSERT_GT(door_at, 0);
  {
    miptex_index index;
    EXPECT_EQ(support::read_source(index, "a.dst"), support::analyzing(here, "a.dst") +
                                                        "Opening DST file with 3 miptextures.\n"
                                                        "Found 1 new miptexture.\n\n");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.entries().begin()->first, support::make_id("door", 16, 16));
    EXPECT_EQ(index.entries().begin()->second.offset, door_at) << "the record after its tag";
    miptex back;
    EXPECT_TRUE(index.get(support::make_id("door", 16, 16), back));
  }
  support::write_file("maps.pak", build::pak({{"maps/a.dst", dst}}));
  build::zip_entry member;
  member.name = "maps/a.dst";
  member.data = dst;
  support::write_file("maps.zip", build::zip({member}));
  for (const char* archive : {"maps.pak", "maps.zip"}) {
    const auto listed = support::run({"-list", archive});
    EXPECT_NE(listed.out.find("Found DST file maps/a.dst"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Found 1 new miptexture.\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"door\" (16x16)"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("\"wall\""), std::string::npos) << "a removed texture holds no pixels";
    EXPECT_EQ(listed.status, 0);
  }
}

TEST_F(Collection, ADstIsTheOnlySourceOfARun) {
  // Another level with "door": stripped against a.dst alone, restored from it.
  const bytes b = level_of({door});
  support::write_file("b.bsp", b);
  auto r = support::run({"-dst", "a.dst", "b.bsp"});
  EXPECT_NE(r.out.find("Removing \"door\" (16x16)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  fs::remove("b.bsp");
  r = support::run({"-bsp", "a.dst", "b.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(support::read_file("b.bsp"), b);

  r = support::run({"-wad2", "out.wad", "a.dst"});
  EXPECT_NE(r.out.find("Wrote 1 lump to out.wad"), std::string::npos) << r.out;
  support::write_file("palette.lmp", build::palette());
  r = support::run({"-png", "pictures", "palette.lmp", "a.dst"});
  EXPECT_NE(r.out.find("Wrote 1 picture.\n"), std::string::npos) << r.out;
}

}  // namespace
