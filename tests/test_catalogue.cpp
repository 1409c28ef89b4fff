// The miptexture catalogue: the file list, locations, the readers of BSP,
// PAK, WAD2 and palette.lmp sources, get(), and "-list" end to end.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "index/filelist.hpp"
#include "index/location.hpp"
#include "index/miptex_index.hpp"
#include "index/numbered_view.hpp"
#include "support.hpp"
#include "utility/messages.hpp"

namespace {

using build::bytes;
using support::scratch_folder;

using support::make_id;

miptex from_bytes(const bytes& record, bool palette = false) {
  std::istringstream in(std::string(record.begin(), record.end()));
  return miptex(in, palette);
}

// Where `part` lies in `whole`; the fixtures make every record and member
// unique, so this is the absolute position the catalogue must report.
long long position_of(const bytes& whole, const bytes& part) {
  const auto at = std::search(whole.begin(), whole.end(), part.begin(), part.end());
  EXPECT_NE(at, whole.end()) << "fixture part not found";
  EXPECT_EQ(std::search(at + 1, whole.end(), part.begin(), part.end()), whole.end()) << "fixture part not unique";
  return at - whole.begin();
}

std::string analyzing(const scratch_folder& here, const std::string& name) {
  return "Analyzing file " + here.full(name) + " :\n";
}

std::string hex(long long v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

// The run's own handling of one source: its log, or its "File error: " line.
std::string read_source(miptex_index& index, const std::string& name) {
  std::ostringstream log;
  try {
    index.read_file(name.c_str(), log);
  } catch (const failure& thrown) {
    const char* message = thrown.what();
    log << "File error: " << message << "\n";
  }
  return log.str();
}

// A BSP's miptexture lump starts where directory entry 2 says.
long long miptex_lump_start(const bytes& level) { return build::get32(level, 4 + 8 * 2); }

// ---- file list and locations ---------------------------------------------

TEST(FileList, OneEntryPerFileNumberedByPosition) {
  scratch_folder here;
  std::filesystem::create_directory("sub");
  filelist list;
  int n = -1;
  EXPECT_TRUE(list.add("a.bsp", n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(list.add("a.bsp", n));
  EXPECT_EQ(n, 0);
  // Other names of the same file in the same folder.
  for (const char* other : {"./a.bsp", "sub/../a.bsp"}) {
    n = -1;
    EXPECT_FALSE(list.add(other, n)) << other;
    EXPECT_EQ(n, 0) << other;
  }
  // Case matters in full names: A.BSP is another file here.
  EXPECT_TRUE(list.add("A.BSP", n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(list.add("sub/c.bsp", n));
  EXPECT_EQ(n, 2);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(std::string(list[0]), here.full("a.bsp"));
  EXPECT_EQ(std::string(list[2]), here.full("sub/c.bsp"));

  // scratch(i) closes the gap and the later files move down one number.
  list.scratch(0);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(std::string(list[0]), here.full("A.BSP"));
  EXPECT_FALSE(list.add("sub/c.bsp", n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(list.add("a.bsp", n)) << "a removed file can be added again";
  EXPECT_EQ(n, 2);

  // scratch() takes back the last entry only.
  list.scratch();
  ASSERT_EQ(list.count(), 2);
  EXPECT_TRUE(list.add("a.bsp", n));
  EXPECT_EQ(n, 2);

  // retain keeps the flagged files in order, numbered densely.
  list.retain({false, true, true});
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(std::string(list[0]), here.full("sub/c.bsp"));
  EXPECT_EQ(std::string(list[1]), here.full("a.bsp"));
  EXPECT_FALSE(list.add("a.bsp", n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(list.add("A.BSP", n));
  EXPECT_EQ(n, 2);

  // Past the first allocation step, every file keeps its number.
  const filelist before = list;
  for (int k = 0; k < 40; ++k) {
    EXPECT_TRUE(list.add(("m" + std::to_string(k) + ".bsp").c_str(), n));
    EXPECT_EQ(n, 3 + k);
  }
  for (int k = 0; k < 40; ++k) {
    EXPECT_FALSE(list.add(("./m" + std::to_string(k) + ".bsp").c_str(), n));
    EXPECT_EQ(n, 3 + k);
  }
  EXPECT_EQ(before.count(), 3) << "a copy is independent of the list";

  list.drop();
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.add("sub/c.bsp", n));
  EXPECT_EQ(n, 0);
}

TEST(Location, OrderedByFileThenSignedOffset) {
  EXPECT_TRUE(location(0, 100) < location(0, 200));
  EXPECT_TRUE(location(0, 200) < location(1, 0));
  EXPECT_FALSE(location(1, 0) < location(0, 200));
  EXPECT_FALSE(location(0, 100) < location(0, 100));
  EXPECT_TRUE(location(-1, 0) < location(0, -5));
  EXPECT_TRUE(location(0, -5) < location(0, 0));
  EXPECT_TRUE(location(2, 7) == location(2, 7));
  EXPECT_FALSE(location(2, 7) == location(7, 2));
  EXPECT_TRUE(location() == location(0, 0));

  std::vector<location> v = {{1, 0}, {0, 300}, {-1, 0}, {0, 4}, {1, -2}};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<location>{{-1, 0}, {0, 4}, {0, 300}, {1, -2}, {1, 0}}));
}

// ---- the index in process ------------------------------------------------

TEST(Catalogue, TheNumberedViewDropsUnusedFilesAndRenumbersTheRest) {
  scratch_folder here;
  build::bsp a, empty, c;
  a.slots = {build::miptex_record("wall", 16, 16, 1)};
  empty.slots = {build::miptex_record("odd", 7, 8, 2)};  // invalid: nothing recorded
  c.slots = {build::miptex_record("wall", 16, 16, 3), build::miptex_record("zinc", 8, 8, 4)};
  const bytes c_bytes = c.build();
  support::write_file("a.bsp", a.build());
  support::write_file("empty.bsp", empty.build());
  support::write_file("c.bsp", c_bytes);
  support::write_file("notes.txt", {'h', 'i'});

  miptex_index index;
  for (const char* name : {"a.bsp", "notes.txt", "empty.bsp", "c.bsp"}) read_source(index, name);
  // The unknown file left the list again at once; empty.bsp stays in the catalogue.
  ASSERT_EQ(index.files().count(), 3);
  const location zinc_before = index.entries().at(make_id("zinc", 8, 8));
  EXPECT_EQ(zinc_before.file, 2);
  EXPECT_EQ(zinc_before.offset, position_of(c_bytes, build::miptex_record("zinc", 8, 8, 4)));
  const location wall = index.entries().at(make_id("wall", 16, 16));
  EXPECT_EQ(wall.file, 0) << "the first occurrence wins";

  // The view numbers the used files afresh; the catalogue stays as it is.
  const numbered_view view(index);
  ASSERT_EQ(view.files().count(), 2);
  EXPECT_EQ(std::string(view.files()[0]), here.full("a.bsp"));
  EXPECT_EQ(std::string(view.files()[1]), here.full("c.bsp"));
  EXPECT_EQ(view.numbered(index.entries().at(make_id("zinc", 8, 8))), location(1, zinc_before.offset));
  EXPECT_EQ(view.numbered(index.entries().at(make_id("wall", 16, 16))), wall);
  EXPECT_EQ(index.files().count(), 3);
  EXPECT_EQ(index.entries().at(make_id("zinc", 8, 8)), zinc_before);

  // Nothing changes when every file is used.
  miptex_index used;
  read_source(used, "a.bsp");
  read_source(used, "c.bsp");
  const numbered_view same(used);
  EXPECT_EQ(same.files().count(), 2);
  EXPECT_EQ(same.numbered(used.entries().at(make_id("zinc", 8, 8))), location(1, zinc_before.offset));

  // An index with no entries drops every file.
  miptex_index nothing;
  read_source(nothing, "empty.bsp");
  read_source(nothing, "notes.txt");
  EXPECT_EQ(nothing.files().count(), 1);
  EXPECT_EQ(numbered_view(nothing).files().count(), 0);
}

TEST(Catalogue, GetRereadsTheRecordedTexture) {
  scratch_folder here;
  const bytes wall = build::miptex_record("wall", 16, 16, 1);
  const bytes floor = build::miptex_record("floor", 32, 16, 2);
  build::bsp level;
  level.slots = {wall, floor};
  support::write_file("a.bsp", level.build());
  build::bsp other;
  other.slots = {build::miptex_record("sky", 8, 8, 5)};
  support::write_file("b.bsp", other.build());

  miptex_index index;
  read_source(index, "a.bsp");
  read_source(index, "b.bsp");
  miptex got;
  ASSERT_TRUE(index.get(make_id("wall", 16, 16), got));
  EXPECT_TRUE(got.same_as(from_bytes(wall)));
  ASSERT_TRUE(index.get(make_id("floor", 32, 16), got));
  EXPECT_TRUE(got.same_as(from_bytes(floor)));

  // Not recorded (another size of a recorded name): false, the target untouched.
  miptex kept = got;
  const outcome missing = index.get(make_id("floor", 16, 32), kept);
  ASSERT_FALSE(missing);
  EXPECT_STREQ(missing.reason().what(), "Miptexture is not in the index.");
  EXPECT_TRUE(kept.same_as(got));
  EXPECT_FALSE(index.get(miptex_id::palette_id, kept));
  EXPECT_TRUE(kept.same_as(got));

  // The file changed since it was indexed: another identity lies at the
  // recorded place of "wall", while "floor" is still where it was.  Cached
  // files are checked again once each time a conversion moves on to the
  // next file.
  level.slots = {build::miptex_record("wal2", 16, 16, 1), floor};
  support::write_file("a.bsp", level.build());
  index.recheck_cached_files();
  const outcome changed = index.get(make_id("wall", 16, 16), kept);
  ASSERT_FALSE(changed);
  EXPECT_STREQ(changed.reason().what(), "Another miptexture lies where the index says.");
  EXPECT_TRUE(kept.same_as(got));
  EXPECT_TRUE(index.get(make_id("floor", 32, 16), got));
  EXPECT_TRUE(index.get(make_id("sky", 8, 8), got));

  // The file was deleted: false, also right after reading from it.
  ASSERT_TRUE(index.get(make_id("floor", 32, 16), got));
  std::filesystem::remove("a.bsp");
  index.recheck_cached_files();
  EXPECT_FALSE(index.get(make_id("floor", 32, 16), kept));
  EXPECT_TRUE(index.get(make_id("sky", 8, 8), got));
  EXPECT_FALSE(index.get(make_id("floor", 32, 16), kept));
  std::filesystem::remove("b.bsp");
  index.recheck_cached_files();
  EXPECT_FALSE(index.get(make_id("sky", 8, 8), kept));
}

// ---- "-list" end to end --------------------------------------------------

TEST(ListCommand, LooseLevels) {
  scratch_folder here;
  const bytes wall = build::miptex_record("wall", 16, 16, 1);
  const bytes floor = build::miptex_record("floor", 32, 16, 2);
  const bytes odd = build::miptex_record("odd", 7, 8, 3);  // 7 is no multiple of 8
  bytes outside;  // a header whose four level offsets are 0: the pixels live in a WAD
  build::put_name(outside, "outside", 16);
  for (int32 v : {16, 16, 0, 0, 0, 0}) build::put32(outside, v);
  const bytes big = build::miptex_record("Wall", 16, 16, 4);
  const bytes tall = build::miptex_record("wall", 16, 32, 5);
  const bytes wide = build::miptex_record("wall", 32, 16, 6);

  build::bsp a;
  a.slots = {wall, {}, floor, odd, {}, outside, build::miptex_record("wall", 16, 16, 9), big, wide, tall};
  const bytes a_bytes = a.build();
  build::bsp empty;  // holds nothing valid
  empty.slots = {odd};
  const bytes empty_bytes = empty.build();
  build::bsp b;
  b.slots = {wall, build::miptex_record("zinc", 8, 8, 7)};
  const bytes b_bytes = b.build();
  build::bsp newer;
  newer.version = 30;
  newer.slots = {wall};
  bytes no_lump = b.build();  // a miptexture lump of size 0
  build::set32(no_lump, 4 + 8 * 2 + 4, 0);
  support::write_file("a.bsp", a_bytes);
  support::write_file("empty.bsp", empty_bytes);
  support::write_file("b.bsp", b_bytes);
  support::write_file("newer.bsp", newer.build());
  support::write_file("nolump.bsp", no_lump);

  auto invalid = [](const bytes& level, const bytes& record) {
    const long long at = position_of(level, record);
    return "Invalid miptexture \"bad in old BSP\" (0x0) at 0x" + hex(at) + " (base+0x" +
           hex(at - miptex_lump_start(level)) + ")\n";
  };
  auto at = [](const bytes& level, const bytes& record) { return std::to_string(position_of(level, record)); };

  const auto r = support::run({"-list", "a.bsp", "empty.bsp", "b.bsp", "newer.bsp", "nolump.bsp"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "a.bsp") + "Opening BSP file with 10 miptextures.\n" +
                       invalid(a_bytes, odd) + invalid(a_bytes, outside) + "Found 5 new miptextures.\n\n" +
                       analyzing(here, "empty.bsp") + "Opening BSP file with 1 miptexture.\n" +
                       invalid(empty_bytes, odd) + "Found 0 new miptextures.\n\n" + analyzing(here, "b.bsp") +
                       "Opening BSP file with 2 miptextures.\n" + "Found 1 new miptexture.\n\n" +
                       analyzing(here, "newer.bsp") + "Bad BSP file header (possibly not version 29).\n\n" +
                       analyzing(here, "nolump.bsp") + "Opening BSP file with 0 miptextures.\n" +
                       "Found 0 new miptextures.\n\n" + "Indexed 2 files:\n#1: " + here.full("a.bsp") +
                       "\n#2: " + here.full("b.bsp") + "\n" + "\nFound 6 miptextures in all:\n\n" +
                       "\"Wall\" (16x16) at " + at(a_bytes, big) + " in file #1\n" + "\"floor\" (32x16) at " +
                       at(a_bytes, floor) + " in file #1\n" + "\"wall\" (16x16) at " + at(a_bytes, wall) +
                       " in file #1\n" + "\"wall\" (16x32) at " + at(a_bytes, tall) + " in file #1\n" +
                       "\"wall\" (32x16) at " + at(a_bytes, wide) + " in file #1\n" + "\"zinc\" (8x8) at " +
                       at(b_bytes, build::miptex_record("zinc", 8, 8, 7)) + " in file #2\n");
  EXPECT_EQ(r.status, 0) << "invalid textures and headers are no errors";
}

// Type and compression bytes of lump k of a WAD2 built by build::wad2.
void set_lump_bytes(bytes& wad, int k, std::size_t field, unsigned char value) {
  wad[static_cast<std::size_t>(build::get32(wad, 8)) + 32 * static_cast<std::size_t>(k) + field] = value;
}
long long lump_offset(const bytes& wad, int k) {
  return build::get32(wad, static_cast<std::size_t>(build::get32(wad, 8)) + 32 * k);
}

TEST(ListCommand, Wads) {
  scratch_folder here;
  build::wad_lump palette{"palette", build::palette(), 64};
  build::wad_lump picture{"conback", bytes(64, 9), 66};
  build::wad_lump squeezed = build::texture_lump("squeezed", 16, 16, 2);
  squeezed.compression = 1;
  bytes broken;  // a miptexture lump whose width is 0
  build::put_name(broken, "broken", 16);
  for (int32 v : {0, 8, 40, 40, 40, 40}) build::put32(broken, v);
  bytes t = build::wad2({build::texture_lump("brick", 16, 16, 1),
                         squeezed,
                         build::texture_lump("padded", 8, 8, 3),
                         palette,
                         picture,
                         {"broken", broken}});
  set_lump_bytes(t, 2, 14, 0x12);  // padding bytes are not part of the type
  set_lump_bytes(t, 2, 15, 0x34);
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
                       "File error: Palette file is not 768 bytes\n" + analyzing(here, "palette.lmp") +
                       "Added palette.\n\n\n" + analyzing(here, "Sub/PALETTE.LMP") + "Palette already in index.\n\n\n" +
                       analyzing(here, "long/palette.lmp") + "File error: Palette file is not 768 bytes\n" +
                       "Indexed 1 file:\n#1: " + here.full("palette.lmp") + "\n" +
                       "\nFound 1 miptexture in all:\n\n\"palette\" (256x3) at 0 in file #1\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ListCommand, NestedPaksWithLevelsWadsAndPalettes) {
  scratch_folder here;
  build::bsp e1, e2, loose;
  e1.slots = {build::miptex_record("wall", 16, 16, 1)};
  e2.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("deep", 8, 8, 2)};
  const bytes e1_bytes = e1.build(), e2_bytes = e2.build();
  const bytes wad = build::wad2({build::texture_lump("metal", 32, 32, 3), build::texture_lump("rust", 8, 16, 4)});
  bytes short_palette = build::palette(7);
  short_palette.pop_back();
  const bytes pal_a = build::palette(5), pal_b = build::palette(6);
  const bytes deepest = build::pak({{"maps/e2.bsp", e2_bytes}, {"gfx/palette.lmp", pal_b}});
  const bytes inner = build::pak({{"textures.wad", wad}, {"deeper.pak", deepest}, {"gfx/palette.lmp", short_palette}});
  const bytes readme = {'r', 'e', 'a', 'd', ' ', 'm', 'e'};
  const bytes outer = build::pak({{"maps/e1.bsp", e1_bytes},
                                  {"gfx/palette.lmp", pal_a},
                                  {"inner.pak", inner},
                                  {"readme.txt", readme},
                                  {"progs.dat", bytes(100, 0x55)}});
  support::write_file("id1/pak0.pak", outer);
  support::write_file("later.wad", build::wad2({build::texture_lump("metal", 32, 32, 3)}));

  auto member = [&](const std::string& kind, const std::string& name, const bytes& data) {
    return kind + name + " (" + std::to_string(data.size()) + " bytes) at " + std::to_string(position_of(outer, data)) +
           ".\n";
  };
  auto line = [&](const std::string& id, const bytes& record) {
    return id + " at " + std::to_string(position_of(outer, record)) + " in file #1\n";
  };
  const auto r = support::run({"-list", "id1/pak0.pak", "later.wad", "id1/./pak0.pak"});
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
                here.full("id1/pak0.pak") + " already visited.\n" +
                "Indexed 1 file:\n#1: " + here.full("id1/pak0.pak") + "\n" + "\nFound 5 miptextures in all:\n\n" +
                line("\"deep\" (8x8)", build::miptex_record("deep", 8, 8, 2)) +
                line("\"metal\" (32x32)", build::miptex_record("metal", 32, 32, 3)) + "\"palette\" (256x3) at " +
                std::to_string(position_of(outer, pal_a)) + " in file #1\n" +
                line("\"rust\" (8x16)", build::miptex_record("rust", 8, 16, 4)) + "\"wall\" (16x16) at " +
                std::to_string(position_of(outer, e1_bytes) + miptex_lump_start(e1_bytes) + 8) + " in file #1\n");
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
  std::filesystem::create_directory("folder.bsp");
  ASSERT_EQ(::mkfifo("pipe.pak", 0600), 0);

  // "timeout" turns a source that blocks the program into a failed test.
  const auto r = support::run({"-list", "a.bsp", "./a.bsp", "sub/../a.bsp", here.full("a.bsp"), "missing.bsp",
                               "notes.txt", "sub/readme", "folder.bsp", "pipe.pak"},
                              "timeout 20");
  EXPECT_EQ(r.out, support::banner + analyzing(here, "a.bsp") + "Opening BSP file with 1 miptexture.\n" +
                       "Found 1 new miptexture.\n\n" + here.full("a.bsp") + " already visited.\n" + here.full("a.bsp") +
                       " already visited.\n" + here.full("a.bsp") + " already visited.\n" +
                       "File error: Could not open\n" + analyzing(here, "notes.txt") +
                       "Can't identify file type for notes.txt\n" + analyzing(here, "sub/readme") +
                       "Can't identify file type for sub/readme\n" +
                       "Folder folder.bsp holds no file to read (.bsp .pak .wad .idx palette.lmp).\n\n" +
                       "File error: Could not open\n" + "Indexed 1 file:\n#1: " + here.full("a.bsp") + "\n" +
                       "\nFound 1 miptexture in all:\n\n\"wall\" (16x16) at " +
                       std::to_string(miptex_lump_start(a) + 8) + " in file #1\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ListCommand, EmptyListings) {
  scratch_folder here;
  build::bsp nothing;  // a level with no textures of its own
  support::write_file("nothing.bsp", nothing.build());
  support::write_file("notes.txt", {'h', 'i'});
  const std::string empty = "No files indexed.\n\nNo miptextures found.\n";

  // Sources read without error that hold nothing: status 0.
  auto r = support::run({"-list", "nothing.bsp", "notes.txt"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "nothing.bsp") + "Opening BSP file with 0 miptextures.\n" +
                       "Found 0 new miptextures.\n\n" + analyzing(here, "notes.txt") +
                       "Can't identify file type for notes.txt\n" + empty);
  EXPECT_EQ(r.status, 0);

  // Every source failed: status 1.
  r = support::run({"-list", "missing.pak", "missing.wad"});
  EXPECT_EQ(r.out, support::banner + "File error: Could not open\nFile error: Could not open\n" + empty);
  EXPECT_EQ(r.status, 1);
}

// ---- damaged sources --------------------------------------------------

bytes cut(const bytes& whole, long long length) { return bytes(whole.begin(), whole.begin() + length); }

// Cut points: every boundary and the bytes around it, within the file.
std::vector<long long> near(const std::vector<long long>& boundaries, long long size) {
  std::vector<long long> points;
  for (long long b : boundaries)
    for (long long c = b - 2; c <= b + 2; ++c)
      if (c >= 0 && c < size) points.push_back(c);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

std::string plural(long long n, const std::string& one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }
std::string error(const std::string& message) { return "File error: " + message + "\n"; }
const std::string dir_bsp = "Failed to read BSP miptexture directory.\n";
const std::string dir_pak = "Failed to read PAK directory.\n";
const std::string dir_wad = "Failed to read WAD2 directory.\n";
const std::string bad_bsp = "Bad BSP file header (possibly not version 29).\n";

// A miptexture record of `w` x `h` cut `kept` bytes after its start: the
// identity cut is no texture (the stream has failed), offsets or levels 0
// to 2 cut cannot be reached, level 3 cut is no texture again.
std::string record_cut(long long kept, int w, int h, const std::string& unreadable) {
  if (kept < 24) return unreadable;
  if (kept < 40 + w * h + w * h / 4 + w * h / 16) return "Bad offset in miptexture!";
  return unreadable;
}

struct damaged {
  std::string name;
  bytes data;
  std::string log;  // what follows "Analyzing file ... :\n"
};

void add_bsp_cuts(std::vector<damaged>& cases) {
  build::bsp level;
  level.slots = {build::miptex_record("cut_a", 16, 16, 11), build::miptex_record("cut_b", 8, 8, 12)};
  const bytes whole = level.build();
  const long long lump = miptex_lump_start(whole);
  const long long s0 = lump + 4 + 8, s1 = s0 + 380, e1 = s1 + 125;
  std::vector<long long> boundaries = {0, 4, 124, lump, lump + 4, e1, static_cast<long long>(whole.size())};
  for (long long s : {s0, s1})
    for (long long off : {0, 24, 40}) boundaries.push_back(s + off);
  for (long long off : {256, 256 + 64, 256 + 64 + 16}) boundaries.push_back(s0 + 40 + off);
  for (long long off : {64, 64 + 16, 64 + 16 + 4}) boundaries.push_back(s1 + 40 + off);
  const std::string open2 = "Opening BSP file with 2 miptextures.\n";
  for (long long c : near(boundaries, static_cast<long long>(whole.size()))) {
    std::string log;
    if (c == 0)
      log = bad_bsp + "\n";
    else if (c < 124)
      log = error("BSP file header is cut short.");
    else if (c < lump + 4)  // the count itself is cut: what was read of it
      log = "Opening BSP file with " + plural(c > lump ? 2 : 0, "miptexture") + ".\n" + error(dir_bsp);
    else if (c < s0)
      log = open2 + error(dir_bsp);
    else if (c < s1)
      log = open2 + error(record_cut(c - s0, 16, 16, "Could not read miptexture."));
    else if (c < e1)
      log = open2 + error(record_cut(c - s1, 8, 8, "Could not read miptexture."));
    else
      log = open2 + "Found 2 new miptextures.\n\n";
    cases.push_back({"bsp_cut_" + std::to_string(c) + ".bsp", cut(whole, c), log});
  }
}

void add_wad_cuts(std::vector<damaged>& cases) {
  // As written by tools: the directory last, so any cut loses it.
  const bytes usual = build::wad2({build::texture_lump("wad_a", 16, 16, 21), {"palette", build::palette(22), 64}});
  for (long long c : near({0, 4, 12, 12 + 380, 12 + 380 + 768}, static_cast<long long>(usual.size()))) {
    std::string log;
    if (c < 4)
      log = "Invalid WAD2 file header.\n\n";
    else if (c < 12)
      log = error("WAD2 file header is cut short.");
    else
      log = "Opening WAD2 file with 2 lumps.\n" + error(dir_wad);
    cases.push_back({"wad_cut_" + std::to_string(c) + ".wad", cut(usual, c), log});
  }
  // The directory first: the lumps before the cut are read.
  const bytes first = build::wad2({build::texture_lump("wad_b", 16, 16, 23), build::texture_lump("wad_c", 8, 8, 24),
                                   {"palette", build::palette(25), 64}},
                                  build::directory_at::start);
  const long long l0 = 12 + 3 * 32, l1 = l0 + 380, l2 = l1 + 125, end = l2 + 768;
  std::vector<long long> boundaries = {0, 4, 12, l0, l1, l2, end};
  for (long long off : {24, 40, 40 + 256, 40 + 256 + 64, 40 + 256 + 64 + 16}) boundaries.push_back(l0 + off);
  for (long long off : {24, 40, 40 + 64, 40 + 64 + 16, 40 + 64 + 16 + 4}) boundaries.push_back(l1 + off);
  const std::string open3 = "Opening WAD2 file with 3 lumps.\n";
  const std::string lump_cut = "Could not read WAD2 lump.";
  for (long long c : near(boundaries, end)) {
    std::string log;
    if (c < 4)
      log = "Invalid WAD2 file header.\n\n";
    else if (c < 12)
      log = error("WAD2 file header is cut short.");
    else if (c < l0)
      log = open3 + error(dir_wad);
    else if (c < l1)
      log = open3 + error(record_cut(c - l0, 16, 16, lump_cut));
    else if (c < l2)
      log = open3 + error(record_cut(c - l1, 8, 8, lump_cut));
    else
      log = open3 + error(lump_cut);
    cases.push_back({"wadfirst_cut_" + std::to_string(c) + ".wad", cut(first, c), log});
  }
}

void add_pak_cuts(std::vector<damaged>& cases) {
  const bytes usual = build::pak({{"a.bsp", bytes(200, 1)}});
  for (long long c : near({0, 4, 12, 212}, static_cast<long long>(usual.size()))) {
    std::string log;
    if (c < 4)
      log = "Invalid PAK file header.\n\n";
    else if (c < 12)
      log = error("PAK file header is cut short.");
    else
      log = "Opening PAK file with 1 file.\n" + error(dir_pak);
    cases.push_back({"pak_cut_" + std::to_string(c) + ".pak", cut(usual, c), log});
  }

  build::bsp level;
  level.slots = {build::miptex_record("pak_a", 8, 8, 31)};
  const bytes bsp = level.build();
  const bytes wad = build::wad2({build::texture_lump("pak_b", 8, 8, 32)});
  const bytes palette = build::palette(33);
  const bytes first = build::pak({{"maps/m.bsp", bsp}, {"t.wad", wad}, {"gfx/palette.lmp", palette}}, build::directory_at::start);
  const long long m0 = 12 + 3 * 64, m1 = m0 + static_cast<long long>(bsp.size()),
                  m2 = m1 + static_cast<long long>(wad.size()), end = m2 + 768;
  const long long lump = m0 + miptex_lump_start(bsp), record = lump + 8;
  const std::vector<long long> boundaries = {
      0,           4,           12,           m0, m0 + 4, m0 + 124, lump,          lump + 4, record,
      record + 24, record + 40, record + 125, m1, m1 + 4, m1 + 12,  m1 + 12 + 125, m2,       end};
  const std::string open3 = "Opening PAK file with 3 files.\n";
  const std::string found_bsp =
      "Found BSP file maps/m.bsp (" + std::to_string(bsp.size()) + " bytes) at " + std::to_string(m0) + ".\n";
  const std::string found_wad =
      "Found WAD2 file t.wad (" + std::to_string(wad.size()) + " bytes) at " + std::to_string(m1) + ".\n";
  const std::string found_pal = "Found gfx/palette.lmp (768 bytes) at " + std::to_string(m2) + ".\n";
  const std::string bsp_read = "Opening BSP file with 1 miptexture.\nFound 1 new miptexture.\n";
  const std::string member_cut = "Could not read PAK member.";
  for (long long c : near(boundaries, end)) {
    std::string log;
    if (c < 4)
      log = "Invalid PAK file header.\n\n";
    else if (c < 12)
      log = error("PAK file header is cut short.");
    else if (c < m0)
      log = open3 + error(dir_pak);
    else if (c == m0)  // nothing of the level is there
      log = open3 + found_bsp + bad_bsp + error(member_cut);
    else if (c < m0 + 124)
      log = open3 + found_bsp + error("BSP file header is cut short.");
    else if (c < lump + 4)
      log = open3 + found_bsp + "Opening BSP file with " + plural(c > lump ? 1 : 0, "miptexture") + ".\n" +
            error(dir_bsp);
    else if (c < record)
      log = open3 + found_bsp + "Opening BSP file with 1 miptexture.\n" + error(dir_bsp);
    else if (c < record + 125)
      log = open3 + found_bsp + "Opening BSP file with 1 miptexture.\n" +
            error(record_cut(c - record, 8, 8, "Could not read miptexture."));
    else if (c < m1)  // the rest of the level is not read
      log = open3 + found_bsp + bsp_read + found_wad + "Invalid WAD2 file header.\n" + error(member_cut);
    else if (c < m1 + 4)
      log = open3 + found_bsp + bsp_read + found_wad + "Invalid WAD2 file header.\n" + error(member_cut);
    else if (c < m1 + 12)
      log = open3 + found_bsp + bsp_read + found_wad + error("WAD2 file header is cut short.");
    else if (c < m2)
      log = open3 + found_bsp + bsp_read + found_wad + "Opening WAD2 file with 1 lump.\n" + error(dir_wad);
    else
      log = open3 + found_bsp + bsp_read + found_wad + "Opening WAD2 file with 1 lump.\n" +
            "Found 1 new miptexture.\n" + found_pal + error(member_cut);
    cases.push_back({"pakfirst_cut_" + std::to_string(c) + ".pak", cut(first, c), log});
  }
}

// A PAK nested `levels` deep (counting the outermost), a level in the
// innermost; and what reading it down to `readable` levels prints.
bytes nested_paks(int levels, const bytes& level) {
  bytes inner = build::pak({{"maps/deep.bsp", level}});
  for (int k = 1; k < levels; ++k) inner = build::pak({{"n.pak", inner}});
  return inner;
}
std::string nested_log(int levels, const bytes& whole, const bytes& level) {
  std::string log;
  long long size = static_cast<long long>(whole.size());
  for (int k = 0; k < levels - 1 && k < miptex_index::max_pak_depth; ++k) {
    size -= 12 + 64;
    log += "Opening PAK file with 1 file.\nFound rare nested PAK file n.pak (" + std::to_string(size) + " bytes) at " +
           std::to_string(12 * (k + 1)) + ".\n";
  }
  if (levels > miptex_index::max_pak_depth) return log + error("PAK files are nested too deeply.");
  return log + "Opening PAK file with 1 file.\nFound BSP file maps/deep.bsp (" + std::to_string(level.size()) +
         " bytes) at " + std::to_string(12 * levels) + ".\nOpening BSP file with 1 miptexture.\n" +
         "Found 1 new miptexture.\n\n";
}

std::vector<damaged> damaged_cases() {
  std::vector<damaged> cases;
  add_bsp_cuts(cases);
  add_wad_cuts(cases);
  add_pak_cuts(cases);

  build::bsp one;
  one.slots = {build::miptex_record("one", 8, 8, 41)};
  const bytes level = one.build();
  const long long lump = miptex_lump_start(level);
  const long long size = static_cast<long long>(level.size());
  auto bsp_with = [&](std::size_t at, int32 value) {
    bytes b = level;
    build::set32(b, at, value);
    return b;
  };
  const std::size_t count_at = static_cast<std::size_t>(lump), slot_at = count_at + 4, record_at = slot_at + 4;
  const std::string open1 = "Opening BSP file with 1 miptexture.\n";

  bytes quake2 = level;
  std::memcpy(quake2.data(), "IBSP", 4);
  cases.push_back({"version30.bsp", bsp_with(0, 30), bad_bsp + "\n"});
  cases.push_back({"quake2.bsp", quake2, bad_bsp + "\n"});
  cases.push_back({"count_negative.bsp", bsp_with(count_at, -1),
                   "Opening BSP file with -1 miptextures.\n" + error("Negative miptexture count in BSP file.")});
  cases.push_back({"count_huge.bsp", bsp_with(count_at, 0x7fffffff),
                   "Opening BSP file with 2147483647 miptextures.\n" + error(dir_bsp)});
  const int32 beyond = static_cast<int32>((size - lump - 4) / 4 + 1);  // one slot more than the file holds
  cases.push_back({"count_beyond.bsp", bsp_with(count_at, beyond),
                   "Opening BSP file with " + plural(beyond, "miptexture") + ".\n" + error(dir_bsp)});
  cases.push_back(
      {"lump_before_start.bsp", bsp_with(20, -1000), error("Bad offset of the miptexture lump in BSP file.")});
  cases.push_back({"lump_past_end.bsp", bsp_with(20, static_cast<int32>(size + 10)),
                   "Opening BSP file with 0 miptextures.\n" + error(dir_bsp)});
  cases.push_back({"slot_before_start.bsp", bsp_with(slot_at, static_cast<int32>(-lump - 1)),
                   open1 + error("Bad offset in BSP file.")});
  cases.push_back(
      {"slot_past_end.bsp", bsp_with(slot_at, static_cast<int32>(size)), open1 + error("Could not read miptexture.")});
  cases.push_back(
      {"level_before_start.bsp", bsp_with(record_at + 24, -1000), open1 + error("Bad offset in miptexture!")});
  cases.push_back({"level0_past_end.bsp", bsp_with(record_at + 24, static_cast<int32>(size)),
                   open1 + error("Bad offset in miptexture!")});
  cases.push_back({"level3_past_end.bsp", bsp_with(record_at + 36, static_cast<int32>(size)),
                   open1 + error("Could not read miptexture.")});

  const bytes pak = build::pak({{"maps/one.bsp", level}});
  auto pak_with = [&](std::size_t at, int32 value) {
    bytes b = pak;
    build::set32(b, at, value);
    return b;
  };
  const std::size_t entry = pak.size() - 64;
  const std::string found_one = "Found BSP file maps/one.bsp (" + std::to_string(size) + " bytes) at ";
  bytes wrong_magic = pak;
  wrong_magic[3] = 'X';
  cases.push_back({"magic.pak", wrong_magic, "Invalid PAK file header.\n\n"});
  cases.push_back({"dirsize_negative.pak", pak_with(8, -64),
                   "Opening PAK file with -1 files.\n" + error("Negative directory size in PAK file.")});
  cases.push_back({"dirsize_minus_one.pak", pak_with(8, -1),
                   "Opening PAK file with 0 files.\n" + error("Negative directory size in PAK file.")});
  cases.push_back(
      {"dirsize_huge.pak", pak_with(8, 0x7fffffc0), "Opening PAK file with 33554431 files.\n" + error(dir_pak)});
  cases.push_back({"dirsize_63.pak", pak_with(8, 63), "Opening PAK file with 0 files.\n\n"});
  cases.push_back({"diroffset_negative.pak", pak_with(4, -20), "Opening PAK file with 1 file.\n" + error(dir_pak)});
  cases.push_back({"diroffset_past_end.pak", pak_with(4, static_cast<int32>(pak.size())),
                   "Opening PAK file with 1 file.\n" + error(dir_pak)});
  cases.push_back(
      {"member_before_start.pak", pak_with(entry + 56, -100),
       "Opening PAK file with 1 file.\n" + found_one + "-100.\n" + error("Bad member offset in PAK file.")});
  cases.push_back({"member_past_end.pak", pak_with(entry + 56, static_cast<int32>(pak.size())),
                   "Opening PAK file with 1 file.\n" + found_one + std::to_string(pak.size()) + ".\n" + bad_bsp +
                       error("Could not read PAK member.")});

  // Nested archives that are not inside the one that holds them.
  const std::string not_inside = error("Nested PAK file does not lie inside the PAK file that holds it.");
  bytes self = build::pak({{"self.pak", bytes(4, 0)}});
  build::set32(self, self.size() - 8, 0);
  build::set32(self, self.size() - 4, static_cast<int32>(self.size()));
  cases.push_back({"self.pak", self,
                   "Opening PAK file with 1 file.\nFound rare nested PAK file self.pak (" +
                       std::to_string(self.size()) + " bytes) at 0.\n" + not_inside});
  const bytes holder = build::pak({{"inner.pak", build::pak({{"maps/one.bsp", level}})}});
  // `levels`: how often the member is read before it is refused.
  auto nested_with = [&](int32 offset, int32 member_size, const std::string& name, int levels = 1) {
    bytes b = holder;
    build::set32(b, b.size() - 8, offset);
    build::set32(b, b.size() - 4, member_size);
    std::string log;
    for (int k = 0; k < levels; ++k)
      log += "Opening PAK file with 1 file.\nFound rare nested PAK file inner.pak (" + std::to_string(member_size) +
             " bytes) at " + std::to_string(offset) + ".\n";
    return damaged{name, b, log + not_inside};
  };
  const int32 holder_size = static_cast<int32>(holder.size());
  cases.push_back(nested_with(12, holder_size - 11, "nested_past_end.pak"));
  // All but the last byte of the PAK itself: inside it, so read once, and
  // read within its own bytes, which end before the directory it shares
  // with its holder.
  {
    damaged at_start = nested_with(0, holder_size - 1, "nested_at_start.pak");
    at_start.log = at_start.log.substr(0, at_start.log.size() - not_inside.size()) +
                   "Opening PAK file with 1 file.\n" + error(dir_pak);
    cases.push_back(at_start);
  }
  cases.push_back(nested_with(12, -1, "nested_negative_size.pak"));
  cases.push_back(nested_with(-12, 40, "nested_before_start.pak"));

  const bytes deep32 = nested_paks(miptex_index::max_pak_depth, level);
  const bytes deep33 = nested_paks(miptex_index::max_pak_depth + 1, level);
  cases.push_back({"deep32.pak", deep32, nested_log(miptex_index::max_pak_depth, deep32, level)});
  cases.push_back({"deep33.pak", deep33, nested_log(miptex_index::max_pak_depth + 1, deep33, level)});

  const bytes wad = build::wad2({build::texture_lump("w", 8, 8, 51)});
  auto wad_with = [&](std::size_t at, int32 value) {
    bytes b = wad;
    build::set32(b, at, value);
    return b;
  };
  const std::size_t dir = static_cast<std::size_t>(build::get32(wad, 8));
  bytes wad3 = wad;
  wad3[3] = '3';
  cases.push_back({"wad3.wad", wad3, "Invalid WAD2 file header.\n\n"});
  cases.push_back({"lumps_negative.wad", wad_with(4, -1),
                   "Opening WAD2 file with -1 lumps.\n" + error("Negative lump count in WAD2 file.")});
  cases.push_back(
      {"lumps_huge.wad", wad_with(4, 0x7fffffff), "Opening WAD2 file with 2147483647 lumps.\n" + error(dir_wad)});
  cases.push_back({"lumps_beyond.wad", wad_with(4, 2), "Opening WAD2 file with 2 lumps.\n" + error(dir_wad)});
  cases.push_back({"wad_diroffset_negative.wad", wad_with(8, -1), "Opening WAD2 file with 1 lump.\n" + error(dir_wad)});
  cases.push_back({"wad_diroffset_past_end.wad", wad_with(8, static_cast<int32>(wad.size())),
                   "Opening WAD2 file with 1 lump.\n" + error(dir_wad)});
  cases.push_back({"lump_negative.wad", wad_with(dir, -13),
                   "Opening WAD2 file with 1 lump.\n" + error("Seek failed: bad offset in WAD2 file?")});
  cases.push_back({"lump_past_end.wad", wad_with(dir, static_cast<int32>(wad.size())),
                   "Opening WAD2 file with 1 lump.\n" + error("Could not read WAD2 lump.")});

  cases.push_back({"empty/palette.lmp", {}, error("Palette file is not 768 bytes")});
  cases.push_back({"big/palette.lmp", bytes(769, 0), error("Palette file is not 768 bytes")});
  return cases;
}

TEST(DamagedSources, EachGivesItsMessage) {
  scratch_folder here;
  for (const damaged& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    support::write_file(c.name, c.data);
    miptex_index index;
    EXPECT_EQ(read_source(index, c.name), analyzing(here, c.name) + c.log);
  }
}

// A source cut inside its second texture keeps the first.
// A level or WAD2 stored in a PAK is read within its member: an offset that
// points past the member's end, at the next member's bytes, fails as the
// same offset past the end of a loose file does, and nothing of the next
// member is taken for the level's own.
TEST(DamagedSources, ALevelOrWadInAPakIsReadWithinItsMember) {
  scratch_folder here;
  const bytes outside = build::miptex_record("outside", 16, 16, 7);
  build::bsp level;
  level.slots = {build::miptex_record("inside", 16, 16, 1)};
  bytes bsp = level.build();
  const long long lump = miptex_lump_start(bsp);
  // The slot points at the first byte after the level.
  build::set32(bsp, static_cast<std::size_t>(lump + 4), static_cast<int32>(static_cast<long long>(bsp.size()) - lump));
  bytes wad = build::wad2({build::texture_lump("inside", 16, 16, 1)});
  build::set32(wad, wad.size() - 32, static_cast<int32>(wad.size()));  // the lump at the first byte after the WAD2
  struct packed {
    const char* member;
    bytes data;
    const char* message;
  };
  for (const packed& c : {packed{"a.bsp", bsp, "Could not read miptexture."},
                          packed{"a.wad", wad, "Could not read WAD2 lump."}}) {
    SCOPED_TRACE(c.member);
    support::write_file(c.member, c.data);
    miptex_index loose;
    EXPECT_NE(read_source(loose, c.member).find(error(c.message)), std::string::npos);
    const std::string pak_name = std::string(c.member) + ".pak";
    support::write_file(pak_name, build::pak({{c.member, c.data}, {"b.lmp", outside}}));
    miptex_index packed_index;
    const std::string log = read_source(packed_index, pak_name);
    EXPECT_NE(log.find(error(c.message)), std::string::npos) << log;
    EXPECT_EQ(packed_index.entries().count(make_id("outside", 16, 16)), 0u) << "another member's texture taken";
  }
}

TEST(DamagedSources, WhatWasReadBeforeTheDamageStays) {
  scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("kept", 8, 8, 1), build::miptex_record("lost", 16, 16, 2)};
  const bytes whole = level.build();
  support::write_file("cut.bsp", cut(whole, position_of(whole, build::miptex_record("lost", 16, 16, 2)) + 30));
  const auto r = support::run({"-list", "cut.bsp"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "cut.bsp") + "Opening BSP file with 2 miptextures.\n" +
                       "File error: Bad offset in miptexture!\n" + "Indexed 1 file:\n#1: " + here.full("cut.bsp") +
                       "\n\nFound 1 miptexture in all:\n\n\"kept\" (8x8) at " +
                       std::to_string(position_of(whole, build::miptex_record("kept", 8, 8, 1))) + " in file #1\n");
  EXPECT_EQ(r.status, 1);
}

#if defined(__SANITIZE_ADDRESS__)
const std::string memory_limit;  // the sanitizer reserves more address space than any sane limit
#else
// Counts and sizes come from the damaged file; nothing may be allocated that
// the file cannot justify.
const std::string memory_limit = "ulimit -v 262144;";
#endif

TEST(DamagedSources, OneRunGoesOnWithEverySourceAndExitsNormally) {
  scratch_folder here;
  const auto cases = damaged_cases();
  build::bsp good;
  good.slots = {build::miptex_record("good", 8, 8, 99)};
  support::write_file("good.bsp", good.build());

  // The program's output is what the index prints for the same sources in
  // the same order, error lines included, and then the listing.
  std::vector<std::string> args = {"-list"};
  miptex_index index;
  std::string expected = support::banner;
  for (const damaged& c : cases) {
    support::write_file(c.name, c.data);
    args.push_back(c.name);
    expected += read_source(index, c.name);
  }
  args.push_back("good.bsp");
  expected += read_source(index, "good.bsp");
  std::ostringstream listing;
  write_text(numbered_view(index), listing);
  expected += listing.str();

  const auto r = support::run(args, memory_limit + " timeout 60");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.out.find("\"good\" (8x8) at "), std::string::npos);
}

// A PAK whose entries all point at one nested PAK of many entries: little
// data, read again and again.
TEST(DamagedSources, EntriesThatAllPointAtOneMemberEndTheSource) {
  scratch_folder here;
  std::vector<std::pair<std::string, bytes>> filler(65536, {"x", {}});
  const bytes inner = build::pak(filler);
  std::vector<std::pair<std::string, bytes>> entries(300, {"inner.pak", {}});
  entries[0].second = inner;
  bytes outer = build::pak(entries);
  const std::size_t dir = static_cast<std::size_t>(build::get32(outer, 4));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    build::set32(outer, dir + 64 * k + 56, 12);
    build::set32(outer, dir + 64 * k + 60, static_cast<int32>(inner.size()));
  }
  support::write_file("loop.pak", outer);
  build::bsp good;
  good.slots = {build::miptex_record("good", 8, 8, 99)};
  support::write_file("good.bsp", good.build());

  const auto r = support::run({"-list", "loop.pak", "good.bsp"}, "timeout 60");
  EXPECT_EQ(r.status, 1);
  const std::string failure = "File error: Source refers to the same data too many times.\n";
  const auto at = r.out.find(failure);
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
  const std::string start = support::banner + analyzing(here, "loop.pak") + "Opening PAK file with 300 files.\n";
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  EXPECT_EQ(r.out.substr(at + failure.size(), analyzing(here, "good.bsp").size()), analyzing(here, "good.bsp"));
}

}  // namespace
