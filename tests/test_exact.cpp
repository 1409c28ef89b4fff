// Exact restoration: whatever the layout of a level, -bsp gives back the file
// that -dst read, or fails the file.
#include <unistd.h>

#include <numeric>
#include <sstream>

#include "bsp-dst/strip.hpp"
#include "dst_support.hpp"
#include "support.hpp"

namespace {

using build::bytes;
namespace fs = std::filesystem;
using levels::placed;


// Lump 2 is the miptextures lump; passing its body separately lets a test lay out a section that
// the builder would not produce, while the other 14 lumps stay as built.
std::array<bytes, 15> bodies_of(const build::bsp& level, const bytes& section) {
  std::array<bytes, 15> b;
  for (int i = 0; i < 15; ++i) b[i] = i == 2 ? section : level.lumps[i];
  return b;
}

// `level` with a BSPX block after it: `names` with bodies of 5 bytes each,
// and `gap` before each body.
bytes with_block(const bytes& level, const std::vector<std::string>& names, const bytes& gap) {
  build::bspx_block block;
  // The fill differs per body (0x70, 0x71, ...), so two bodies that changed places would show up
  // in a comparison.
  for (std::size_t k = 0; k < names.size(); ++k)
    block.lumps.push_back({names[k], bytes(5, static_cast<unsigned char>(0x70 + k)), gap});
  return build::with_block(level, block);
}

// A record whose name field holds bytes after its NUL.
bytes with_junk_name(bytes record) {
  // Both bytes must lie after the NUL inside the 16-byte name field. That holds for names of up to
  // five letters: "other" has its NUL at byte 5. A longer name would itself be changed by the
  // first write.
  record[6] = 'x';
  record[15] = 'y';
  return record;
}

// A record of 16x16 whose levels are stored last one first, with gaps.
bytes reversed_levels(unsigned seed) {
  const bytes normal = build::miptex_record("rev", 16, 16, seed);
  // Only the name, width and height are kept; the four level offsets that follow them are written
  // anew below.
  bytes b(normal.begin(), normal.begin() + 24);
  const std::int32_t sizes[4] = {256, 64, 16, 4};
  // Levels start 3 bytes after the 40-byte header, and one spare byte follows each. The smallest
  // goes first: level 3 at 43, level 2 at 48, level 1 at 65, level 0 at 130, and the record ends
  // at 387.
  std::int32_t at = 40 + 3;
  std::int32_t offset[4];
  for (int l = 3; l >= 0; --l) {
    offset[l] = at;
    at += sizes[l] + 1;
  }
  for (int l = 0; l < 4; ++l) build::put32(b, offset[l]);
  // The offsets have brought the record to 40 bytes, so this fills everything after the header
  // with 0xcc. The copies below overwrite the levels, and the gaps keep a value that is not zero.
  b.resize(static_cast<std::size_t>(at), 0xcc);
  std::int32_t from = 40;
  for (int l = 0; l < 4; ++l) {
    std::copy(normal.begin() + from, normal.begin() + from + sizes[l], b.begin() + offset[l]);
    from += sizes[l];
  }
  return b;
}

// The index holds only "wall", so a level's "wall" can be removed and fetched again, while
// textures of other names have to travel inside the DST.
struct ExactRun : ::testing::Test {
  support::scratch_folder here;
  void SetUp() override { support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)})); }

  static bytes level_with(std::vector<bytes> slots) {
    build::bsp level;
    level.slots = std::move(slots);
    return level.build();
  }
  // Strips `original` as a.bsp and restores it beside; the restored bytes.
  static bytes round_trip(const bytes& original, int dst_status = 0) {
    // An existing output name is refused, so what the previous shape left has to go before the
    // next one starts.
    for (const char* f : {"a.bsp", "a.dst", "orig/a.bsp"}) fs::remove(f);
    support::write_file("a.bsp", original);
    auto r = support::run({"-dst", "tex.wad", "a.bsp"});
    EXPECT_EQ(r.status, dst_status) << r.out;
    // Stripping can go on without a layout record and merely log that. Checking the log here tells
    // that case apart from a restoration that went wrong.
    EXPECT_EQ(r.out.find("No layout record"), std::string::npos) << r.out;
    fs::create_directories("orig");
    // The source has to leave its name: -bsp writes a.bsp too, and reading back a source left in
    // place would compare it with itself.
    fs::rename("a.bsp", "orig/a.bsp");
    r = support::run({"-bsp", "tex.wad", "a.dst"});
    EXPECT_EQ(r.status, dst_status) << r.out;
    return support::read_file("a.bsp");
  }
};

TEST_F(ExactRun, EveryLayoutOfALevelComesBackByteForByte) {
  const bytes wall = build::miptex_record("wall", 16, 16, 1);
  const bytes other = build::miptex_record("other", 8, 8, 2);
  build::bsp plain;
  plain.slots = {wall, {}, other};
  std::vector<int> backwards(15);
  // Filling from the back gives 14, 13, ..., 0.
  std::iota(backwards.rbegin(), backwards.rend(), 0);

  // Two slots sharing one record, then an empty one.
  bytes shared = levels::section({16, 16, -1});
  // The section header takes 4 bytes of count and three 4-byte offsets, 16 in all, so both offsets
  // of 16 point at the record appended here.
  build::append(shared, wall);
  // The miptextures lump longer than its section, with bytes after it.
  bytes longer = plain.miptex_lump();
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 0, 0, 0, 7});

  struct shape {
    const char* what;
    bytes level;
    // The status is expected of both runs. An invalid texture makes each of them report 1, yet the
    // files are still written and must still match.
    int status = 0;
  };
  const std::vector<shape> shapes = {
      {"lumps in reverse order, bytes between them", placed(bodies_of(plain, plain.miptex_lump()), backwards, {1, 0, 2})},
      {"two slots sharing one record", placed(bodies_of(plain, shared), backwards, {})},
      {"a miptextures lump longer than its section", placed(bodies_of(plain, longer), backwards, {0, 0, 0, 0})},
      {"names with bytes after their NUL", level_with({with_junk_name(wall), with_junk_name(other)})},
      {"levels stored last first, with gaps", level_with({reversed_levels(4), wall})},
      {"an invalid texture among valid ones", level_with({wall, build::miptex_record("odd", 17, 16, 4), other}), 1},
      {"a BSPX block with bytes between its bodies", with_block(level_with({wall, other}), {"LMSHIFT", "RGBLIGHTING"}, {9, 9})},
      {"an empty BSPX block", with_block(level_with({wall}), {}, {})},
      {"no textures at all", level_with({})},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both levels byte by byte; the
    // trace names the shape instead.
    EXPECT_TRUE(round_trip(s.level, s.status) == s.level);
  }
}

TEST_F(ExactRun, TheSourcesBspxLumpsComeFirstAndTheRecordLast) {
  const bytes original = with_block(level_with({build::miptex_record("wall", 16, 16, 1)}), {"LIT", "FACENORMALS"}, {});
  support::write_file("a.bsp", original);
  ASSERT_EQ(support::run({"-dst", "tex.wad", "a.bsp"}).status, 0);
  const bytes dst = support::read_file("a.dst");
  // The level's header starts after the 8-byte DST tag, hence the 8 passed to the helpers.
  const auto dir = levels::bspx_directory(dst, 8);
  ASSERT_EQ(dir.size(), 3u);
  EXPECT_EQ(dir[0].name, "LIT");
  EXPECT_EQ(dir[1].name, "FACENORMALS");
  EXPECT_EQ(dir[2].name, levels::layout_name);
  EXPECT_EQ(dir[2].offset % 4, 0);
  // The record has to end exactly where the file does, so nothing may be written after it.
  EXPECT_EQ(static_cast<std::size_t>(dir[2].offset + dir[2].size), dst.size());
  // Without the record it is the DST that carrying the block alone gives.
  const bytes plain = levels::without_layout(dst);
  EXPECT_EQ(levels::bspx_directory(plain, 8).size(), 2u);
  EXPECT_EQ(levels::packed_problem(bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(levels::bodies_end(plain, 8))), 8), "");
}

TEST_F(ExactRun, ALevelThatHoldsALayoutRecordIsNotStripped) {
  // The body is five filler bytes, not a record, so the lump's name alone has to cause the
  // refusal.
  support::write_file("a.bsp", with_block(level_with({build::miptex_record("wall", 16, 16, 1)}), {"TEXCAIRN_LAYOUT"}, {}));
  const auto r = support::run({"-dst", "tex.wad", "a.bsp"});
  EXPECT_NE(r.out.find("Converting a.bsp to a.dst.\n"
                       "File error: Source file holds a TEXCAIRN_LAYOUT lump, which only a DST may hold: it is not "
                       "stripped.\n\n\nThere were errors converting:\n  a.bsp\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST_F(ExactRun, RestoringFailsTheFileWhenATextureOrTheDstChanged) {
  const bytes original = level_with({build::miptex_record("wall", 16, 16, 1), build::miptex_record("door", 8, 8, 2)});
  support::write_file("a.bsp", original);
  ASSERT_EQ(support::run({"-dst", "tex.wad", "a.bsp"}).status, 0);
  fs::rename("a.bsp", "original.bsp");
  const bytes dst = support::read_file("a.dst");

  // A byte of the entities lump changed: the rebuilt file is another one.
  bytes changed = dst;
  // Byte 12 is the tag (8) plus the version (4), where the first directory entry keeps the offset
  // of the entities lump. The record and the textures stay intact, so only the hash of the whole
  // rebuilt file can notice this change.
  changed[static_cast<std::size_t>(build::get32(dst, 12))] ^= 0x20;
  fs::remove("a.dst");
  support::write_file("a.dst", changed);
  auto r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_NE(r.out.find("Keeping \"door\" (8x8)\n"
                       "File error: Restored file is not the one that was stripped: its SHA-256 differs.\n\n"
                       "There were errors converting:\n  a.dst\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);

  // The texture WAD now holds another image of the same name and size.
  fs::remove("a.bsp");
  fs::remove("a.dst");
  support::write_file("a.dst", dst);
  fs::remove("tex.wad");
  // Seed 9 instead of 1 changes the pixels but not the name or size, so the lookup succeeds and
  // the pixel check has to stop the run, before "door" is reached.
  support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 9)}));
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_NE(r.out.find("Converting a.dst to a.bsp.\n"
                       "Restoring miptexure section with 2 entries.\n"
                       "Replacing \"wall\" (16x16)\n"
                       "File error: Miptexture \"wall\" (16x16) in the index has other pixels than the one removed.\n\n"
                       "There were errors converting:\n  a.dst\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  // file_size throws for a missing file, so existence is asked first; a missing file and an empty
  // one both pass.
  EXPECT_EQ(fs::exists("a.bsp") ? fs::file_size("a.bsp") : 0u, 0u) << "nothing written under its name";
}

// In-process conversions, to try many damaged records quickly.
bool convert(const miptex_index& index, const char* source, bool to_dst) {
  std::ostringstream log;
  return convert_file(log, source, to_dst, index).converted;
}

TEST_F(ExactRun, ADamagedLayoutRecordGivesTheFileOrNothing) {
  const bytes original = with_block(
      level_with({build::miptex_record("wall", 16, 16, 1), {}, build::miptex_record("door", 8, 8, 2)}), {"LIT"}, {3});
  support::write_file("a.bsp", original);
  miptex_index index;
  std::ostringstream log;
  index.read_file("tex.wad", log);
  ASSERT_TRUE(convert(index, "a.bsp", true));
  const bytes dst = support::read_file("a.dst");
  // This relies on the record being the last directory entry.
  const auto record = levels::bspx_directory(dst, 8).back();
  ASSERT_EQ(record.name, levels::layout_name);
  int restored = 0;
  for (std::int32_t at = record.offset; at < record.offset + record.size; ++at) {
    // The lowest and the highest bit are flipped in turn, each in a fresh copy, so every
    // conversion sees exactly one damaged bit.
    for (unsigned char flip : {0x01, 0x80}) {
      bytes damaged = dst;
      damaged[static_cast<std::size_t>(at)] ^= flip;
      fs::remove("b.dst");
      // A b.bsp left from an earlier round would make the conversion fail for its name, hiding
      // whether the damage was noticed.
      fs::remove("b.bsp");
      support::write_file("b.dst", damaged);
      if (convert(index, "b.dst", false)) {
        ++restored;
        ASSERT_TRUE(support::read_file("b.bsp") == original) << "byte " << at << " of the record";
      }
    }
  }
  // No bit of the record goes unchecked: the pieces must cover the file,
  // the CRCs match the fetched textures and the SHA-256 the rebuilt file.
  EXPECT_EQ(restored, 0);
}

TEST(ExactProof, ARecordThatDoesNotRebuildTheSourceIsNotWritten) {
  support::scratch_folder here;
  const bytes source = build::bsp().build();
  support::write_file("s.bsp", source);
  for (const bool truthful : {false, true}) {
    SCOPED_TRACE(truthful ? "the DST holds the source" : "the DST holds other bytes");
    fs::remove("d.dst");
    input_file src;
    output_file dst;
    ASSERT_TRUE(src.open("s.bsp"));
    bounded_reader view(src, 0, src.size());
    ASSERT_EQ(dst.create("d.dst"), 0);
    bytes held = source;
    // One flipped bit makes the DST's bytes disagree with the source that the piece below claims
    // they hold.
    if (!truthful) held[200] ^= 1;
    write_bytes(dst, held.data(), held.size());
    std::ostringstream log;
    const bspx_block none;
    const miptex_index nothing;
    std::vector<stripped_slot> no_slots;
    // The single piece spans the whole source, and with no block and no slots, anything that
    // follows the held bytes can only come from the layout record.
    write_block_with_layout(log, view, dst, none, {{0, static_cast<long long>(source.size()), 0}}, no_slots, nothing);
    // The file gets its name only here, so it can be read back by name only afterwards.
    ASSERT_TRUE(dst.publish());
    const bytes written = support::read_file("d.dst");
    if (truthful) {
      EXPECT_EQ(log.str(), "");
      EXPECT_GT(written.size(), held.size());
    } else {
      EXPECT_EQ(log.str(), "No layout record: this level restores as the same level, not byte for byte.\n");
      EXPECT_EQ(written, held) << "nothing after the bodies";
    }
  }
}

}  // namespace
