// The miptexture section of a DST, byte for byte: stripping a BSP section
// (zaptex) and restoring it (fixtex), run on streams in memory with an index
// read from a WAD2 in the scratch folder.
#include <memory>
#include <sstream>

#include "bsp-dst/dst.hpp"
#include "index/miptex_index.hpp"
#include "dst_support.hpp"
#include "support.hpp"
#include "utility/messages.hpp"

namespace {

using build::bytes;
using levels::concat;
using levels::id_image;
using levels::section;
using levels::tagged;

// The index of a WAD2 written to the scratch folder as tex.wad.
std::unique_ptr<miptex_index> index_of(const std::vector<build::wad_lump>& lumps) {
  // The relative name lands in the scratch folder only while one is in place, so a caller must
  // create its scratch_folder before calling this.
  support::write_file("tex.wad", build::wad2(lumps));
  auto index = std::make_unique<miptex_index>();
  // What the index reports while reading goes to a stream of its own, so it never mixes with the
  // conversion log that the tests compare.
  std::ostringstream ignored;
  index->read_file("tex.wad", ignored);
  return index;
}

// What one conversion left behind. The bytes and the log are filled in even when the step throws,
// so a test can check how far it got before the error.
struct outcome {
  bytes written;
  std::string log;
  // True only when the step finished and met no invalid texture. It is false both for a finished
  // run that met one and for a run that threw, so error has to be read with it to tell the two
  // apart.
  bool result = false;
  std::string error;  // the message thrown, if any
};

using section_step = section_result (*)(std::ostream&, bounded_reader&, std::ostream&, const miptex_index&);

// Runs `step` on `input`, the section starting `skip` bytes into it.
outcome convert(section_step step, const bytes& input, const miptex_index& index, std::size_t skip = 0) {
  std::stringstream stream(std::string(input.begin(), input.end()), std::ios::in | std::ios::binary);
  bounded_reader src(stream);
  // The step starts at the reader's current position, and the slot offsets count from there, not
  // from the start of the stream. With skip 16, a slot offset of 8 means byte 24 of the input.
  src.seek(static_cast<long long>(skip));
  std::stringstream dst(std::ios::in | std::ios::out | std::ios::binary);
  std::ostringstream log;
  outcome r;
  try {
    // The step reports whether it met an invalid texture; the negation makes true the good
    // outcome. A throw leaves the assignment undone and result at false.
    r.result = !step(log, src, dst, index).met_invalid;
    // tellp gives -1 once the stream has failed, so this catches a failed write as well as a
    // position left in the middle, for instance after going back to fill in the slot offsets.
    EXPECT_EQ(static_cast<long long>(dst.tellp()), static_cast<long long>(dst.str().size()))
        << "the destination is left at the end of the section";
  } catch (const failure& thrown) {
    const char* message = thrown.what();
    r.error = message;
  }
  // Taken after the try block, so whatever was written before a throw is captured too.
  const std::string s = dst.str();
  r.written.assign(s.begin(), s.end());
  r.log = log.str();
  return r;
}

// The worked section: slot 0 a 16x16 the index holds, slot 1 empty, slot 2 a
// 16x16 it does not hold.
struct DstWorkedSection : ::testing::Test {
  // Must stay declared before index: members are initialised in this order, and the index's WAD2
  // is written into this folder. Teardown runs the other way, the index first.
  support::scratch_folder here;
  // The last argument selects the pixels: the records built with the same 1 match this texture,
  // and one built with 2 under the same name and size does not.
  std::unique_ptr<miptex_index> index = index_of({build::texture_lump("wall", 16, 16, 1)});

  bytes bsp_section() const {
    build::bsp level;
    // The empty braces make the slot with no texture, which shows up as offset -1 in the converted
    // directory.
    level.slots = {build::miptex_record("wall", 16, 16, 1), {}, build::miptex_record("other", 16, 16, 2)};
    return level.miptex_lump();
  }
  static bytes dst_section() {
    // The count and three offsets take 4 + 3 * 4 = 16 bytes, so the first record starts at 16. An
    // r record is its tag and a 24-byte identity, 25 bytes, which puts the next one at 16 + 25 =
    // 41. The empty slot takes no room in the body.
    return section({16, -1, 41},
                   concat({tagged('r', id_image("wall", 16, 16)), tagged('k', build::normalised_record("other", 16, 16, 2))}));
  }
};

TEST_F(DstWorkedSection, StrippingWritesTheIdentityOfTheIndexedTextureAndKeepsTheOther) {
  const outcome r = convert(zaptex, bsp_section(), *index);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.result);
  // 16 bytes of directory, 25 for the r record, then the k tag and the 392 bytes of the normalised
  // 16x16 record: 16 + 25 + 1 + 392 = 434. The size is asserted first, so a wrong length ends the
  // test before the bytes are compared.
  ASSERT_EQ(r.written.size(), 434u);
  EXPECT_EQ(r.written, dst_section());
  EXPECT_EQ(r.log,
            "Altering miptexure section with 3 entries.\n"
            "Removing \"wall\" (16x16)\n"
            "Skipping empty entry.\n"
            "Keeping \"other\" (16x16)\n");
}

TEST_F(DstWorkedSection, RestoringFetchesTheRemovedTextureFromTheIndex) {
  const outcome r = convert(fixtex, dst_section(), *index);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.result);
  // Restoring drops the tags and puts a full record in both places: 16 + 392 + 392 = 800, with the
  // second record at 16 + 392 = 408.
  ASSERT_EQ(r.written.size(), 800u);
  EXPECT_EQ(r.written, section({16, -1, 408}, concat({build::normalised_record("wall", 16, 16, 1),
                                                       build::normalised_record("other", 16, 16, 2)})));
  EXPECT_EQ(r.log,
            "Restoring miptexure section with 3 entries.\n"
            "Replacing \"wall\" (16x16)\n"
            "Skipping empty entry.\n"
            "Keeping \"other\" (16x16)\n");
}

// One conversion that must run to its end. An invalid texture belongs here and not among the
// failures, because it makes result false without stopping the run.
struct section_case {
  const char* what;
  bytes input;
  // Where the section starts in input; nonzero only when bytes have to exist before the section.
  std::size_t skip;
  bytes written;
  bool result;
  std::string log;
};

// Runs `step` over each case's section, which must give its bytes, result
// and log without an error.
void expect_sections(section_step step, const std::vector<section_case>& cases, const miptex_index& index) {
  // The checks are all EXPECT, so one wrong case does not hide those after it, and the trace names
  // the case that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome r = convert(step, c.input, index, c.skip);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.written, c.written);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.log, c.log);
  }
}

TEST(DstSection, StrippingEdgeCases) {
  support::scratch_folder here;
  const auto index = index_of({build::texture_lump("wall", 16, 16, 1)});
  const bytes wall = build::miptex_record("wall", 16, 16, 1);
  const bytes odd = build::miptex_record("odd", 17, 16, 4);  // no valid identity, its bytes readable
  // An 8x8 record differs in length from the 16x16 one, so an offset computed from the wrong
  // record's size would show.
  const bytes other = build::miptex_record("other", 8, 8, 5);
  const bytes removed = tagged('r', id_image("wall", 16, 16));
  const bytes kept_other = tagged('k', build::normalised_record("other", 8, 8, 5));
  // 16 bytes of zeros and then the section: slot -2 reads from 2 bytes before it.
  bytes before_section(16, 0);
  build::append(before_section, section({-2}));
  // Output offsets follow slot order, whatever the order or sharing in the input. Two slots at 12
  // yield two r records at 12 and 12 + 25 = 37. In the case with an invalid texture the b record
  // is a lone tag byte, so the offsets run 16, 16 + 25 = 41, 41 + 1 = 42, and the texture after it
  // is still converted.
  const std::vector<section_case> cases = {
      {"no slots", section({}), 0, section({}), true, "Altering miptexure section with 0 entries.\n"},
      {"every slot empty", section({-1, -1}), 0, section({-1, -1}), true,
       "Altering miptexure section with 2 entries.\nSkipping empty entry.\nSkipping empty entry.\n"},
      {"same name and size as the indexed texture, other pixels: kept",
       section({8}, build::miptex_record("wall", 16, 16, 2)), 0,
       section({8}, tagged('k', build::normalised_record("wall", 16, 16, 2))), true,
       "Altering miptexure section with 1 entry.\nKeeping \"wall\" (16x16)\n"},
      {"two slots at one offset give two records", section({12, 12}, wall), 0,
       section({12, 37}, concat({removed, removed})), true,
       "Altering miptexure section with 2 entries.\nRemoving \"wall\" (16x16)\nRemoving \"wall\" (16x16)\n"},
      {"records in another order than the slots", section({12 + static_cast<std::int32_t>(other.size()), 12},
                                                          concat({other, wall})),
       0, section({12, 37}, concat({removed, kept_other})), true,
       "Altering miptexure section with 2 entries.\nRemoving \"wall\" (16x16)\nKeeping \"other\" (8x8)\n"},
      {"an invalid texture among valid ones",
       section({16, 16 + static_cast<std::int32_t>(wall.size()), 16 + static_cast<std::int32_t>(wall.size() + odd.size())},
               concat({wall, odd, other})),
       0, section({16, 41, 42}, concat({removed, tagged('b'), kept_other})), false,
       "Altering miptexure section with 3 entries.\nRemoving \"wall\" (16x16)\nIgnored invalid miptexture.\n"
       "Keeping \"other\" (8x8)\n"},
      {"slot -2 is no empty slot", before_section, 16, section({8}, tagged('b')), false,
       "Altering miptexure section with 1 entry.\nIgnored invalid miptexture.\n"},
  };
  expect_sections(zaptex, cases, *index);
}

TEST(DstSection, RestoringEdgeCases) {
  support::scratch_folder here;
  const auto index = index_of({build::texture_lump("wall", 16, 16, 1)});
  const bytes wall = build::normalised_record("wall", 16, 16, 1);
  const bytes other = build::normalised_record("other", 8, 8, 5);
  const bytes& bad_id = levels::bad_id;
  // Records are written again in slot order. With offsets 13 and 12, slot 0 reads the k record at
  // 13 and its texture goes to 12; slot 1 reads the b tag at 12 and its 24 bytes follow. A record
  // shared by two slots is written out twice, each slot getting its own copy. A b record carries
  // no identity, so the fixed bad_id stands in for it and result is false.
  const std::vector<section_case> cases = {
      {"no slots", section({}), 0, section({}), true, "Restoring miptexure section with 0 entries.\n"},
      {"every slot empty", section({-1, -1, -1}), 0, section({-1, -1, -1}), true,
       "Restoring miptexure section with 3 entries.\nSkipping empty entry.\nSkipping empty entry.\n"
       "Skipping empty entry.\n"},
      {"a b record becomes the 24 bytes of bad_id", section({8}, tagged('b')), 0, section({8}, bad_id), false,
       "Restoring miptexure section with 1 entry.\nIgnoring invalid miptexture.\n"},
      {"slot offsets in decreasing order", section({13, 12}, concat({tagged('b'), tagged('k', other)})), 0,
       section({12, 12 + static_cast<std::int32_t>(other.size())}, concat({other, bad_id})), false,
       "Restoring miptexure section with 2 entries.\nKeeping \"other\" (8x8)\nIgnoring invalid miptexture.\n"},
      {"two slots at one record", section({12, 12}, tagged('r', id_image("wall", 16, 16))), 0,
       section({12, 12 + static_cast<std::int32_t>(wall.size())}, concat({wall, wall})), true,
       "Restoring miptexure section with 2 entries.\nReplacing \"wall\" (16x16)\nReplacing \"wall\" (16x16)\n"},
  };
  expect_sections(fixtex, cases, *index);
}

TEST(DstSection, AnEmptyIndexKeepsEverythingAndAnyIndexRestoresThat) {
  support::scratch_folder here;
  // With no textures to match, stripping can remove nothing, so each texture must travel whole in
  // a k record and restoring must not need the index.
  const auto nothing = index_of({});
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1), {}, build::miptex_record("sky4", 8, 8, 2)};
  const outcome stripped = convert(zaptex, level.miptex_lump(), *nothing);
  EXPECT_EQ(stripped.error, "");
  // The k tag adds one byte to the 392 of the first record, so the second starts at 16 + 393 =
  // 409; once restored, the tag is gone and it starts at 408.
  EXPECT_EQ(stripped.written, section({16, -1, 409}, concat({tagged('k', build::normalised_record("wall", 16, 16, 1)),
                                                             tagged('k', build::normalised_record("sky4", 8, 8, 2))})));
  // The stripped bytes themselves are fed back in, so this checks that the two steps agree with
  // each other as well as with the expected layout.
  const outcome restored = convert(fixtex, stripped.written, *nothing);
  EXPECT_EQ(restored.error, "");
  EXPECT_TRUE(restored.result);
  EXPECT_EQ(restored.written, section({16, -1, 408}, concat({build::normalised_record("wall", 16, 16, 1),
                                                             build::normalised_record("sky4", 8, 8, 2)})));
}

// One conversion that must throw. Only the message and the log are compared, not the bytes written
// before the error.
struct failure_case {
  const char* what;
  // Held per case because damage to a BSP section and damage to a DST section share one table.
  section_step step;
  bytes input;
  // Compared exactly: some messages end in a line break and others do not.
  std::string error;
  std::string log;  // what is logged before the message
};

// A section whose count is `count` whatever the bytes after it hold.
bytes with_count(std::int32_t count, const bytes& rest = {}) {
  bytes b;
  build::put32(b, count);
  build::append(b, rest);
  return b;
}

TEST(DstSection, DamageIsRefusedWithItsMessage) {
  support::scratch_folder here;
  const auto index = index_of({build::texture_lump("wall", 16, 16, 1)});
  const bytes wall_id = id_image("wall", 16, 16);
  // Two directory entries, 8 bytes. After a count of 3, which needs 12, they are a directory cut
  // short; after a count of -1 they show that the sign alone is refused, though there are bytes to
  // read.
  bytes two_offsets;
  build::put32(two_offsets, 8);
  build::put32(two_offsets, -1);
  // The log shows how far each run got: a count is logged before it is checked, and a replacement
  // before its lookup fails. Offset -100 is refused because the section starts at byte 0 here,
  // while a negative offset that lands on existing bytes gives an invalid texture instead. The
  // lookup goes by size as well as name, so wall at 16x8 is not found though wall at 16x16 is
  // held.
  const std::vector<failure_case> cases = {
      {"negative count", zaptex, with_count(-1), "Negative miptexture count in source file!\n",
       "Altering miptexure section with -1 entries.\n"},
      {"negative count, restoring", fixtex, with_count(-1, two_offsets), "Negative miptexture count in source file!\n",
       "Restoring miptexure section with -1 entries.\n"},
      // The two bytes there are are the low bytes of the count logged.
      {"count cut short", zaptex, {3, 0}, "Could not read miptexture directory!\n",
       "Altering miptexure section with 3 entries.\n"},
      {"count larger than the file holds", zaptex, with_count(0x7fffffff, two_offsets),
       "Could not read miptexture directory!\n", "Altering miptexure section with 2147483647 entries.\n"},
      {"directory cut short, restoring", fixtex, with_count(3, two_offsets), "Could not read miptexture directory!\n",
       "Restoring miptexure section with 3 entries.\n"},
      {"offset before the start of the stream", zaptex, section({-100}), "Bad miptexture offset in source file!\n",
       "Altering miptexure section with 1 entry.\n"},
      {"offset before the start of the stream, restoring", fixtex, section({-100}),
       "Bad miptexture offset in source file!\n", "Restoring miptexure section with 1 entry.\n"},
      {"tag R", fixtex, section({8}, tagged('R', wall_id)), "Defective DST file.",
       "Restoring miptexure section with 1 entry.\n"},
      {"unknown tag", fixtex, section({8}, tagged('x', wall_id)), "Defective DST file.",
       "Restoring miptexure section with 1 entry.\n"},
      {"tag cut off", fixtex, section({8}), "Defective DST file.", "Restoring miptexure section with 1 entry.\n"},
      {"identity cut short", fixtex, section({8}, tagged('r', bytes(wall_id.begin(), wall_id.begin() + 20))),
       "Defective DST file.", "Restoring miptexure section with 1 entry.\n"},
      // Writing nothing for it would point the slot at the next record.
      {"k record that is no valid miptexture", fixtex,
       section({12, 37}, concat({tagged('k', id_image("odd", 17, 16)), tagged('b')})), "Defective DST file.",
       "Restoring miptexure section with 2 entries.\nKeeping \"bad in old BSP\" (0x0)\n"},
      {"r record the index does not hold", fixtex, section({8}, tagged('r', id_image("gone", 16, 16))),
       "Miptexture was not found in index or didn't read: gone (16x16): Miptexture is not in the index.\n",
       "Restoring miptexure section with 1 entry.\nReplacing \"gone\" (16x16)\n"},
      {"r record of a held name in another size", fixtex, section({8}, tagged('r', id_image("wall", 16, 8))),
       "Miptexture was not found in index or didn't read: wall (16x8): Miptexture is not in the index.\n",
       "Restoring miptexure section with 1 entry.\nReplacing \"wall\" (16x8)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome r = convert(c.step, c.input, *index);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.log, c.log);
  }
}

}  // namespace
