// Record images of the Quake headers and directories, miptexture identities
// and miptexture records.
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <sstream>

#include "qstructs/bsp_header.hpp"
#include "qstructs/miptex.hpp"
#include "qstructs/pak.hpp"
#include "qstructs/wad2.hpp"
#include "support.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

namespace {

using build::bytes;
using build::cut;

// Runs the record's own writer into a binary string stream and returns what came out, so a test
// can compare a whole image byte for byte. Anything write_image returns is dropped here; a short
// image shows as a difference in size.
template <class T>
bytes image_of(const T& record) {
  std::ostringstream out(std::ios::binary);
  write_image(record, out);
  const std::string s = out.str();
  return bytes(s.begin(), s.end());
}

// The stream holds its own copy of the bytes, so a temporary may be passed and the stream still be
// read afterwards.
std::istringstream stream_of(const bytes& b) {
  return std::istringstream(std::string(b.begin(), b.end()), std::ios::binary);
}

// A record read through the bounded reader over the whole stream.
template <class T>
T read_from(std::istream& in) {
  bounded_reader whole(in);
  T record;
  // The result is dropped on purpose of the callers: they look at the stream instead, where a
  // record cut short shows as in.fail(). What could not be read may leave the record partly at its
  // defaults.
  read_image(record, whole);
  return record;
}

// A literal passed here becomes a std::string first and so ends at its first NUL. Bytes after a
// NUL need a string built with an explicit length, as in std::string("wall14_5\0junk", 13).
bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// The expected side of most comparisons is built with this, so some tests also spell the bytes
// out, which keeps the byte order checked without it.
bytes le32(std::int32_t v) {
  bytes b;
  build::put32(b, v);
  return b;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes& p : parts) build::append(b, p);
  return b;
}

// ---- 32-bit values and BSP headers -------------------------------------------

TEST(Image, Int32IsFourLittleEndianBytes) {
  // 0x12345678 has four different bytes, so any wrong order shows; -2 and INT32_MIN check that the
  // sign travels as two's complement.
  const std::vector<std::pair<int32, bytes>> cases = {
      {0, {0, 0, 0, 0}},
      {29, {0x1D, 0, 0, 0}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {-2, {0xFE, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0, 0, 0, 0x80}},
  };
  for (const auto& [value, image] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(image_of(value), image);
    auto in = stream_of(image);
    bounded_reader whole(in);
    // Starts at a value that is none of the cases, so a read that reports success but stores
    // nothing is caught.
    int32 back = 7;
    EXPECT_TRUE(read_image(back, whole));
    EXPECT_EQ(back, value);
  }
  // Three bytes where four are needed: the read must answer false. What is left in v is not
  // checked.
  auto short_in = stream_of({1, 2, 3});
  bounded_reader short_view(short_in);
  int32 v = 0;
  EXPECT_FALSE(read_image(v, short_view));
}

// The image is 4 bytes of version and 15 pairs of 4 + 4 bytes, 124 in all. It is checked as
// written, read back, then cut short, and the version word is tried alone.
TEST(BspHeader, ImageIsVersionThenFifteenOffsetLengthPairs) {
  bsp_header h;
  h.version = 29;
  bytes expected = le32(29);
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    // Each entry gets its own offset and a negative size, so swapped fields, entries out of order
    // or a lost sign all show. Entry 0 has offset 0x01020300 and size -1, entry 1 has 0x01020301
    // and -2.
    h.entry[i].offset = 0x01020300 + i;
    h.entry[i].size = -(i + 1);
    build::append(expected, le32(0x01020300 + i));
    build::append(expected, le32(-(i + 1)));
  }
  const bytes image = image_of(h);
  ASSERT_EQ(image.size(), 124u);
  EXPECT_EQ(image, expected);
  // Entry 0 spelled out, independent of le32: the offset with its low byte first, then -1 as four
  // 0xFF bytes.
  EXPECT_EQ(bytes(image.begin() + 4, image.begin() + 12), (bytes{0x00, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));

  auto in = stream_of(image);
  const bsp_header back = read_from<bsp_header>(in);
  EXPECT_FALSE(in.fail());
  EXPECT_TRUE(back.is_valid());
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    EXPECT_EQ(back.entry[i].offset, h.entry[i].offset) << i;
    EXPECT_EQ(back.entry[i].size, h.entry[i].size) << i;
  }

  // Version 29 and the "BSP2" and "2PSB" levels; not Half-Life's 30, Quake
  // 2's "IBSP", nor the magic in another letter case.
  const std::pair<bytes, bool> versions[] = {
      {le32(29), true},        {{'B', 'S', 'P', '2'}, true}, {{'2', 'P', 'S', 'B'}, true},
      {le32(30), false},       {le32(28), false},            {le32(0), false},
      {le32(-29), false},      {le32(29 + 256), false},      {{'I', 'B', 'S', 'P'}, false},
      {{'b', 's', 'p', '2'}, false}, {{'B', 'S', 'P', 'X'}, false}, {{'2', 'P', 'S', 'b'}, false}};
  // Every version is followed by 120 zero bytes, a full header, so only the version can decide. 29
  // + 256 has the same low byte as 29 and must still be refused, which shows that the whole word
  // is compared.
  for (const auto& [version, valid] : versions) {
    auto other = stream_of(cat({version, bytes(120, 0)}));
    EXPECT_EQ(read_from<bsp_header>(other).is_valid(), valid) << std::string(version.begin(), version.end());
  }
  // One byte less than the 124 of a header must fail the stream.
  auto cut = stream_of(bytes(image.begin(), image.begin() + 123));
  read_from<bsp_header>(cut);
  EXPECT_TRUE(cut.fail());

  const char* const names[] = {"entities", "planes",   "miptextures", "vertices",  "visilists",
                               "nodes",    "miptexinfo", "faces",     "lightmaps", "clipnodes",
                               "leaves",   "facelists", "edges",      "edgelists", "models"};
  // The names are matched by index, so their order has to follow the order of the entries in the
  // header.
  for (int i = 0; i < bsp_header::entry_count; ++i) EXPECT_STREQ(bsp_header::entry_name[i], names[i]) << i;
  EXPECT_STREQ(bsp_header::entry_name[bsp_header::miptex_entry], "miptextures");
}

// ---- PAK -------------------------------------------------------------------

TEST(PakHeader, MagicIsExactAndTheDirectorySizeCountsWholeEntries) {
  // A directory size of 100 is no multiple of 64, and the header is valid all the same: validity
  // does not depend on it.
  auto in = stream_of(cat({text_bytes("PACK"), le32(0x11223344), le32(100)}));
  const pak_header h = read_from<pak_header>(in);
  EXPECT_FALSE(in.fail());
  EXPECT_TRUE(h.is_valid());
  EXPECT_EQ(h.dir_offset, 0x11223344);
  EXPECT_EQ(h.dir_size, 100);

  // Four bytes are taken by pointer, not up to a terminator, so the last case really carries a NUL
  // as its fourth byte.
  for (const char* magic : {"pack", "Pack", "KCAP", "PAC\0"}) {
    auto other = stream_of(cat({bytes(magic, magic + 4), le32(12), le32(64)}));
    EXPECT_FALSE(read_from<pak_header>(other).is_valid()) << magic;
  }

  // An entry takes 64 bytes and a partial one is not counted: 127 gives 1, 128 gives 2. The
  // division rounds towards zero, so -100 gives -1 and not -2; a negative size thus yields a
  // negative count.
  const std::vector<std::pair<int32, int32>> counts = {{0, 0},   {63, 0},  {64, 1},   {100, 1},
                                                       {127, 1}, {128, 2}, {-100, -1}};
  for (const auto& [size, entries] : counts) {
    pak_header p;
    p.dir_size = size;
    EXPECT_EQ(p.entry_count(), entries) << size;
  }

  auto cut = stream_of(text_bytes("PACK\1\0"));
  read_from<pak_header>(cut);
  EXPECT_TRUE(cut.fail());
}

// An entry is 64 bytes: 56 of name, then offset and size of 4 bytes each.
TEST(PakDirentry, DecodesNameOffsetAndSize) {
  bytes image;
  build::put_name(image, "maps/e1m1.bsp", 56);
  // The name has 13 characters and its terminator at byte 13, so this lands behind it. fixed_name
  // must stop before the junk, while the decoded field must still hold it.
  std::memcpy(image.data() + 14, "junk", 4);  // after the terminator
  build::append(image, le32(0x00ABCDEF));
  build::append(image, le32(-2));
  const pak_direntry e = pak_direntry::decode(image.data());
  EXPECT_EQ(fixed_name(e.name), "maps/e1m1.bsp");
  EXPECT_EQ(e.offset, 0x00ABCDEF);
  EXPECT_EQ(e.size, -2);
  EXPECT_EQ(std::memcmp(e.name, image.data(), 56), 0) << "the name field is copied whole";

  // A name that fills its 56 bytes has no terminator; the offset after it is
  // not part of it.
  bytes full = cat({bytes(56, 'n'), {'x', 'x', 'x', 'x'}, le32(9)});
  // The offset bytes are the letter x rather than zeros: a name read beyond its field would pick
  // them up instead of happening to stop there.
  const pak_direntry f = pak_direntry::decode(full.data());
  EXPECT_EQ(fixed_name(f.name), std::string(56, 'n'));
  EXPECT_EQ(f.size, 9);
}

// ---- WAD2 ------------------------------------------------------------------

TEST(Wad2Header, PlaceholderCountAndOffset) {
  // A header made without arguments has the same 12 bytes of length as a real one but does not
  // pass as valid, so either can stand in the other's place without moving what follows.
  const wad2_header placeholder;
  EXPECT_EQ(image_of(placeholder),
            (bytes{0x42, 0x61, 0x64, 0x57, 0x61, 0x64, 0x32, 0x46, 0x69, 0x6C, 0x65, 0x1A}));
  EXPECT_FALSE(placeholder.is_valid());

  const wad2_header real(3, 0x1234);
  EXPECT_TRUE(real.is_valid());
  EXPECT_EQ(image_of(real), cat({text_bytes("WAD2"), {3, 0, 0, 0}, {0x34, 0x12, 0, 0}}));

  // A negative lump count is read as it stands and the header still counts as valid. Whoever uses
  // lumps or dir_offset has to check their range separately.
  auto in = stream_of(cat({text_bytes("WAD2"), le32(-7), le32(99)}));
  const wad2_header back = read_from<wad2_header>(in);
  EXPECT_FALSE(in.fail());
  EXPECT_TRUE(back.is_valid());
  EXPECT_EQ(back.lumps, -7);
  EXPECT_EQ(back.dir_offset, 99);

  for (const char* magic : {"Wad2", "wad2", "WAD3", "PACK"}) {
    auto other = stream_of(cat({bytes(magic, magic + 4), le32(1), le32(12)}));
    EXPECT_FALSE(read_from<wad2_header>(other).is_valid()) << magic;
  }
  auto cut = stream_of(text_bytes("WAD2\1\0\0\0"));
  read_from<wad2_header>(cut);
  EXPECT_TRUE(cut.fail());
}

TEST(Wad2Direntry, ImageOfAConstructedEntry) {
  // The arguments are name, size, offset and type, but the image starts with the offset. 5480 is
  // 0x1568 and appears twice, in bytes 4 to 7 and 8 to 11; the type is byte 12 (0x44 is 68) and
  // the name fills bytes 16 to 31.
  const wad2_direntry e("abc", 5480, 12, wad2_direntry::lump_miptex);
  const bytes expected = cat({{12, 0, 0, 0}, {0x68, 0x15, 0, 0}, {0x68, 0x15, 0, 0}, {0x44, 0, 0, 0},
                              {'a', 'b', 'c'}, bytes(13, 0)});
  EXPECT_EQ(image_of(e), expected);
  // Filled with 0xEE beforehand, so a byte that encode() leaves unwritten, such as name padding,
  // makes the comparison fail.
  bytes encoded(32, 0xEE);
  e.encode(encoded.data());
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(e.get_type(), wad2_direntry::build_type(wad2_direntry::lump_miptex, 0));

  // 17 characters: the first 16 are kept and there is no terminator.
  const wad2_direntry longer("abcdefghijklmnopq", 1, 2, wad2_direntry::lump_palette);
  const bytes image = image_of(longer);
  EXPECT_EQ(bytes(image.begin() + 16, image.end()), text_bytes("abcdefghijklmnop"));
  EXPECT_EQ(image[12], 0x40);

  // Only the name up to its terminator is taken; letter case is kept.
  const char with_tail[] = "AbC\0tail";
  const wad2_direntry tail(with_tail, 0, 0, wad2_direntry::lump_miptex);
  const bytes tail_image = image_of(tail);
  EXPECT_EQ(bytes(tail_image.begin() + 16, tail_image.end()), cat({text_bytes("AbC"), bytes(13, 0)}));
}

// The type word is bytes 12 to 15: the type, the compression, then two bytes of padding.
// get_type() joins only the first two, as type + 256 * compression.
TEST(Wad2Direntry, TypeWordCompressionAndPadding) {
  wad2_direntry e("abc", 5480, 12, wad2_direntry::lump_miptex);
  const bytes before = image_of(e);

  e.set_type(wad2_direntry::lump_palette, 0);
  bytes after = before;
  after[12] = 64;
  EXPECT_EQ(image_of(e), after) << "only the type byte changes";
  EXPECT_EQ(e.get_type(), 64);

  // The second argument fills the three bytes after the type, lowest first: 0x030201 puts 1 in the
  // compression and 2 and 3 in the padding. get_type() is then 68 + 256 = 324.
  e.set_type(wad2_direntry::lump_miptex, 0x030201);
  const bytes word = image_of(e);
  EXPECT_EQ(bytes(word.begin() + 12, word.begin() + 16), (bytes{0x44, 0x01, 0x02, 0x03}));
  EXPECT_EQ(e.get_type(), 68 + 256 * 1) << "type and compression; padding is no part of it";
  EXPECT_EQ(wad2_direntry::build_type(wad2_direntry::lump_miptex, 1), 68 + 256);

  e.set_type(wad2_direntry::lump_miptex, 0x7F030201);  // only the low 24 bits fit
  bytes high = before;
  // The 0x7F has no byte to go to and is dropped; in particular it must not spill into the type or
  // the name.
  high[13] = 1, high[14] = 2, high[15] = 3;
  EXPECT_EQ(image_of(e), high);

  // Decoded entries: a compressed lump is no miptexture; padding is ignored.
  struct type_case {
    unsigned char type, compression, pad0, pad1;
    bool miptex, palette;
  };
  const std::vector<type_case> cases = {
      {68, 0, 0, 0, true, false}, {68, 0, 5, 6, true, false}, {68, 1, 0, 0, false, false},
      {64, 0, 0, 0, false, true}, {64, 0, 0, 9, false, true}, {64, 2, 0, 0, false, false},
      {67, 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.compression) + " " + std::to_string(c.pad0) +
                 " " + std::to_string(c.pad1));
    // Only the type word differs between the cases; offset, sizes and name stay those of the first
    // entry.
    bytes image = before;
    image[12] = c.type, image[13] = c.compression, image[14] = c.pad0, image[15] = c.pad1;
    const wad2_direntry d = wad2_direntry::decode(image.data());
    // Comparing with build_type(..., 0) asks for the type and for no compression at once: type 68
    // with compression 1 gives 324, which is not 68, so the lump is not taken for a miptexture.
    EXPECT_EQ(d.get_type() == wad2_direntry::build_type(wad2_direntry::lump_miptex, 0), c.miptex);
    EXPECT_EQ(d.get_type() == wad2_direntry::build_type(wad2_direntry::lump_palette, 0), c.palette);
    EXPECT_EQ(image_of(d), image) << "decode and encode are byte for byte";
  }
}

TEST(Wad2Direntry, CleanClearsOnlyAfterTheTerminator) {
  // Names with a NUL inside are built with their length of 16, or they would end early. The cases
  // are junk after the terminator, a full name with no terminator that must stay untouched, and
  // junk in the very last byte only.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("ab\0XYZabcdefghi", 16), std::string("ab") + std::string(14, '\0')},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {std::string("WaLl\0\0\0\0\0\0\0\0\0\0\0\x01", 16), std::string("WaLl") + std::string(12, '\0')},
  };
  for (const auto& [name, cleaned] : cases) {
    SCOPED_TRACE(testing::PrintToString(name));
    bytes image = cat({le32(1), le32(2), le32(2), {68, 0, 0, 0}, text_bytes(name)});
    wad2_direntry d = wad2_direntry::decode(image.data());
    d.clean();
    // Built from all 16 bytes, so the zeros after the terminator are compared too.
    EXPECT_EQ(std::string(d.name, 16), cleaned);
  }
}

// ---- miptex_id -------------------------------------------------------------

using support::make_id;

// An identity is 24 bytes: 16 of name, then width and height. Reading and writing keep the bytes
// after the terminator and a negative size; judging them is left to is_valid().
TEST(MiptexId, ImageAndStaticIdentities) {
  const miptex_id id = make_id(std::string("wall14_5\0junk", 13), 64, -8);
  const bytes image = image_of(id);
  EXPECT_EQ(image, cat({text_bytes(std::string("wall14_5\0junk", 13)), bytes(3, 0), le32(64), le32(-8)}))
      << "the image carries all 16 name bytes";
  auto in = stream_of(image);
  bounded_reader whole(in);
  miptex_id back{};
  EXPECT_TRUE(read_image(back, whole));
  EXPECT_EQ(std::memcmp(back.name, id.name, 16), 0);
  EXPECT_EQ(back.width, 64);
  EXPECT_EQ(back.height, -8);
  // One byte short of the 24, so read_image must answer false.
  auto cut = stream_of(bytes(image.begin(), image.begin() + 23));
  bounded_reader cut_view(cut);
  EXPECT_FALSE(read_image(back, cut_view));

  // The palette's size of 256 by 3 gives its 768 bytes. The bad identity has size 0x0 and is what
  // invalid records show in the tests below.
  EXPECT_EQ(image_of(miptex_id::palette_id), cat({text_bytes("palette"), bytes(9, 0), le32(256), le32(3)}));
  EXPECT_EQ(image_of(miptex_id::bad_id), cat({text_bytes("bad in old BSP"), bytes(2, 0), le32(0), le32(0)}));
}

TEST(MiptexId, PrintedAsQuotedNameAndSize) {
  // The name is printed up to its terminator, or all 16 characters when there is none, and sizes
  // keep their sign. Printing works for invalid identities too, since messages have to name them.
  const std::vector<std::pair<miptex_id, std::string>> cases = {
      {make_id("wall14_5", 64, 64), "\"wall14_5\" (64x64)"},
      {make_id(std::string("sky4\0old", 8), 128, 64), "\"sky4\" (128x64)"},
      {make_id("abcdefghijklmnop", 8, 8), "\"abcdefghijklmnop\" (8x8)"},
      {make_id("*Lava1", -8, 0), "\"*Lava1\" (-8x0)"},
      {miptex_id::bad_id, "\"bad in old BSP\" (0x0)"},
      {miptex_id::palette_id, "\"palette\" (256x3)"},
  };
  for (const auto& [id, text] : cases) {
    std::ostringstream out;
    out << id;
    EXPECT_EQ(out.str(), text);
  }
}

TEST(MiptexId, ValidSizesAreMultiplesOfEightUpTo8192OrThePalette) {
  struct valid_case {
    miptex_id id;
    bool valid;
  };
  // 8200 is a multiple of 8 and fails only by the limit; 12 and 4 fail only by the multiple. A
  // height of 3 passes solely with the name palette and width 256, the name being compared up to
  // its terminator and with its letter case. An empty name is no obstacle.
  const std::vector<valid_case> cases = {
      {make_id("w", 8, 8), true},          {make_id("", 64, 64), true},
      {make_id("w", 8192, 8), true},       {make_id("w", 8, 8192), true},
      {make_id("w", 8192, 8192), true},    {make_id("w", 0, 8), false},
      {make_id("w", 12, 8), false},        {make_id("w", 4, 8), false},
      {make_id("w", 8200, 8), false},      {make_id("w", 8, 8200), false},
      {make_id("w", 8, -8), false},        {make_id("w", -8, 8), false},
      {make_id("w", 16, 12), false},       {make_id("w", 8, 0), false},
      {make_id("palette", 256, 3), true},  {make_id(std::string("palette\0junk", 12), 256, 3), true},
      {make_id("Palette", 256, 3), false}, {make_id("palett", 256, 3), false},
      {make_id("other", 256, 3), false},   {make_id("palette", 256, 4), false},
      {miptex_id::bad_id, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id.is_valid(), c.valid) << c.id;
}

// ---- miptex ----------------------------------------------------------------

constexpr int32 round16(int32 n) { return (n + 15) & ~15; }

// A record whose level l lies at `at[l]` from its first byte; bytes outside
// the levels are 0xEE, and a level placed inside the header (offset < 40) is
// not written, so it reads what lies there.
bytes placed_record(const std::string& name, int32 w, int32 h, std::array<int32, 4> at, std::size_t length = 0,
                    unsigned seed = 7) {
  bytes b;
  build::put_name(b, name, 16);
  build::put32(b, w);
  build::put32(b, h);
  for (int32 o : at) build::put32(b, o);
  // The record ends after the header, the wished length or the furthest level, whichever is last.
  // For 16 by 16 with levels at 140, 67, 48 and 41, level 0 ends last, at 140 + 256 = 396.
  std::size_t end = std::max<std::size_t>(40, length);
  for (int l = 0; l < 4; ++l)
    if (at[l] >= 40) end = std::max<std::size_t>(end, static_cast<std::size_t>(at[l] + build::level_size(w, h, l)));
  b.resize(end, 0xEE);
  // Levels are written in order, so where they overlap the later one's bytes stand. Tests on such
  // records therefore compare with what the file holds, not with the pixel pattern.
  for (int l = 0; l < 4; ++l)
    if (at[l] >= 40)
      for (int32 i = 0; i < build::level_size(w, h, l); ++i)
        b[static_cast<std::size_t>(at[l] + i)] = build::pixel(seed, l, i);
  return b;
}

// What a miptexture record at `start` of `file` holds in memory: its levels
// taken from where the record places them, each at a multiple of 16.
bytes expected_pixels(const bytes& file, std::size_t start) {
  // The size and offsets are taken from the file itself, so this also works for records with gaps,
  // overlaps or levels over the header.
  const int32 w = build::get32(file, start + 16), h = build::get32(file, start + 20);
  bytes memory;
  for (int l = 0; l < 4; ++l) {
    const int32 n = build::level_size(w, h, l);
    // Offsets count from the record's first byte and may be negative. The cast then wraps and the
    // unsigned sum wraps back: start 100 with offset -100 gives 0.
    const std::size_t from = start + static_cast<std::size_t>(build::get32(file, start + 24 + 4 * l));
    memory.insert(memory.end(), file.begin() + static_cast<std::ptrdiff_t>(from),
                  file.begin() + static_cast<std::ptrdiff_t>(from) + n);
    // Zeros up to the next multiple of 16, after the last level too: an 8 by 8 texture has levels
    // of 64, 16, 4 and 1 bytes and takes 64 + 16 + 16 + 16 = 112.
    memory.resize(memory.size() + static_cast<std::size_t>(round16(n) - n), 0);
  }
  return memory;
}

// Returns whatever reached the stream, also when write_bytes reports failure, so a test can check
// that a refused record left nothing behind.
bytes written(const miptex& m, bool* result = nullptr) {
  std::ostringstream out(std::ios::binary);
  const bool ok = m.write_bytes(out);
  if (result != nullptr) *result = ok;
  const std::string s = out.str();
  return bytes(s.begin(), s.end());
}

// Pixels are asked for only when the record is valid; otherwise the answer is empty.
bytes held(const miptex& m) {
  return m.is_valid() ? bytes(m.pixels(), m.pixels() + m.data_size()) : bytes();
}

// What one read of a record did, by the constructor or by probe().
struct outcome {
  bool threw = false;
  std::string message;
  bool valid = false;
  miptex_id id{};
  std::ios::iostate state = std::ios::goodbit;
  // tellg() answers -1 on a failed stream, so this is also the position after a failed read.
  long long position = -1;
};

// The records are read from real files: what a read past the end does
// depends on the stream, and the program reads files.
class MiptexRead : public ::testing::Test {
 protected:
  // Each call writes a new file under a new number, so a file that is still open is not
  // overwritten, and the constructor and probe() each start on a fresh stream over the same bytes.
  std::unique_ptr<input_file> open_at(const bytes& file, long long start) {
    const std::string name = "record" + std::to_string(files_++) + ".bin";
    support::write_file(name, file);
    auto in = std::make_unique<input_file>();
    EXPECT_TRUE(in->open(name.c_str()));
    in->seekg(start);
    return in;
  }

  // What a reader that threw leaves in `o`.
  static void refused(outcome& o, const failure& thrown) {
    const char* message = thrown.what();
    o.threw = true;
    o.message = message;
    o.id = miptex_id::bad_id;
  }
  // `o` with the stream's state and position after the read.
  static outcome ended(outcome o, std::istream& in) {
    // The state is taken first: tellg() can itself set the failbit on a stream whose eofbit is
    // set, which would blur what the read had done.
    o.state = in.rdstate();
    o.position = in.tellg();
    return o;
  }

  outcome construct(const bytes& file, long long start, bool palette, miptex* keep = nullptr) {
    auto in = open_at(file, start);
    outcome o;
    try {
      miptex m(*in, palette);
      o.valid = m.is_valid();
      o.id = m;
      // Reached only when the constructor did not throw; otherwise *keep stays as the caller had
      // it.
      if (keep != nullptr) *keep = m;
    } catch (const failure& thrown) {
      refused(o, thrown);
    }
    return ended(o, *in);
  }

  outcome probe(const bytes& file, long long start, bool palette) {
    auto in = open_at(file, start);
    outcome o;
    try {
      bounded_reader view(*in);
      o.valid = miptex::probe(view, palette, o.id);
      // The constructor leaves the bad identity in an invalid record, so the same is set here and
      // a test can compare the two ids directly.
      if (!o.valid) o.id = miptex_id::bad_id;
    } catch (const failure& thrown) {
      refused(o, thrown);
    }
    return ended(o, *in);
  }

  // For records expected to be readable. A throw is reported as a test failure and an invalid
  // record is returned; the check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  miptex read(const bytes& file, long long start = 0, bool palette = false) {
    miptex m;
    const outcome o = construct(file, start, palette, &m);
    EXPECT_FALSE(o.threw) << o.message;
    return m;
  }

  support::scratch_folder here_;
  int files_ = 0;
};

// sizes are the bare level sizes and starts their places in memory, each a multiple of 16. In a
// written record everything lies 40 bytes further on, behind the header: written_offsets is 40 +
// starts and record is 40 + data_size.
struct layout_case {
  const char* name;
  int32 w, h;
  std::array<int32, 4> sizes, starts;
  int32 data_size;
  std::array<int32, 4> written_offsets;
  std::size_t record;
};

TEST_F(MiptexRead, LevelLayoutsInMemoryAndAsWritten) {
  const std::vector<layout_case> cases = {
      {"w8", 8, 8, {64, 16, 4, 1}, {0, 64, 80, 96}, 112, {40, 104, 120, 136}, 152},
      {"w16", 16, 16, {256, 64, 16, 4}, {0, 256, 320, 336}, 352, {40, 296, 360, 376}, 392},
      {"w64", 64, 64, {4096, 1024, 256, 64}, {0, 4096, 5120, 5376}, 5440, {40, 4136, 5160, 5416}, 5480},
      {"w24x8", 24, 8, {192, 48, 12, 3}, {0, 192, 240, 256}, 272, {40, 232, 280, 296}, 312},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As map compilers write it: levels back to back, no padding.
    const bytes record = build::miptex_record(c.name, c.w, c.h, 5);
    const miptex m = read(record);
    ASSERT_TRUE(m.is_valid());
    EXPECT_FALSE(m.is_palette());
    EXPECT_EQ(static_cast<miptex_id>(m), make_id(c.name, c.w, c.h));
    EXPECT_EQ(m.data_size(), c.data_size);
    const bytes memory = held(m);
    ASSERT_EQ(memory.size(), static_cast<std::size_t>(c.data_size));
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(m.imagesize(l), c.sizes[l]) << "level " << l;
      const int32 end = l < 3 ? c.starts[l + 1] : c.data_size;
      // Runs up to the next level's start, so the padding is checked as well. For w8, level 2 has
      // 4 bytes at 80, and bytes 84 to 95 must be zero.
      for (int32 i = c.starts[l]; i < end; ++i) {
        const int32 k = i - c.starts[l];
        const unsigned char want = k < c.sizes[l] ? build::pixel(5, l, k) : 0;
        ASSERT_EQ(memory[static_cast<std::size_t>(i)], want) << "level " << l << " byte " << k;
      }
    }

    bool ok = false;
    const bytes out = written(m, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(out.size(), c.record);
    // Only name and size are compared with the input. The offsets may change, since writing pads
    // the levels: in w8, level 3 moves from 124 to 136.
    EXPECT_EQ(bytes(out.begin(), out.begin() + 24), bytes(record.begin(), record.begin() + 24));
    for (int l = 0; l < 4; ++l)
      EXPECT_EQ(build::get32(out, 24 + 4 * static_cast<std::size_t>(l)), c.written_offsets[l]) << "level " << l;
    EXPECT_EQ(bytes(out.begin() + 40, out.end()), memory);
    EXPECT_EQ(out, build::normalised_record(c.name, c.w, c.h, 5));

    // What is written reads back as the same texture.
    const miptex again = read(out);
    EXPECT_TRUE(again.same_as(m));
  }
}

// The ways a read can end: a usable record; no record but a stream still good, so reading can go
// on; no record and a failed stream; or an exception.
enum class result { valid, invalid, invalid_failed, throws };

struct read_case {
  const char* what;
  bytes file;
  long long start;
  bool palette;
  result expect;
  // -2 means that the position is not checked. It cannot be -1, which is what a failed stream
  // reports.
  long long position = -2;  // where the stream is left, when it matters
};

// The bytes differ from each other for the lengths used here, so pixels taken from the wrong place
// in the junk are noticed.
bytes junk(std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(0x90 + i);
  return b;
}

std::vector<read_case> read_cases() {
  const bytes w16 = build::miptex_record("wall16", 16, 16);  // levels at 40, 296, 360, 376; 380 bytes
  const bytes header_only = placed_record("outside", 64, 64, {0, 0, 0, 0});
  const bytes w8 = build::miptex_record("w8", 8, 8);
  // Built with zero offsets so that no level is laid out, then level 0 is pointed at 40. Otherwise
  // the helper would make the 64 MiB that the record only claims to have.
  bytes huge = placed_record("huge", 8192, 8192, {0, 0, 0, 0}, 100);
  build::set32(huge, 24, 40);
  bytes bad_size = w8;
  build::set32(bad_size, 16, 12);
  bytes far1 = w8, far3 = w8;
  // Bytes 28 and 36 of a record hold the offsets of levels 1 and 3.
  build::set32(far1, 28, 1 << 30);
  build::set32(far3, 36, 1 << 30);
  // A refused identity leaves the stream after its 24 bytes, a record whose four offsets are all 0
  // after its 40. One offset other than 0 is enough to make the levels count. Running out of data
  // throws in the offsets and in levels 0 to 2, but in the identity, level 3 or the palette it
  // gives an invalid record and a failed stream; a level before the stream's start throws
  // whichever it is.
  return {
      {"levels back to back", w16, 0, false, result::valid},
      {"after 100 bytes of something else", cat({junk(100), w16, junk(10)}), 100, false, result::valid},
      {"levels in reverse order with gaps", placed_record("rev", 16, 16, {140, 67, 48, 41}), 0, false, result::valid},
      {"all levels on the same bytes", placed_record("same", 16, 16, {40, 40, 40, 40}), 0, false, result::valid},
      {"level 0 over the header, the rest not 0", placed_record("low", 8, 8, {0, 0, 0, 40}, 80), 0, false,
       result::valid},
      {"level 0 at the very first byte of the stream",
       cat({junk(100), placed_record("first", 8, 8, {-100, 40, 56, 60})}), 100, false, result::valid},
      // The palette's identity is the palette's alone.
      {"a texture named palette, 256 by 3", build::miptex_record("palette", 256, 3), 0, false, result::invalid, 24},
      {"a texture named palette, 256 by 8", build::miptex_record("palette", 256, 8), 0, false, result::valid},
      {"header only, at the end of the file", header_only, 0, false, result::invalid, 40},
      {"header only, another record after it", cat({header_only, w8}), 0, false, result::invalid, 40},
      {"header only, after 100 bytes", cat({junk(100), header_only, w8}), 100, false, result::invalid, 140},
      {"invalid identity", cat({bad_size, w8}), 0, false, result::invalid, 24},
      {"identity cut short", cut(w16, 20), 0, false, result::invalid_failed},
      {"level offsets cut short", cut(w16, 30), 0, false, result::throws},
      {"level 0 before the stream start", cat({junk(100), placed_record("neg", 8, 8, {-101, 40, 56, 60})}), 100,
       false, result::throws},
      {"level 3 before the stream start", placed_record("neg3", 8, 8, {40, 104, 120, -1}), 0, false,
       result::throws},
      {"cut inside level 0", cut(w16, 40 + 100), 0, false, result::throws},
      {"cut inside level 1", cut(w16, 296 + 10), 0, false, result::throws},
      {"cut inside level 2", cut(w16, 360 + 5), 0, false, result::throws},
      {"cut inside level 3", cut(w16, 376 + 2), 0, false, result::invalid_failed},
      {"level 1 far beyond the end", far1, 0, false, result::throws},
      {"level 3 far beyond the end", far3, 0, false, result::invalid_failed},
      {"8192 by 8192 claimed in 100 bytes", huge, 0, false, result::throws},
      {"palette", cat({junk(5), build::palette(), junk(3)}), 5, true, result::valid, 773},
      {"palette one byte short", cat({junk(5), cut(build::palette(), 767)}), 5, true, result::invalid_failed},
  };
}

// Each case is read by the constructor and checked against the table, then read by probe(), which
// must agree in everything, including the state and position of the stream.
TEST_F(MiptexRead, EveryCaseAndProbeAgrees) {
  for (const read_case& c : read_cases()) {
    SCOPED_TRACE(c.what);
    miptex m;
    const outcome built = construct(c.file, c.start, c.palette, &m);
    EXPECT_EQ(built.threw, c.expect == result::throws) << built.message;
    if (built.threw) {
      EXPECT_EQ(built.message, "Bad offset in miptexture!");
    }
    EXPECT_EQ(built.valid, c.expect == result::valid);
    if (c.expect == result::invalid) {
      EXPECT_EQ(built.state, std::ios::goodbit) << "the stream is not failed";
    }
    if (c.expect == result::invalid_failed) {
      EXPECT_TRUE(built.state & std::ios::failbit) << "the stream is failed";
    }
    if (c.position != -2) {
      EXPECT_EQ(built.position, c.position);
    }
    if (c.expect == result::valid && !c.palette) {
      EXPECT_EQ(held(m), expected_pixels(c.file, static_cast<std::size_t>(c.start)));
      // The name is read straight from the file up to its terminator, which works because the
      // names of the valid textures are shorter than their 16 bytes.
      const auto* name = reinterpret_cast<const char*>(&c.file[static_cast<std::size_t>(c.start)]);
      EXPECT_EQ(static_cast<miptex_id>(m).name_view(), std::string_view(name));
    }
    if (!built.valid && !built.threw) {
      EXPECT_EQ(static_cast<miptex_id>(m), miptex_id::bad_id);
      EXPECT_TRUE(written(m).empty()) << "an invalid record writes nothing";
    }

    // Compared with the constructor's outcome rather than the table, so the two cannot drift apart
    // even where the table leaves the position open.
    const outcome probed = probe(c.file, c.start, c.palette);
    EXPECT_EQ(probed.threw, built.threw);
    EXPECT_EQ(probed.message, built.message);
    EXPECT_EQ(probed.valid, built.valid);
    EXPECT_EQ(probed.id, built.id);
    EXPECT_EQ(probed.state, built.state);
    EXPECT_EQ(probed.position, built.position);
  }
}

// A palette has neither header nor smaller levels, and the file says nothing about it: the
// caller's flag alone makes the reader take 768 bytes as one.
TEST_F(MiptexRead, PaletteIs768BytesReadAndWrittenRaw) {
  const bytes colours = build::palette(9);
  const miptex p = read(cat({junk(3), colours}), 3, true);
  ASSERT_TRUE(p.is_valid());
  EXPECT_TRUE(p.is_palette());
  EXPECT_EQ(static_cast<miptex_id>(p), miptex_id::palette_id);
  EXPECT_EQ(p.data_size(), 768);
  EXPECT_EQ(held(p), colours);
  EXPECT_EQ(written(p), colours) << "no header, exactly the 768 bytes";

  // The copy must keep the palette's own size of 768, with no levels or padding added.
  const miptex copy(p);
  EXPECT_TRUE(copy.is_palette());
  EXPECT_EQ(copy.data_size(), 768);
  EXPECT_EQ(written(copy), colours);
}

TEST_F(MiptexRead, CopiesAreDeepAndInvalidRecordsHoldNothing) {
  const miptex none;
  EXPECT_FALSE(none.is_valid());
  EXPECT_FALSE(none.is_palette());
  std::ostringstream shown;
  shown << static_cast<miptex_id>(none);
  EXPECT_EQ(shown.str(), "\"bad in old BSP\" (0x0)");
  // Starts true, so that the false below can only come from write_bytes.
  bool ok = true;
  EXPECT_TRUE(written(none, &ok).empty());
  EXPECT_FALSE(ok);

  miptex a = read(build::miptex_record("wall", 16, 16, 2));
  const bytes image = written(a);
  ASSERT_TRUE(a.is_valid());

  // same_as() must hold although the pixels lie at another address, and the copy must stay whole
  // after its source is dropped.
  miptex b(a);
  EXPECT_TRUE(b.same_as(a));
  EXPECT_NE(b.pixels(), a.pixels()) << "a copy owns its own pixels";
  a.drop();
  EXPECT_FALSE(a.is_valid());
  EXPECT_EQ(static_cast<miptex_id>(a), miptex_id::bad_id);
  EXPECT_TRUE(written(a).empty());
  a.drop();  // dropping twice is harmless
  EXPECT_EQ(written(b), image) << "the copy outlives its source's data";

  miptex c;
  c = b;
  EXPECT_TRUE(c.same_as(b));
  // Through the reference, source and target are one object: an assignment that let go of the old
  // pixels before copying would lose them.
  const miptex& itself = c;
  c = itself;  // assigning a record to itself keeps it
  EXPECT_EQ(written(c), image);

  miptex d = read(build::miptex_record("other", 8, 8));
  // Assigning an invalid record over a valid one must clear both the pixels and the identity.
  d = none;
  EXPECT_FALSE(d.is_valid());
  EXPECT_EQ(static_cast<miptex_id>(d), miptex_id::bad_id);
  EXPECT_TRUE(written(d).empty());
  const miptex e(none);
  EXPECT_FALSE(e.is_valid());

  // The records moved from are looked at on purpose below: miptex promises that they are left
  // invalid and empty, which a move does not mean for types in general.
  miptex moved(std::move(c));
  EXPECT_EQ(written(moved), image);
  EXPECT_TRUE(written(c).empty()) << "a record moved from holds nothing to write";
  d = std::move(moved);
  EXPECT_EQ(written(d), image);
  EXPECT_FALSE(moved.is_valid());

  // Only the seed differs from the first record, 3 instead of 2. Comparing identities looks at
  // name and size, so these are equal, while same_as() also compares the pixels; telling
  // duplicates apart needs the latter.
  miptex different = read(build::miptex_record("wall", 16, 16, 3));
  EXPECT_FALSE(different.same_as(b)) << "same identity, other pixels";
  EXPECT_TRUE(static_cast<miptex_id>(different) == static_cast<miptex_id>(b));
}

}  // namespace
