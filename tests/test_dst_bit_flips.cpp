// One flipped bit anywhere in a DST: -bsp gives back the very level that was
// stripped, or refuses the file and writes nothing.  Never another level
// with success, above all not through a layout record damaged out of the
// directory's sight.  The conversions run in process, to try every bit.
#include <sstream>

#include "bsp-dst/dst.hpp"
#include "dst_support.hpp"
#include "support.hpp"

namespace {

using build::bytes;
namespace fs = std::filesystem;

constexpr std::int32_t version_2psb = 0x42535032;

// A level of two textures (the index holds "wall", so it is removed, and
// "door" kept), an empty slot between them, of `version`, with the BSPX
// lumps `names` after it when there are any.
bytes level_of(std::int32_t version, const std::vector<std::string>& names) {
  build::bsp level;
  level.version = version;
  level.slots = {build::miptex_record("wall", 16, 16, 1), {}, build::miptex_record("door", 8, 8, 2)};
  bytes b = level.build();
  if (names.empty()) return b;
  build::bspx_block block;
  for (std::size_t k = 0; k < names.size(); ++k)
    block.lumps.push_back({names[k], bytes(6 + k, static_cast<unsigned char>(0x70 + k)), {0, 0}});
  return build::with_block(b, block);
}

struct BitFlips : ::testing::Test {
  support::scratch_folder here;
  miptex_index index;

  void SetUp() override {
    support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
    std::ostringstream log;
    ASSERT_TRUE(index.read_file("tex.wad", log));
  }

  // The DST of `level`, as -dst writes it.
  bytes stripped(const bytes& level) {
    fs::remove("s.bsp");
    fs::remove("s.dst");
    support::write_file("s.bsp", level);
    std::ostringstream log;
    EXPECT_TRUE(convert_file(log, "s.bsp", true, index).converted) << log.str();
    return support::read_file("s.dst");
  }

  struct outcome {
    bool restored = false;  // the very level, converted
    bool refused = false;   // nothing written, not converted
    std::string error;
  };
  // Restores `dst` in process.
  outcome restore(const bytes& dst, const bytes& original) {
    fs::remove("f.bsp");
    fs::remove("f.dst");
    support::write_file("f.dst", dst);
    std::ostringstream log;
    const conversion_result r = convert_file(log, "f.dst", false, index);
    const bool on_disk = fs::exists("f.bsp");
    return {r.converted && r.written && on_disk && support::read_file("f.bsp") == original,
            !r.converted && !r.written && !on_disk, r.error};
  }

  // Flips each bit of the bytes [from, to) of `dst`, `stride` bytes apart,
  // one at a time; what did neither give the level nor refuse it.
  std::vector<std::string> sweep(const bytes& dst, const bytes& original, std::size_t from, std::size_t to,
                                 std::size_t stride = 1) {
    std::vector<std::string> wrong;
    for (std::size_t at = from; at < to; at += stride)
      for (int bit = 0; bit < 8; ++bit) {
        bytes damaged = dst;
        damaged[at] ^= static_cast<unsigned char>(1u << bit);
        const outcome o = restore(damaged, original);
        if (!o.restored && !o.refused)
          wrong.push_back("byte " + std::to_string(at) + " bit " + std::to_string(bit) + ": " + o.error);
      }
    return wrong;
  }
};

struct shape {
  const char* what;
  bytes level;
};
const std::vector<shape>& shapes() {
  static const std::vector<shape> all = {
      {"no BSPX lumps", level_of(29, {})},
      {"BSPX lumps of its own", level_of(29, {"LMSHIFT", "RGBLIGHTING"})},
      {"2PSB with a BSPX lump", level_of(version_2psb, {"DECOUPLED_LM"})},
  };
  return all;
}

TEST_F(BitFlips, EveryFlipGivesTheLevelOrARefusal) {
  // A sanitizer build tries every fifth byte.
  const std::size_t stride = support::sanitized_build ? 5 : 1;
  for (const shape& s : shapes()) {
    SCOPED_TRACE(s.what);
    const bytes dst = stripped(s.level);
    ASSERT_TRUE(restore(dst, s.level).restored);
    const auto wrong = sweep(dst, s.level, 0, dst.size(), stride);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " flips, the first " << wrong.front();
  }
}

// The flips that once hid the record: in its lump's name, in the NUL after
// the name, in the block's lump count.  The DST restored in normal form then
// (a lump of unknown name carried into the level, or bytes dropped).  Only a
// record taken out whole restores in normal form.
TEST_F(BitFlips, ARecordHiddenFromTheDirectoryIsRefused) {
  for (const shape& s : shapes()) {
    SCOPED_TRACE(s.what);
    const bytes dst = stripped(s.level);
    const std::size_t entry = levels::last_entry_at(dst);
    const std::size_t count_at = entry - 32 * (levels::bspx_directory(dst, 8).size() - 1) - 4;
    const std::int32_t count = build::get32(dst, count_at);
    struct flip {
      const char* what;
      std::size_t at;
      unsigned char mask;
      bool hides;  // the record is out of the directory's sight: "Defective DST file."
    };
    // A larger count makes a directory that does not hold: the block's own
    // refusal.
    const std::vector<flip> flips = {
        {"the first letter of its name", entry, 0x01, true},
        {"the last letter of its name", entry + 14, 0x40, true},
        {"the NUL after its name", entry + 15, 0x20, true},
        {"the lump count's lowest bit", count_at, 0x01, (count & 1) != 0},
        {"the lump count's second bit", count_at, 0x02, (count & 2) != 0},
        {"the seal's magic", dst.size() - 1, 0x01, true},
    };
    for (const flip& f : flips) {
      SCOPED_TRACE(f.what);
      bytes damaged = dst;
      damaged[f.at] ^= f.mask;
      const outcome o = restore(damaged, s.level);
      EXPECT_TRUE(o.refused);
      EXPECT_EQ(o.error, f.hides ? "Defective DST file." : "Source file holds data after its last lump, which would be lost.\n");
    }
    // Taken out whole, the record leaves a DST of the same level.
    const outcome plain = restore(levels::without_layout(dst), s.level);
    EXPECT_EQ(plain.error, "");
    EXPECT_TRUE(levels::level_differences(s.level, support::read_file("f.bsp")).empty());
  }
}

// DSTs written before records were sealed keep restoring byte for byte; one
// whose record has lost its name is refused too, its body telling it.
TEST_F(BitFlips, AnUnsealedRecordStillRestoresAndIsKnownUnderAnyName) {
  for (const shape& s : shapes()) {
    SCOPED_TRACE(s.what);
    const bytes old = levels::unsealed(stripped(s.level));
    EXPECT_TRUE(restore(old, s.level).restored);
    bytes renamed = old;
    renamed[levels::last_entry_at(old)] ^= 0x01;
    const outcome o = restore(renamed, s.level);
    EXPECT_TRUE(o.refused);
    EXPECT_EQ(o.error, "Defective DST file.");
  }
}

// Real levels: every bit of a small stripped level, and the header, the
// block's directory and the record's seal of one with BSPX lumps of its
// own.
TEST_F(BitFlips, EveryFlipOfRealStrippedLevelsGivesTheLevelOrARefusal) {
  REQUIRE_CORPUS();
  REQUIRE_BSPX_CORPUS();
  // A sanitizer build tries every 23rd byte.
  const std::size_t stride = support::sanitized_build ? 23 : 1;
  std::ostringstream log;
  ASSERT_TRUE(index.read_file((support::corpus() / "wads" / "lq_health_ammo.wad").c_str(), log));
  ASSERT_TRUE(index.read_file((support::corpus() / "wads" / "lq_tech.wad").c_str(), log));
  {
    SCOPED_TRACE("b_batt0.bsp");
    const bytes level = support::read_file(support::corpus() / "maps" / "b_batt0.bsp");
    const bytes dst = stripped(level);
    const auto wrong = sweep(dst, level, 0, dst.size(), stride);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " flips, the first " << wrong.front();
  }
  {
    SCOPED_TRACE("lqdm2_v0182_bspx.bsp");
    const bytes level = support::read_file(support::bspx_corpus() / "lqdm2_v0182_bspx.bsp");
    const bytes dst = stripped(level);
    ASSERT_EQ(levels::bspx_directory(dst, 8).back().name, levels::layout_name);
    const std::size_t block = (levels::bodies_end(dst, 8) + 3) / 4 * 4;
    auto wrong = sweep(dst, level, 0, 8 + 124, stride);
    const auto in_block = sweep(dst, level, block, levels::last_entry_at(dst) + 32, stride);
    const auto in_seal = sweep(dst, level, dst.size() - levels::seal_size, dst.size(), stride);
    wrong.insert(wrong.end(), in_block.begin(), in_block.end());
    wrong.insert(wrong.end(), in_seal.begin(), in_seal.end());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " flips, the first " << wrong.front();
  }
}

}  // namespace
