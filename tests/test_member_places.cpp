// A compressed member is fetched where it was read: by its place in the
// archives on its way down, not by its name alone.  A name in a DOS code page
// (which libzip's own lookup spells otherwise) and two archives of one name
// in a PAK, of which reading took the second, give back what -list shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"
#include "zip_builder.hpp"
#include "zip_support.hpp"

namespace {

using build::bytes;
using zipfix::entry;

// The textures of the fixtures' WAD2, and others of the same names and sizes
// but other pixels: a fetch from the wrong member gives those.
bytes textures(unsigned seed) {
  return build::wad2({build::texture_lump("metal", 16, 16, seed), build::texture_lump("floor", 32, 16, seed + 1)});
}

// A level whose textures are the WAD2's of `seed`, and one more.
bytes level_of(unsigned seed) {
  build::bsp l;
  l.slots = {build::miptex_record("metal", 16, 16, seed), build::miptex_record("floor", 32, 16, seed + 1),
             build::miptex_record("wall", 16, 16, 1)};
  return l.build();
}

struct placed_case {
  const char* what;
  const char* source;
  bytes archive;
  std::string member;  // the member name's part after the source's full name
};

std::vector<placed_case> placed_cases() {
  // Byte 0x82 is "é" in code page 437, as DOS zip tools wrote names.
  const std::string dos_wad = "textures/t\x82.wad", dos_palette = "gfx\x82/palette.lmp";
  build::zip_entry skipped = entry("x.wad", textures(50));
  skipped.declared = 1LL << 30;  // more than a small PAK's budget lets it inflate
  const bytes first = build::zip({skipped, entry("palette.lmp", build::palette())});
  const bytes second = build::zip({entry("x.wad", textures(9)), entry("palette.lmp", build::palette())});
  return {
      {"a name in code page 437", "t.zip",
       build::zip({entry(dos_palette, build::palette()), entry(dos_wad, textures(9))}), "//" + dos_wad},
      {"two archives of one name in a PAK", "t.pak", build::pak({{"t.zip", first}, {"t.zip", second}}),
       "//t.zip//x.wad"},
  };
}

TEST(MemberPlaces, WhatTheListingShowsIsWhatEveryCommandFetches) {
  const bytes wanted_level = level_of(9);
  for (const placed_case& c : placed_cases()) {
    SCOPED_TRACE(c.what);
    support::scratch_folder here;
    support::write_file(c.source, c.archive);
    support::write_file("t.wad", textures(9));
    support::write_file("palette.lmp", build::palette());
    const auto listed = support::run({"-list", c.source});
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find(here.full(c.source) + c.member), std::string::npos) << listed.out;
    ASSERT_EQ(support::run({"-idx", "t.idx", c.source}).status, 0);
    ASSERT_EQ(support::run({"-wad2", "loose.wad", "palette.lmp", "t.wad"}).status, 0);
    for (const std::string source : {c.source, "t.idx"}) {
      SCOPED_TRACE(source);
      const auto gathered = support::run({"-wad2", source + ".wad", source});
      ASSERT_EQ(gathered.status, 0) << gathered.out;
      EXPECT_EQ(support::read_file(source + ".wad"), support::read_file("loose.wad"));
      const auto pictures = support::run({"-png", source + ".png", source});
      EXPECT_EQ(pictures.status, 0) << pictures.out;
      EXPECT_NE(pictures.out.find("Wrote 2 pictures."), std::string::npos) << pictures.out;
      // Stripped against the member and restored from it, the level is
      // itself again: the pixels fetched are those catalogued.
      support::write_file("l.bsp", wanted_level);
      const auto stripped = support::run({"-dst", source, "l.bsp"});
      EXPECT_NE(stripped.out.find("Removing \"metal\" (16x16)\nRemoving \"floor\" (32x16)\n"), std::string::npos)
          << stripped.out;
      std::filesystem::remove("l.bsp");
      const auto restored = support::run({"-bsp", source, "l.dst"});
      EXPECT_EQ(restored.status, 0) << restored.out;
      EXPECT_EQ(support::read_file("l.bsp"), wanted_level);
      std::filesystem::remove("l.bsp");
      std::filesystem::remove("l.dst");
    }
  }
}

// The place of a member that its name would not find goes into the IDX in a
// block after the entries, read back whole; one its name finds adds nothing,
// so such an IDX is byte for byte what it always was.
TEST(MemberPlaces, AnIdxHoldsAPlaceOnlyWhereTheNameWouldNotFindTheMember) {
  for (const placed_case& c : placed_cases()) {
    SCOPED_TRACE(c.what);
    support::scratch_folder here;
    support::write_file(c.source, c.archive);
    ASSERT_EQ(support::run({"-idx", "t.idx", c.source}).status, 0);
    const bytes idx = support::read_file("t.idx");
    const std::string text(idx.begin(), idx.end());
    const bool placed = std::string(c.source) == "t.pak";
    EXPECT_EQ(text.find("tPLC") != std::string::npos, placed);
    ASSERT_EQ(support::run({"-idx", "again.idx", "t.idx"}).status, 0);
    EXPECT_EQ(support::read_file("again.idx"), idx);
  }
}

}  // namespace

namespace {

// A block of places that does not fit its file table ends the IDX before
// anything is merged.
TEST(MemberPlaces, AMalformedBlockOfPlacesEndsTheIdx) {
  struct block_case {
    const char* what;
    std::vector<std::int32_t> words;  // after "tPLC"
    const char* error = "IDX file holds a malformed block of member places.";
  };
  const std::vector<block_case> cases = {
      {"a place for a file that is no member", {1, 0, 1, 0}},
      {"a depth other than the name's", {1, 1, 2, 0, 0}},
      {"a negative member number", {1, 1, 1, -1}},
      {"a file outside the table", {1, 2, 1, 0}},
      {"one file placed twice", {2, 1, 1, 0, 1, 1, 0}},
      {"more places than files", {3}},
      {"a block cut short", {1, 1}, "IDX file is cut short."},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.what);
    support::scratch_folder here;
    bytes idx = build::idx({here.full("t.wad"), here.full("t.zip") + "//x.wad"}, {});
    for (const char m : std::string("tPLC")) idx.push_back(static_cast<unsigned char>(m));
    for (const std::int32_t w : c.words) build::put32(idx, w);
    support::write_file("t.idx", idx);
    const auto listed = support::run({"-list", "t.idx"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find(std::string("File error: ") + c.error + "\n"), std::string::npos) << listed.out;
  }
}

}  // namespace
