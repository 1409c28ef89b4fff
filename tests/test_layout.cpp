// The layout record: its encoding, the pieces the builder finds for a source
// and the bytes the rebuild gives from them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>

#include "bsp-dst/layout_builder.hpp"
#include "bsp-dst/layout_rebuild.hpp"
#include "builders.hpp"
#include "utility/messages.hpp"

namespace {

using build::bytes;

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

// A texture of 8x8 read from its normalised record.
miptex texture_of(unsigned seed) {
  std::istringstream in(as_text(build::normalised_record("wall", 8, 8, seed)));
  return miptex(in, false);
}

bytes rebuilt(const layout_record& record, const bytes& dst, const std::vector<const miptex*>& fetched) {
  bytes out;
  rebuild(
      record,
      [&dst](long long pos, std::size_t n) -> const unsigned char* {
        // A range outside the DST gives a null pointer, which rebuild has to turn into a failure;
        // the test with a shortened DST depends on this.
        if (pos < 0 || pos + static_cast<long long>(n) > static_cast<long long>(dst.size())) return nullptr;
        return dst.data() + pos;
      },
      [&fetched](std::size_t k) -> const miptex& {
        if (k >= fetched.size()) throw failure("not fetched");
        return *fetched[k];
      },
      [&out](const unsigned char* data, std::size_t n) { out.insert(out.end(), data, data + n); });
  return out;
}

// A record of every piece kind over a 20-byte source.
layout_record sample_record() {
  // The pieces' lengths must add up to source_size: 3 + 5 + 4 + 8 = 20. The tests below count on
  // this and on the order of the pieces for their byte offsets.
  layout_record r;
  r.source_size = 20;
  // Counting bytes show where the hash lands: 0 at its first byte of the image, 31 at its last.
  for (std::size_t i = 0; i < r.source_sha.size(); ++i) r.source_sha[i] = static_cast<unsigned char>(i);
  r.textures = {{3, 0xdeadbeef}};
  r.pieces = {{layout_record::piece_literal, 3, 0, 0},
              {layout_record::piece_zeros, 5, 0, 0},
              {layout_record::piece_dst, 4, 2, 0},
              {layout_record::piece_texture, 8, 64, 0}};
  r.literal_bytes = {'a', 'b', 'c'};
  return r;
}

// The record's fields (an image without its seal) sealed as -dst seals
// them, or as a record of format 1, which has no seal.
bytes sealed(bytes fields) {
  build::put32(fields, static_cast<std::int32_t>(fields.size() + 16));
  build::put32(fields, static_cast<std::int32_t>(crc32(0, fields.data(), static_cast<uInt>(fields.size()))));
  for (const char c : {'T', 'X', 'C', 'N', 'S', 'E', 'A', 'L'}) fields.push_back(static_cast<unsigned char>(c));
  return fields;
}
bytes of_format_1(bytes fields) {
  build::set32(fields, 0, 1);
  return fields;
}

TEST(LayoutRecord, EncodesFieldByFieldAndDecodesToTheSameRecord) {
  const layout_record r = sample_record();
  const bytes image = r.encode();
  // format, size, SHA, 1 texture (slot, crc), 4 pieces of 8 + 8 + 12 + 16, literal count and bytes, the seal
  const std::size_t fields = 4u + 4 + 32 + 4 + 8 + 4 + 44 + 4 + 3;
  ASSERT_EQ(image.size(), fields + 16);
  EXPECT_EQ(build::get32(image, 0), 2);
  EXPECT_EQ(build::get32(image, 4), 20);
  EXPECT_EQ(image[8], 0);
  EXPECT_EQ(image[39], 31);
  EXPECT_EQ(build::get32(image, 40), 1);
  EXPECT_EQ(build::get32(image, 44), 3);
  EXPECT_EQ(static_cast<std::uint32_t>(build::get32(image, 48)), 0xdeadbeefu);
  EXPECT_EQ(build::get32(image, 52), 4);
  EXPECT_EQ(build::get32(image, 96), 0) << "the texture piece's texture number";
  EXPECT_EQ(as_text(bytes(image.begin() + fields - 3, image.begin() + fields)), "abc");
  EXPECT_EQ(image, sealed(bytes(image.begin(), image.begin() + fields))) << "its size, the CRC-32, the magic";

  const layout_record d = layout_record::decode(image.data(), image.size());
  EXPECT_EQ(d.encode(), image);
  // A record written before the seal reads the same.
  const bytes old = of_format_1(bytes(image.begin(), image.begin() + fields));
  EXPECT_EQ(layout_record::decode(old.data(), old.size()).encode(), image);
}

TEST(LayoutRecord, DecodingRefusesEveryDamagedRecord) {
  const bytes good = sample_record().encode();
  const bytes fields(good.begin(), good.end() - 16);
  for (const bytes& whole : {good, of_format_1(fields)})
    for (std::size_t n = 0; n < whole.size(); ++n)
      EXPECT_THROW(layout_record::decode(whole.data(), n), failure) << "cut to " << n << " bytes";
  auto with = [&fields](std::size_t at, std::int32_t v) {
    bytes b = fields;
    build::set32(b, at, v);
    return b;
  };
  bytes longer = fields;
  longer.push_back(0);
  struct damage {
    const char* what;
    bytes fields;
  };
  const std::vector<damage> cases = {
      {"negative source size", with(4, -20)},
      {"source size the pieces do not cover", with(4, 21)},
      {"more textures than there are bytes", with(40, 1 << 28)},
      {"negative texture count", with(40, -1)},
      {"more pieces than there are bytes", with(52, 1 << 28)},
      {"unknown piece kind", with(56, 4)},
      {"negative piece kind", with(56, -1)},
      {"piece of length 0", with(60, 0)},
      {"negative piece length", with(64 + 4, -5)},
      {"negative DST offset", with(80, -1)},
      {"texture number past the table", with(96, 1)},
      {"literal count other than the literal pieces'", with(100, 2)},
      {"a byte after the literal bytes", longer},
  };
  auto refused = [](const bytes& image) {
    try {
      layout_record::decode(image.data(), image.size());
      ADD_FAILURE() << "decoded";
    } catch (const failure& f) {
      EXPECT_STREQ(f.what(), "Defective DST file.");
    }
  };
  // Fields that do not hold, sealed over as if -dst had written them, and
  // of format 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    refused(sealed(c.fields));
    refused(of_format_1(c.fields));
  }
  // The seal: any other format, any byte changed under it, a seal that
  // does not hold.
  bytes flipped = good;
  flipped[70] ^= 0x10;
  bytes other_size = good;
  build::set32(other_size, good.size() - 16, static_cast<std::int32_t>(good.size() - 4));
  bytes other_crc = good;
  other_crc[good.size() - 12] ^= 0x01;
  bytes other_magic = good;
  other_magic.back() ^= 0x01;
  bytes format_1_sealed = good;
  build::set32(format_1_sealed, 0, 1);
  const std::vector<damage> seals = {
      {"another format, sealed", sealed(with(0, 3))},  {"a bit flipped under the seal", flipped},
      {"a seal that gives another size", other_size}, {"a seal's CRC-32 changed", other_crc},
      {"a seal's magic changed", other_magic},        {"format 1 with a seal", format_1_sealed},
  };
  for (const auto& c : seals) {
    SCOPED_TRACE(c.what);
    refused(c.fields);
  }

  // Removed textures are listed once each, in slot order.
  layout_record twice = sample_record();
  twice.textures = {{3, 1}, {3, 2}};
  const bytes image = twice.encode();
  EXPECT_THROW(layout_record::decode(image.data(), image.size()), failure);
}

TEST(LayoutRecord, RebuildGivesEachPieceAndRefusesPiecesOutsideWhatTheyName) {
  const layout_record r = sample_record();
  // The DST piece takes 4 bytes from offset 2, "DST!". The two 9s before it would show up if the
  // offset were ignored.
  const bytes dst = {9, 9, 'D', 'S', 'T', '!'};
  const miptex t = texture_of(5);
  // Made with the same seed as t, so its bytes after the 40-byte header are t's pixels.
  const bytes record = build::normalised_record("wall", 8, 8, 5);
  bytes expected = {'a', 'b', 'c', 0, 0, 0, 0, 0, 'D', 'S', 'T', '!'};
  // Offset 64 of the pixel data: level 1 (level 0 is 64 bytes).
  expected.insert(expected.end(), record.begin() + 40 + 64, record.begin() + 40 + 72);
  EXPECT_EQ(rebuilt(r, dst, {&t}), expected);

  EXPECT_THROW(rebuilt(r, bytes(dst.begin(), dst.end() - 1), {&t}), failure) << "DST too short";
  layout_record past = r;
  // Leaves 4 bytes of pixels for a piece that asks for 8.
  past.pieces[3].from = t.data_size() - 4;
  EXPECT_THROW(rebuilt(past, dst, {&t}), failure) << "past the texture's pixels";
  EXPECT_THROW(rebuilt(r, dst, {}), failure) << "no texture fetched";
}

TEST(LayoutBuilder, DescribesASourceWithOverlapsGapsAndZeroRunsSoThatItRebuildsExactly) {
  // A source of 300 bytes: a lump the DST holds at 1000, a second claim
  // overlapping it, a run of 40 zero bytes, a removed texture's record at
  // 110, and bytes nobody else holds.
  const miptex t = texture_of(7);
  const bytes record = build::normalised_record("wall", 8, 8, 7);
  bytes source(300);
  // Below 300, i * 7 + 1 is a multiple of 256 just at i = 73 (512), inside the range zeroed next.
  // The run from 60 to 99 is therefore exactly 40 bytes long, with no stray zeros around it.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
  std::fill(source.begin() + 60, source.begin() + 100, 0);
  std::copy(record.begin(), record.end(), source.begin() + 110);

  // The DST holds the lump at 1000 and, after an 'r' tag at 900, the
  // texture's identity.
  bytes dst(1100, 0xee);
  std::copy(source.begin() + 10, source.begin() + 60, dst.begin() + 1000);
  // The identity is 24 bytes, a 16-byte name, width and height, and starts one byte after the tag.
  std::copy(record.begin(), record.begin() + 24, dst.begin() + 901);

  layout_builder b;
  b.copied(10, 50, 1000);
  // Source byte 40 is 30 into the first claim, and 1000 + 30 = 1030, so both claims agree about
  // where those 20 bytes are.
  b.copied(40, 20, 1030);  // the same bytes again
  std::istringstream bytes_in(as_text(source));
  bounded_reader in(bytes_in, 0, static_cast<long long>(source.size()));
  miptex_id id = t;
  // The texture is described by its place in the source, its tag's offset in the DST and its slot.
  // finish can then take the identity from DST offset 901 and the pixels from the texture itself.
  b.texture(source.data() + 110, 110, id, 900, 3, true, level_checksum(t));
  layout_record r;
  ASSERT_TRUE(b.finish(in, static_cast<long long>(source.size()), r));
  EXPECT_EQ(rebuilt(r, dst, {&t}), source);
  ASSERT_EQ(r.textures.size(), 1u);
  EXPECT_EQ(r.textures[0].slot, 3);
  EXPECT_EQ(r.textures[0].crc, level_checksum(t));

  int dst_pieces = 0, long_zero_runs = 0;
  for (const auto& p : r.pieces) {
    dst_pieces += p.kind == layout_record::piece_dst;
    long_zero_runs += p.kind == layout_record::piece_zeros && p.length == 40;
  }
  EXPECT_EQ(dst_pieces, 2) << "the lump (the overlapping claim adds nothing) and the identity";
  EXPECT_EQ(long_zero_runs, 1) << "the run of zero bytes is one piece";
  // The bound is 300 - 50 - 40 - 24 - 64 = 122: the lump, the zero run, the identity and at least
  // the 64 pixels of level 0 must not be kept as literals.
  EXPECT_LT(r.literal_bytes.size(), source.size() - 50 - 40 - 24 - 64);

  const bytes image = r.encode();
  EXPECT_EQ(layout_record::decode(image.data(), image.size()).encode(), image);
}

TEST(LayoutRecord, LevelChecksumIsTheCrcOfTheFourLevelsPixels) {
  const bytes record = build::miptex_record("wall", 8, 8, 2);
  std::istringstream in(as_text(record));
  const miptex t(in, false);
  EXPECT_EQ(level_checksum(t), crc32_of(record.data() + 40, record.size() - 40));
  EXPECT_NE(level_checksum(t), level_checksum(texture_of(3)));
  // The palette's 768 bytes are no texture of 256x3, whose levels would take
  // 1,020: it is refused, not read past its end.
  std::istringstream colours(as_text(build::palette()));
  const miptex palette(colours, true);
  ASSERT_TRUE(palette.is_whole());
  EXPECT_THROW(level_checksum(palette), failure);
}

}  // namespace
