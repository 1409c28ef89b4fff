// "-list" end to end: loose levels, WAD2 and PAK archives, palettes, names
// given twice, missing files and files of other kinds, and empty listings.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "index/miptex_index.hpp"
#include "intake_support.hpp"
#include "support.hpp"

namespace {

using build::bytes;
using build::miptex_lump_start;
using support::analyzing;
using support::position_of;
using support::scratch_folder;

// Lower-case digits without a prefix, so 300 gives "12c"; callers write the "0x" themselves.
std::string hex(long long v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

// The expected log is put together from the same records the levels are built from, so every
// position in it is looked up in the built bytes and none is a fixed number. A change to the order
// of the slots or to a record's size therefore needs no change of positions, but it can change the
// counts, which are written out.
TEST(ListCommand, LooseLevels) {
  scratch_folder here;
  const bytes wall = build::miptex_record("wall", 16, 16, 1);
  const bytes floor = build::miptex_record("floor", 32, 16, 2);
  const bytes odd = build::miptex_record("odd", 7, 8, 3);  // 7 is no multiple of 8
  // 16 bytes of name and six numbers make a bare 40-byte header. Width and height are good here,
  // so the zero level offsets alone must get it reported as invalid.
  bytes outside;  // a header whose four level offsets are 0: the pixels live in a WAD
  build::put_name(outside, "outside", 16);
  for (int32 v : {16, 16, 0, 0, 0, 0}) build::put32(outside, v);
  const bytes big = build::miptex_record("Wall", 16, 16, 4);
  const bytes tall = build::miptex_record("wall", 16, 32, 5);
  const bytes wide = build::miptex_record("wall", 32, 16, 6);

  build::bsp a;
  // Ten slots count as 10 miptextures when the level is opened, the two empty ones included, and
  // those two are passed over without a message. Two are invalid (odd and outside), and the second
  // "wall" of 16x16 has other pixels but the same name and size, so it adds nothing. That leaves 5
  // new ones. The wide wall stands before the tall one to show that the listing sorts them and
  // does not keep slot order.
  a.slots = {wall, {}, floor, odd, {}, outside, build::miptex_record("wall", 16, 16, 9), big, wide, tall};
  const bytes a_bytes = a.build();
  build::bsp empty;  // holds nothing valid
  // The one texture is refused, so the level adds nothing and must get no number in the file list,
  // though it was opened without error.
  empty.slots = {odd};
  const bytes empty_bytes = empty.build();
  build::bsp b;
  // The "wall" here is already known from a.bsp, so 1 of the 2 is new.
  b.slots = {wall, build::miptex_record("zinc", 8, 8, 7)};
  const bytes b_bytes = b.build();
  build::bsp newer;
  newer.version = 30;
  newer.slots = {wall};
  bytes no_lump = b.build();  // a miptexture lump of size 0
  // The header is a 4-byte version and then 8 bytes per lump, offset before size. The size of lump
  // 2 is thus at 4 + 16 + 4 = byte 24. The offset stays as it was, so it is the size alone that
  // makes the lump empty.
  build::set32(no_lump, 4 + 8 * 2 + 4, 0);
  support::write_file("a.bsp", a_bytes);
  support::write_file("empty.bsp", empty_bytes);
  support::write_file("b.bsp", b_bytes);
  support::write_file("newer.bsp", newer.build());
  support::write_file("nolump.bsp", no_lump);

  // The message shows a fixed name and 0x0 whatever the record holds, so only the place tells two
  // invalid textures apart. It is given twice in hex: from the start of the file, and from the
  // start of the miptexture lump.
  auto invalid = [](const bytes& level, const bytes& record) {
    const long long at = position_of(level, record);
    return "Invalid miptexture \"bad in old BSP\" (0x0) at 0x" + hex(at) + " (base+0x" +
           hex(at - miptex_lump_start(level)) + ")\n";
  };
  // The listing gives positions in decimal, unlike the messages about invalid textures.
  auto at = [](const bytes& level, const bytes& record) { return std::to_string(position_of(level, record)); };

  const auto r = support::run({"-list", "a.bsp", "empty.bsp", "b.bsp", "newer.bsp", "nolump.bsp"});
  // File numbers are given to files that added a texture: empty.bsp, read between the two, takes
  // none, so b.bsp is #2. In the listing "Wall" comes before "floor" because 'W' (0x57) is below
  // 'f' (0x66), and the three sizes of "wall" go by width first, then height: 16x16, 16x32, 32x16.
  EXPECT_EQ(r.out, support::banner + analyzing(here, "a.bsp") + "Opening BSP file with 10 miptextures.\n" +
                       invalid(a_bytes, odd) + invalid(a_bytes, outside) + "Found 5 new miptextures.\n\n" +
                       analyzing(here, "empty.bsp") + "Opening BSP file with 1 miptexture.\n" +
                       invalid(empty_bytes, odd) + "Found 0 new miptextures.\n\n" + analyzing(here, "b.bsp") +
                       "Opening BSP file with 2 miptextures.\n" + "Found 1 new miptexture.\n\n" +
                       analyzing(here, "newer.bsp") + "Bad BSP file header (possibly not version 29).\n\n" +
                       analyzing(here, "nolump.bsp") + "Opening BSP file with 0 miptextures.\n" +
                       "Found 0 new miptextures.\n\n" + support::not_identified(1) + "Indexed 2 files:\n#1: " + here.full("a.bsp") +
                       "\n#2: " + here.full("b.bsp") + "\n" + "\nFound 6 miptextures in all:\n\n" +
                       "\"Wall\" (16x16) at " + at(a_bytes, big) + " in file #1\n" + "\"floor\" (32x16) at " +
                       at(a_bytes, floor) + " in file #1\n" + "\"wall\" (16x16) at " + at(a_bytes, wall) +
                       " in file #1\n" + "\"wall\" (16x32) at " + at(a_bytes, tall) + " in file #1\n" +
                       "\"wall\" (32x16) at " + at(a_bytes, wide) + " in file #1\n" + "\"zinc\" (8x8) at " +
                       at(b_bytes, build::miptex_record("zinc", 8, 8, 7)) + " in file #2\n");
  EXPECT_EQ(r.status, 1) << "invalid textures are no errors, a named level of another version is";
}

// Type and compression bytes of lump k of a WAD2 built by build::wad2.
void set_lump_bytes(bytes& wad, int k, std::size_t field, unsigned char value) {
  // The header holds the directory's offset at byte 8, and each entry takes 32 bytes. Byte 14 of
  // lump 2 is therefore 64 + 14 = 78 bytes into the directory. The lump must exist, as nothing
  // here checks the range.
  wad[static_cast<std::size_t>(build::get32(wad, 8)) + 32 * static_cast<std::size_t>(k) + field] = value;
}
long long lump_offset(const bytes& wad, int k) {
  // An entry begins with the offset of its lump in the file, which is the position the listing
  // must show for it.
  return build::get32(wad, static_cast<std::size_t>(build::get32(wad, 8)) + 32 * k);
}

// Of the six lumps in t.wad three are listed: brick, padded and the palette. The compressed
// texture, the picture and the broken miptexture are left out without a line in the log, where a
// level would report an invalid texture.
TEST(ListCommand, Wads) {
  scratch_folder here;
  build::wad_lump palette{"palette", build::palette(), 64};
  build::wad_lump picture{"conback", bytes(64, 9), 66};
  build::wad_lump squeezed = build::texture_lump("squeezed", 16, 16, 2);
  squeezed.compression = 1;
  bytes broken;  // a miptexture lump whose width is 0
  build::put_name(broken, "broken", 16);
  // Only the width is bad: height 8 and level offsets of 40, just past the header, are plausible,
  // so a check of the offsets alone would let this lump through.
  for (int32 v : {0, 8, 40, 40, 40, 40}) build::put32(broken, v);
  bytes t = build::wad2({build::texture_lump("brick", 16, 16, 1),
                         squeezed,
                         build::texture_lump("padded", 8, 8, 3),
                         palette,
                         picture,
                         {"broken", broken}});
  // Bytes 14 and 15 follow the type (12) and the compression (13). A reader that took all four as
  // one number would no longer see a miptexture in "padded", and the count of 3 would drop.
  set_lump_bytes(t, 2, 14, 0x12);  // padding bytes are not part of the type
  set_lump_bytes(t, 2, 15, 0x34);
  // "brick" is known from t.wad, while "Brick" is another name because case matters, so 1 is new.
  // It also sorts first in the listing although its file was read last. The upper-case extension
  // of u.WAD must be recognised as well.
  const bytes u = build::wad2({build::texture_lump("brick", 16, 16, 1), build::texture_lump("Brick", 16, 16, 4)});
  support::write_file("t.wad", t);
  support::write_file("u.WAD", u);

  const auto r = support::run({"-list", "t.wad", "u.WAD"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "t.wad") + "Opening WAD2 file with 6 lumps.\n" +
                       "Found 3 new miptextures.\n\n" + analyzing(here, "u.WAD") + "Opening WAD2 file with 2 lumps.\n" +
                       "Found 1 new miptexture.\n\n" + "Indexed 2 files:\n#1: " + here.full("t.wad") +
                       "\n#2: " + here.full("u.WAD") + "\n" + "\nFound 4 miptextures in all:\n\n" +
                       "\"Brick\" (16x16) at " + std::to_string(lump_offset(u, 1)) + " in file #2\n" +
                       "\"brick\" (16x16) at " + std::to_string(lump_offset(t, 0)) + " in file #1\n" +
                       "\"padded\" (8x8) at " + std::to_string(lump_offset(t, 2)) + " in file #1\n" +
                       "\"palette\" (256x3) at " + std::to_string(lump_offset(t, 3)) + " in file #1\n");
  EXPECT_EQ(r.status, 0);
}

// A palette must be exactly 768 bytes, so one of 767 and one of 769 are both refused. The second
// good one has other colours but the same name and size, which makes it known already. The refused
// file named first takes no number, so palette.lmp is #1.
TEST(ListCommand, PaletteFiles) {
  scratch_folder here;
  support::write_file("palette.lmp", build::palette(3));
  support::write_file("Sub/PALETTE.LMP", build::palette(4));
  bytes short_palette = build::palette(5);
  short_palette.pop_back();
  support::write_file("short/palette.lmp", short_palette);
  support::write_file("long/palette.lmp", bytes(769, 1));

  const auto r = support::run({"-list", "short/palette.lmp", "palette.lmp", "Sub/PALETTE.LMP", "long/palette.lmp"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "short/palette.lmp") +
                       "File error: Palette file is not 768 bytes\n\n" + analyzing(here, "palette.lmp") +
                       "Added palette.\n\n\n" + analyzing(here, "Sub/PALETTE.LMP") + "Palette already in index.\n\n\n" +
                       analyzing(here, "long/palette.lmp") + "File error: Palette file is not 768 bytes\n\n" +
                       "Indexed 1 file:\n#1: " + here.full("palette.lmp") + "\n" +
                       "\nFound 1 miptexture in all:\n\n\"palette\" (256x3) at 0 in file #1\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ListCommand, NestedPaksWithLevelsWadsAndPalettes) {
  scratch_folder here;
  build::bsp e1, e2, loose;
  e1.slots = {build::miptex_record("wall", 16, 16, 1)};
  // The same wall as in e1, so only "deep" is new when this level is reached two archives down.
  e2.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("deep", 8, 8, 2)};
  const bytes e1_bytes = e1.build(), e2_bytes = e2.build();
  const bytes wad = build::wad2({build::texture_lump("metal", 32, 32, 3), build::texture_lump("rust", 8, 16, 4)});
  bytes short_palette = build::palette(7);
  short_palette.pop_back();
  const bytes pal_a = build::palette(5), pal_b = build::palette(6);
  // The archives are built from the inside out, since each needs the finished bytes of those it
  // holds. The second palette and the short one share their name with the first: pal_b is reported
  // with 0 new palettes, and the short one, like readme.txt and progs.dat, gets no line at all.
  const bytes deepest = build::pak({{"maps/e2.bsp", e2_bytes}, {"gfx/palette.lmp", pal_b}});
  const bytes inner = build::pak({{"textures.wad", wad}, {"deeper.pak", deepest}, {"gfx/palette.lmp", short_palette}});
  const bytes readme = {'r', 'e', 'a', 'd', ' ', 'm', 'e'};
  const bytes outer = build::pak({{"maps/e1.bsp", e1_bytes},
                                  {"gfx/palette.lmp", pal_a},
                                  {"inner.pak", inner},
                                  {"readme.txt", readme},
                                  {"progs.dat", bytes(100, 0x55)}});
  support::write_file("id1/pak0.pak", outer);
  // It repeats a texture already found inside the PAK, so it is opened, adds nothing and stays out
  // of the file list.
  support::write_file("later.wad", build::wad2({build::texture_lump("metal", 32, 32, 3)}));

  // Nested files lie unpacked inside the outer archive, so searching the outer bytes gives the
  // position from the start of pak0.pak, at whatever depth the member is.
  auto member = [&](const std::string& kind, const std::string& name, const bytes& data) {
    return kind + name + " (" + std::to_string(data.size()) + " bytes) at " + std::to_string(position_of(outer, data)) +
           ".\n";
  };
  auto line = [&](const std::string& id, const bytes& record) {
    return id + " at " + std::to_string(position_of(outer, record)) + " in file #1\n";
  };
  const auto r = support::run({"-list", "id1/pak0.pak", "later.wad", "id1/./pak0.pak"});
  // The wall's record stands in both levels, so its position is worked out from e1.bsp: the start
  // of the level, its miptexture lump, then 8 bytes for the count and the single slot offset.
  // Everything found at any depth belongs to file #1, the PAK itself.
  EXPECT_EQ(r.out,
            support::banner + analyzing(here, "id1/pak0.pak") + "Opening PAK file with 5 files.\n" +
                member("Found BSP file ", "maps/e1.bsp", e1_bytes) + "Opening BSP file with 1 miptexture.\n" +
                "Found 1 new miptexture.\n" + member("Found ", "gfx/palette.lmp", pal_a) + "Found 1 new palette.\n" +
                member("Found rare nested PAK file ", "inner.pak", inner) + "Opening PAK file with 3 files.\n" +
                member("Found WAD2 file ", "textures.wad", wad) + "Opening WAD2 file with 2 lumps.\n" +
                "Found 2 new miptextures.\n" + member("Found rare nested PAK file ", "deeper.pak", deepest) +
                "Opening PAK file with 2 files.\n" + member("Found BSP file ", "maps/e2.bsp", e2_bytes) +
                "Opening BSP file with 2 miptextures.\n" + "Found 1 new miptexture.\n" +
                member("Found ", "gfx/palette.lmp", pal_b) + "Found 0 new palettes.\n\n" +
                analyzing(here, "later.wad") + "Opening WAD2 file with 1 lump.\n" + "Found 0 new miptextures.\n\n" +
                here.full("id1/pak0.pak") + " already visited.\n" + "Skipped 1 source already visited.\n" +
                "Indexed 1 file:\n#1: " + here.full("id1/pak0.pak") + "\n" + "\nFound 5 miptextures in all:\n\n" +
                line("\"deep\" (8x8)", build::miptex_record("deep", 8, 8, 2)) +
                line("\"metal\" (32x32)", build::miptex_record("metal", 32, 32, 3)) + "\"palette\" (256x3) at " +
                std::to_string(position_of(outer, pal_a)) + " in file #1\n" +
                line("\"rust\" (8x16)", build::miptex_record("rust", 8, 16, 4)) + "\"wall\" (16x16) at " +
                std::to_string(position_of(outer, e1_bytes) + miptex_lump_start(e1_bytes) + 8) + " in file #1\n");
  // Neither a source named twice nor a short palette inside an archive is an error, while the same
  // short palette named as a loose file gives status 1.
  EXPECT_EQ(r.status, 0);
}

TEST(ListCommand, NamesTwiceMissingFilesAndOtherKinds) {
  scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1)};
  const bytes a = level.build();
  support::write_file("a.bsp", a);
  support::write_file("notes.txt", {'h', 'i'});
  support::write_file("sub/readme", {'h', 'i'});
  // A folder whose name ends like a level's must be treated as a folder, not opened as a BSP file.
  std::filesystem::create_directory("folder.bsp");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so the program
  // has to turn it down instead of waiting.
  ASSERT_EQ(::mkfifo("pipe.pak", 0600), 0);

  // "timeout" turns a source that blocks the program into a failed test.
  const auto r = support::run({"-list", "a.bsp", "./a.bsp", "sub/../a.bsp", here.full("a.bsp"), "missing.bsp",
                               "notes.txt", "sub/readme", "folder.bsp", "pipe.pak"},
                              "timeout 20");
  // The four spellings of a.bsp lead to one full path, so it is read once and skipped 3 times.
  // Files that cannot be opened get no "analyzing" line. The count of 2 not identified covers
  // notes.txt and sub/readme, not the missing file, the folder or the pipe.
  EXPECT_EQ(r.out, support::banner + analyzing(here, "a.bsp") + "Opening BSP file with 1 miptexture.\n" +
                       "Found 1 new miptexture.\n\n" + here.full("a.bsp") + " already visited.\n" + here.full("a.bsp") +
                       " already visited.\n" + here.full("a.bsp") + " already visited.\n" +
                       "File error: Could not open missing.bsp: No such file or directory.\n\n" +
                       analyzing(here, "notes.txt") +
                       "Can't identify file type for notes.txt\n" + analyzing(here, "sub/readme") +
                       "Can't identify file type for sub/readme\n" +
                       "Folder folder.bsp holds no file to read (.bsp .dst .pak .wad .idx .zip .pk3 palette.lmp).\n\n" +
                       "File error: Could not open pipe.pak: Operation not supported.\n\n" +
                       "Skipped 3 sources already visited.\n" + support::not_identified(2) + "Indexed 1 file:\n#1: " + here.full("a.bsp") + "\n" +
                       "\nFound 1 miptexture in all:\n\n\"wall\" (16x16) at " +
                       std::to_string(miptex_lump_start(a) + 8) + " in file #1\n");
  EXPECT_EQ(r.status, 1);
}

// A file read as nothing leaves the file list, yet the catalogue still
// knows it: named again it is read again, and under a link it is the file
// already visited, whatever was listed in between, in its turn and on the
// workers alike.
TEST(ListCommand, AFileReadAsNothingNamedAgainAndThroughALink) {
  scratch_folder here;
  support::write_file("notes.txt", {'h', 'i'});
  std::filesystem::create_symlink("notes.txt", "link.txt");
  support::write_file("b.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  const std::string notes = analyzing(here, "notes.txt") + "Can't identify file type for notes.txt\n";
  // The text for notes.txt appears twice because its second naming is a fresh read; the link is
  // then reported under the full name of its target.
  const std::string expected = notes + analyzing(here, "b.wad") + "Opening WAD2 file with 1 lump.\n" +
                               "Found 1 new miptexture.\n\n" + notes + here.full("notes.txt") + " already visited.\n";
  for (const unsigned workers : {1u, 2u}) {
    const intake::result r = intake::read_with({"notes.txt", "b.wad", "notes.txt", "link.txt"}, workers, false);
    EXPECT_EQ(r.log, expected) << workers << " workers";
    EXPECT_EQ(r.files, std::vector<std::string>{here.full("b.wad")});
  }
}

TEST(ListCommand, EmptyListings) {
  scratch_folder here;
  build::bsp nothing;  // a level with no textures of its own
  support::write_file("nothing.bsp", nothing.build());
  support::write_file("notes.txt", {'h', 'i'});
  // This ending is the same in all three cases below, so what sets them apart is the log before it
  // and the status.
  const std::string empty = "No files indexed.\n\nNo miptextures found.\n";

  // A source read without error that holds nothing: status 0.
  auto r = support::run({"-list", "nothing.bsp"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "nothing.bsp") + "Opening BSP file with 0 miptextures.\n" +
                       "Found 0 new miptextures.\n\n" + empty);
  EXPECT_EQ(r.status, 0);

  // A named file of no kind is read as nothing: status 1.
  r = support::run({"-list", "notes.txt"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "notes.txt") + "Can't identify file type for notes.txt\n" +
                       support::not_identified(1) + empty);
  EXPECT_EQ(r.status, 1);

  // Every source failed: status 1.
  r = support::run({"-list", "missing.pak", "missing.wad"});
  EXPECT_EQ(r.out, support::banner + "File error: Could not open missing.pak: No such file or directory.\n\n" +
                       "File error: Could not open missing.wad: No such file or directory.\n\n" + empty);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
