// Levels of the formats map tools write today: BSP2 and 2PSB levels in
// every command, and BSPX blocks after the last lump carried through -dst
// and -bsp, or refused when what follows the last lump is not one.
#include <sstream>

#include "qstructs/bspx.hpp"
#include "dst_support.hpp"
#include "support.hpp"

namespace {

using build::bytes;
namespace fs = std::filesystem;

struct version {
  const char* name;
  std::int32_t value;
};
const version versions[] = {{"29", 29}, {"BSP2", levels::bsp2_version}, {"2PSB", levels::bsp2psb_version}};

bytes level_of(std::int32_t version_value, std::size_t entity_bytes = 4) {
  build::bsp level;
  level.version = version_value;
  level.slots = {build::miptex_record("wall", 16, 16, 1), {}, build::miptex_record("door", 8, 8, 2)};
  level.lumps[0] = bytes(entity_bytes, '{');
  return level.build();
}

using support::after_index;

struct converted {
  std::string log;  // after the index
  int status = -1;
  bytes output;
};

// Converts `source` (named x.bsp for -dst, x.dst for -bsp) through tex.wad.
converted convert(bool to_dst, const bytes& source) {
  const std::string from = to_dst ? "x.bsp" : "x.dst", to = to_dst ? "x.dst" : "x.bsp";
  fs::remove(from);
  fs::remove(to);
  support::write_file(from, source);
  const auto r = support::run({to_dst ? "-dst" : "-bsp", "tex.wad", from});
  return {after_index(r.out), r.status, support::read_file(to)};
}

long long aligned(std::size_t n) { return static_cast<long long>((n + 3) / 4 * 4); }

// The cases of what may follow the last lump, built on the file that ends
// there (`plain`).
struct tail_case {
  enum outcome { as_today, carried, refused };
  std::string what;
  outcome expect;
  build::bspx_block block;  // the block carried, for `carried`
  bytes source;
};

std::vector<tail_case> tail_cases(const bytes& plain) {
  
  const auto at = static_cast<std::size_t>(aligned(plain.size()));  // A
  auto plus = [&](const bytes& tail) {
    bytes b = plain;
    build::append(b, tail);
    return b;
  };
  const build::bspx_block none{};
  const build::bspx_block one{{{"RGBLIGHTING", bytes(37, 0x11), {}}}, {}};
  const build::bspx_block several{{{"LIGHTINGDIR", bytes(12, 0x21), {}},
                                   {"0123456789abcdef01234567", bytes(5, 0x22), {9, 9, 9}},
                                   {"FACENORMALS", bytes(64, 0x23), {}}},
                                  {7, 7}};
  // A lump of size 0 at the very end of the file, as map tools write it.
  const build::bspx_block empty_last{{{"LMSHIFT", bytes(5, 3), {}}, {"LMOFFSET", {}, {}}}, {}};
  const bytes with_one = build::with_block(plain, one);
  auto changed = [&](std::size_t pos, std::int32_t value) {
    bytes b = with_one;
    build::set32(b, pos, value);
    return b;
  };
  bytes nonzero_padding = with_one;
  if (at > plain.size()) nonzero_padding[plain.size()] = 1;
  bytes bad_magic = with_one;
  bad_magic[at + 3] = 'x';
  bytes no_directory = build::with_block(plain, none);
  build::set32(no_directory, at + 4, 1);
  const auto first_offset = at + 8 + 24, first_size = at + 8 + 28;
  const auto directory_end = static_cast<std::int32_t>(at + 8 + 32);
  return {
      {"nothing after the last lump", tail_case::as_today, {}, plain},
      {"1 zero byte", tail_case::as_today, {}, plus({0})},
      {"2 zero bytes", tail_case::as_today, {}, plus({0, 0})},
      {"3 zero bytes", tail_case::as_today, {}, plus({0, 0, 0})},
      {"a block of no lumps", tail_case::carried, none, build::with_block(plain, none)},
      {"a block of 1 lump", tail_case::carried, one, with_one},
      {"a block of 3 lumps, bytes between and after the bodies", tail_case::carried, several,
       build::with_block(plain, several)},
      {"a lump of size 0 at the very end of the file", tail_case::carried, empty_last,
       build::with_block(plain, empty_last)},
      {"4 zero bytes", tail_case::refused, {}, plus({0, 0, 0, 0})},
      {"a byte other than 0", tail_case::refused, {}, plus({0, 0, 1})},
      {"unknown data", tail_case::refused, {}, plus({'n', 'o', 't', 'e', 's', ' ', 'h', 'e', 'r', 'e'})},
      {"non-zero padding before the block", tail_case::refused, {}, nonzero_padding},
      {"bad magic", tail_case::refused, {}, bad_magic},
      {"lump count -1", tail_case::refused, {}, changed(at + 4, -1)},
      {"directory past the end of the file", tail_case::refused, {}, no_directory},
      {"a lump inside the directory", tail_case::refused, {}, changed(first_offset, directory_end - 4)},
      {"a lump before the block", tail_case::refused, {}, changed(first_offset, 0)},
      {"a lump past the end of the file", tail_case::refused, {}, changed(first_size, 38)},
      {"a lump of size -1", tail_case::refused, {}, changed(first_size, -1)},
  };
}

struct BspxTable : ::testing::Test {
  support::scratch_folder here;
  void SetUp() override { support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)})); }

  // Runs every case in one direction: `plain` converts to `plain_output`
  // with `plain_log`.
  void check_cases(bool to_dst, const bytes& plain, const converted& plain_run) {
    const std::string from = to_dst ? "x.bsp" : "x.dst", to = to_dst ? "x.dst" : "x.bsp";
    for (const tail_case& c : tail_cases(plain)) {
      SCOPED_TRACE(from + ": " + c.what);
      const converted r = convert(to_dst, c.source);
      if (c.expect == tail_case::refused) {
        EXPECT_EQ(r.log, "Converting " + from + " to " + to +
                             ".\nFile error: Source file holds data after its last lump, which would be lost.\n\n\n"
                             "There were errors converting:\n  " + from + "\n" + support::none_converted);
        EXPECT_EQ(r.status, 1);
        continue;
      }
      EXPECT_EQ(support::before_totals(r.log), support::before_totals(plain_run.log));  // the sizes differ
      EXPECT_EQ(r.status, 0);
      // The block after the last body at the next multiple of 4, its offsets
      // moved, everything else as it stood.
      const bytes expected =
          c.expect == tail_case::as_today ? plain_run.output : build::with_block(plain_run.output, c.block);
      const bytes output = to_dst ? levels::without_layout(r.output, c.source) : r.output;
      EXPECT_TRUE(output == expected) << output.size() << " bytes written, " << expected.size() << " expected";
    }
  }
};

TEST_F(BspxTable, WhatFollowsTheLastLumpInBothDirectionsAndEveryVersion) {
  for (const version& v : versions) {
    SCOPED_TRACE(std::string("version ") + v.name);
    // Levels and DST files that do not end on a multiple of 4, so that
    // blocks stand after padding in both directions.
    bytes level;
    converted stripped, restored;
    for (std::size_t entity_bytes = 4; entity_bytes < 20; ++entity_bytes) {
      level = level_of(v.value, entity_bytes);
      stripped = convert(true, level);
      // The carry rules, seen on DSTs as written without a layout record.
      stripped.output = levels::without_layout(stripped.output, level);
      restored = convert(false, stripped.output);
      if (level.size() % 4 != 0 && stripped.output.size() % 4 != 0 && restored.output.size() % 4 != 0) break;
    }
    ASSERT_NE(level.size() % 4, 0u);
    ASSERT_NE(stripped.output.size() % 4, 0u);
    ASSERT_NE(restored.output.size() % 4, 0u);
    ASSERT_EQ(stripped.status, 0) << stripped.log;
    ASSERT_EQ(restored.status, 0) << restored.log;
    EXPECT_EQ(build::get32(stripped.output, 8), v.value) << "the DST keeps the version";
    EXPECT_EQ(build::get32(restored.output, 0), v.value) << "and restoring writes it back";
    for (const auto& p : levels::level_differences(level, restored.output)) ADD_FAILURE() << p;

    check_cases(true, level, stripped);
    check_cases(false, stripped.output, restored);
  }
}

TEST_F(BspxTable, ALevelWithABlockRestoresToTheSameLevelAndASecondCycleIsByteIdentical) {
  const build::bspx_block block{{{"RGBLIGHTING", bytes(300, 0x31), {}}, {"LMSHIFT", bytes(7, 4), {}}}, {0, 0, 0}};
  const bytes original = build::with_block(level_of(levels::bsp2psb_version, 5), block);
  const converted first_dst = convert(true, original);
  const converted first = convert(false, first_dst.output);
  ASSERT_EQ(first.status, 0) << first.log;
  for (const auto& p : levels::level_differences(original, first.output)) ADD_FAILURE() << p;
  EXPECT_EQ(levels::bspx_lumps(first.output).size(), 2u);
  const converted second_dst = convert(true, first.output);
  EXPECT_TRUE(second_dst.output == first_dst.output);
  EXPECT_TRUE(convert(false, second_dst.output).output == first.output);
}

// A DST's bodies stand in header order, back to back from offset 132;
// anything else was not made by -dst and is refused before anything is
// written.
TEST_F(BspxTable, ADstThatBreaksItsLayoutIsDefective) {
  const bytes dst = convert(true, level_of(29)).output;
  auto changed = [&](std::size_t at, std::int32_t value) {
    bytes b = dst;
    build::set32(b, at, value);
    return b;
  };
  const auto offset_at = [](int i) { return static_cast<std::size_t>(8 + 4 + 8 * i); };
  const auto size_at = [](int i) { return static_cast<std::size_t>(8 + 8 + 8 * i); };
  const std::pair<const char*, bytes> cases[] = {
      {"miptextures size zeroed", changed(size_at(2), 0)},
      {"first body not at 132", changed(offset_at(0), 124)},
      {"a gap between two bodies", changed(offset_at(7), build::get32(dst, offset_at(7)) + 1)},
      {"two bodies swapped", changed(offset_at(3), build::get32(dst, offset_at(2)))},
      {"a negative size", changed(size_at(14), -1)},
  };
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    const converted r = convert(false, file);
    EXPECT_EQ(r.log,
              "Converting x.dst to x.bsp.\nFile error: Defective DST file.\n\n"
              "There were errors converting:\n  x.dst\n" + support::none_converted);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.empty());
  }
}

// An empty lump may point anywhere: one far past the end of the file does
// not hide bytes after the real last lump.
TEST_F(BspxTable, DataAfterTheLastLumpIsSeenWhenAnEmptyLumpPointsPastTheEnd) {
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1)};
  level.lumps[7] = {};  // an empty lump...
  bytes source = level.build();
  build::set32(source, 4 + 8 * 7, 0x100000);  // ...pointing far past the end
  build::append(source, {'j', 'u', 'n', 'k'});
  const converted r = convert(true, source);
  EXPECT_EQ(r.log, "Converting x.bsp to x.dst.\nFile error: Source file holds data after its last lump, which would be "
                   "lost.\n\n\nThere were errors converting:\n  x.bsp\n" + support::none_converted);
  EXPECT_EQ(r.status, 1);
}

TEST(BspVersions, EveryLevelReaderTakesTheThreeVersions) {
  support::scratch_folder here;
  // The listing of a level is the same whatever its version.
  support::write_file("x.bsp", level_of(29));
  const std::string listed29 = support::run({"-list", "x.bsp"}).out;
  for (const version& v : versions) {
    SCOPED_TRACE(v.name);
    support::write_file("x.bsp", level_of(v.value));
    const auto r = support::run({"-list", "x.bsp"});
    EXPECT_EQ(r.out, listed29);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_NE(listed29.find("Opening BSP file with 3 miptextures.\nFound 2 new miptextures.\n"), std::string::npos)
      << listed29;

  // Inside a PAK, and as the index of a conversion.
  support::write_file("levels.pak", build::pak({{"maps/a.bsp", level_of(levels::bsp2_version)},
                                                {"maps/b.bsp", level_of(levels::bsp2psb_version)}}));
  const auto pak = support::run({"-list", "levels.pak"});
  EXPECT_EQ(pak.status, 0) << pak.out;
  EXPECT_EQ(pak.out.find("Bad BSP file header"), std::string::npos) << pak.out;
  EXPECT_NE(pak.out.find("\"door\" (8x8) at "), std::string::npos) << pak.out;
  support::write_file("index.bsp", level_of(levels::bsp2psb_version));
  support::write_file("x.bsp", level_of(29));
  const auto stripped = support::run({"-dst", "index.bsp", "x.bsp"});
  EXPECT_NE(stripped.out.find("Removing \"wall\" (16x16)\nSkipping empty entry.\nRemoving \"door\" (8x8)\n"),
            std::string::npos)
      << stripped.out;
}

// The lump that can be added to a carried block: one more directory entry,
// the carried bodies 32 bytes further, the new body after them at the next
// multiple of 4.
TEST(BspxBlock, ALumpAppendedToTheCarriedBlock) {
  const bytes level = level_of(29, 5);
  const build::bspx_block block{{{"RGBLIGHTING", bytes(9, 0x41), {}}, {"BRUSHLIST", bytes(6, 0x42), {1}}}, {}};
  for (const bool with_source_block : {true, false}) {
    SCOPED_TRACE(with_source_block ? "source with a block" : "source without one");
    const bytes source = with_source_block ? build::with_block(level, block) : level;
    std::stringstream in(std::string(source.begin(), source.end()));
    levels::header h;
    ASSERT_TRUE(levels::header_at(source, 0, h));
    bsp_header header;
    for (int i = 0; i < bsp_header::entry_count; ++i)
      header.entry[i] = {h.entries[static_cast<std::size_t>(i)].offset, h.entries[static_cast<std::size_t>(i)].size};
    bounded_reader view(in);
    bspx_block found = bspx_block::after_lumps(view, header);
    EXPECT_EQ(found.found(), with_source_block);
    found.append_lump("TEXCAIRN_LAYOUT", {1, 2, 3});

    // Written after 1001 bytes of something else.
    std::stringstream out;
    out << std::string(1001, 'z');
    found.write(view, out);
    const std::string written = out.str();
    const bytes file(written.begin(), written.end());
    const std::size_t at = 1004;
    ASSERT_GE(file.size(), at + 8);
    EXPECT_EQ(bytes(file.begin() + 1001, file.begin() + 1004), bytes(3, 0));
    build::bspx_block expected;
    if (with_source_block) expected = block;
    // The appended body: after the carried bytes, at the next multiple of 4.
    const std::size_t carried_end = expected.image(static_cast<std::int32_t>(at)).size() + at + 32;
    expected.lumps.push_back({"TEXCAIRN_LAYOUT", {1, 2, 3}, bytes(static_cast<std::size_t>(aligned(carried_end)) - carried_end, 0)});
    EXPECT_TRUE(bytes(file.begin() + static_cast<long>(at), file.end()) == expected.image(static_cast<std::int32_t>(at)));
  }
}

}  // namespace
