// -dst and -bsp as a user runs them: the DST and BSP files written, the log
// of each file, the report and the exit status.
#include <unistd.h>

#include <array>
#include <numeric>

#include "dst_support.hpp"
#include "support.hpp"

namespace {

using build::bytes;
using levels::concat;
using levels::placed;
using levels::id_image;
using levels::section;
using levels::tagged;
namespace fs = std::filesystem;

using bodies = std::array<bytes, 15>;

// Gathers the fifteen lump bodies in header order. Slot 2 comes from miptex_lump(), which packs
// the level's slots into their section; the other fourteen are taken from level.lumps as they are.
// The result can then be changed and laid out again by placed(), which is how tests get files that
// level.build() would not give.
bodies bodies_of(const build::bsp& level) {
  bodies b;
  for (int i = 0; i < 15; ++i) b[i] = i == 2 ? level.miptex_lump() : level.lumps[i];
  return b;
}


// Reads the offset field of lump i. `base` is where the version number stands: 0 in a BSP, 8 in a
// DST, whose magic comes first. The fifteen entries of 8 bytes follow the version, so lump 2 of a
// DST has its offset at 8 + 4 + 16 = 28 and its size at 32.
std::int32_t entry_offset(const bytes& file, std::size_t base, int i) { return build::get32(file, base + 4 + 8 * i); }
std::int32_t entry_size(const bytes& file, std::size_t base, int i) { return build::get32(file, base + 8 + 8 * i); }

// The bytes of lump i, found through the file's own header, so lumps can be compared between a BSP
// (base 0) and a DST (base 8) although they lie at different places.
bytes body(const bytes& file, std::size_t base, int i) {
  return levels::lump(file, {entry_offset(file, base, i), entry_size(file, base, i)});
}

using support::after_index;

// The scratch folder with tex.wad, an index holding "wall" 16x16.
struct DstRun : ::testing::Test {
  // Constructed before SetUp runs, so the relative names used in SetUp and in the tests land in
  // this folder. Each test gets a new fixture, and so a new folder.
  support::scratch_folder here;
  void SetUp() override { support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)})); }

  // An empty element in `slots` is an empty slot of the section, while an empty vector gives a
  // section with no slots at all.
  static bytes level_bytes(std::vector<bytes> slots) {
    build::bsp level;
    level.slots = std::move(slots);
    return level.build();
  }
  // Compares what two levels hold rather than their bytes, for restores that may place lumps
  // differently. Each difference is a failure of its own and the test goes on, so one run shows
  // them together.
  static void expect_same_level(const bytes& original, const bytes& restored) {
    for (const auto& p : levels::level_differences(original, restored)) ADD_FAILURE() << p;
  }
};

TEST_F(DstRun, StripsToTheDstLayoutAndRestoresTheLevelByteForByte) {
  // Records in the form the program writes them, so restoring gives the file back.
  const bytes original = level_bytes(
      {build::normalised_record("wall", 16, 16, 1), {}, build::normalised_record("other", 16, 16, 2)});
  // The texture "wall" is made with the same seed, 1, as the one in tex.wad, so it can be taken
  // out; "other" is not indexed and has to stay in the DST.
  support::write_file("a.bsp", original);
  auto r = support::run({"-dst", "tex.wad", "a.bsp"});
  // The empty slot is not counted in "1 of 2 miptextures". The sizes are those of the whole files:
  // 1,104 - 1,083 = 21 bytes more, 1.9% of 1,083, so a small level can grow although a texture was
  // removed.
  EXPECT_EQ(r.out, support::banner +
                       "Building index.\n"
                       "Analyzing file " + here.full("tex.wad") + " :\n"
                       "Opening WAD2 file with 1 lump.\n"
                       "Found 1 new miptexture.\n"
                       "\n"
                       "Converting a.bsp to a.dst.\n"
                       "Altering miptexure section with 3 entries.\n"
                       "Removing \"wall\" (16x16)\n"
                       "Skipping empty entry.\n"
                       "Keeping \"other\" (16x16)\n"
                       "\n"
                       "Successfully converted:\n"
                       "  a.bsp\n"
                       "\n"
                       "Removed 1 of 2 miptextures from 1 file: 1,083 bytes became 1,104 (1.9% larger).\n");
  EXPECT_EQ(r.status, 0);

  const bytes dst = support::read_file("a.dst");
  // An assertion that stops the test, because the header reads below need the 8 bytes of magic,
  // the version and the fifteen entries: 8 + 4 + 15 * 8 = 132.
  ASSERT_GE(dst.size(), 132u);
  EXPECT_EQ(bytes(dst.begin(), dst.begin() + 8), levels::dst_magic);
  EXPECT_EQ(build::get32(dst, 8), 29);
  EXPECT_EQ(levels::packed_problem(levels::without_layout(dst), 8), "")
      << "bodies in header order from 132, nothing after but the block";
  // The layout record is the single entry of the block after the lumps, and it ends exactly where
  // the file ends, so nothing may follow it.
  const auto block = levels::bspx_directory(dst, 8);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block[0].name, levels::layout_name);
  EXPECT_EQ(static_cast<std::size_t>(block[0].offset + block[0].size), dst.size());
  for (int i = 0; i < 15; ++i)
    if (i != 2) {
      EXPECT_EQ(body(dst, 8, i), body(original, 0, i)) << "lump " << i;
    }
  // The section starts with the count and three offsets, 4 + 3 * 4 = 16 bytes, so the first body
  // is at 16. A removed texture leaves the tag 'r' and its 24-byte identity, 25 bytes, which puts
  // the next body at 41. The empty slot has offset -1 and takes no room. A kept texture is the tag
  // 'k' and its whole record.
  EXPECT_EQ(body(dst, 8, 2),
            section({16, -1, 41}, concat({tagged('r', id_image("wall", 16, 16)),
                                          tagged('k', build::normalised_record("other", 16, 16, 2))})));

  // The level is moved away because -bsp writes to a.bsp and refuses a destination that exists.
  fs::rename("a.bsp", "original.bsp");
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_EQ(after_index(r.out),
            "Converting a.dst to a.bsp.\n"
            "Restoring miptexure section with 3 entries.\n"
            "Replacing \"wall\" (16x16)\n"
            "Skipping empty entry.\n"
            "Keeping \"other\" (16x16)\n"
            "\n"
            "Successfully converted:\n"
            "  a.dst\n"
            "\n"
            "Restored 1 file (1,083 bytes), checked against its SHA-256.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(support::read_file("a.bsp"), original);
}

TEST_F(DstRun, LumpsOutOfOrderWithGapsComeOutInHeaderOrder) {
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("sky4", 8, 8, 3)};
  // Filling from the back gives 14, 13, ... 0, so lump 14 is placed first and lump 0 last, the
  // reverse of the header.
  std::vector<int> backwards(15);
  std::iota(backwards.rbegin(), backwards.rend(), 0);
  // Zero bytes between the lumps, and three of alignment padding at the end.
  const bytes original = placed(bodies_of(level), backwards, {0, 0, 0}, {0, 0, 0});
  support::write_file("a.bsp", original);
  auto r = support::run({"-dst", "tex.wad", "a.bsp"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Whatever order the source had, the DST holds its lumps packed in header order; where they used
  // to lie is known from the layout record alone, which the two restores below show with and
  // without it.
  const bytes dst = support::read_file("a.dst");
  EXPECT_EQ(levels::packed_problem(levels::without_layout(dst), 8), "");
  for (int i = 0; i < 15; ++i)
    if (i != 2) {
      EXPECT_EQ(body(dst, 8, i), level.lumps[i]) << "lump " << i;
    }

  // With its layout record the DST gives back the very file.
  fs::rename("a.bsp", "original.bsp");
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(support::read_file("a.bsp"), original);

  // Without it, the same level with its lumps in header order from 124,
  // each at a multiple of 4.
  fs::remove("a.bsp");
  fs::remove("a.dst");
  support::write_file("a.dst", levels::without_layout(dst));
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  const bytes restored = support::read_file("a.bsp");
  EXPECT_EQ(levels::aligned_problem(restored), "");
  // The files cannot be equal here, since the gaps and the reversed order are gone, so the
  // contents are compared instead.
  expect_same_level(original, restored);
  // The textures come back in the normalised form, not as the source had them. Two slots make a
  // header of 4 + 2 * 4 = 12 bytes, and a normalised 16x16 record takes 392, so the second starts
  // at 404.
  EXPECT_EQ(body(restored, 0, 2), section({12, 404}, concat({build::normalised_record("wall", 16, 16, 1),
                                                             build::normalised_record("sky4", 8, 8, 3)})));
}

// Runs that succeed throughout, fail throughout, and do some of each. A list is printed only for
// the outcome that occurred, and the exit status is 1 as soon as one source failed.
TEST_F(DstRun, TheReportInItsThreeShapes) {
  support::write_file("a.bsp", level_bytes({build::miptex_record("wall", 16, 16, 1)}));
  support::write_file("c.bsp", level_bytes({build::miptex_record("door", 8, 8, 2)}));
  // A valid level except for its version, which is the first number of the file; the program
  // accepts 29 and refuses this one after it has announced the conversion.
  bytes v30 = level_bytes({});
  build::set32(v30, 0, 30);
  support::write_file("v30.bsp", v30);
  support::write_file("notes.txt", {'h', 'i'});
  struct shape {
    std::vector<std::string> args;
    std::string log;
    int status;
  };
  const std::string a_log =
      "Converting a.bsp to a.dst.\n"
      "Altering miptexure section with 1 entry.\n"
      "Removing \"wall\" (16x16)\n"
      "\n";
  // Messages ending in a line end of their own leave one more empty line.
  const std::string v30_log =
      "Converting v30.bsp to v30.dst.\n"
      "File error: Source file is corrupt.\n"
      "\n"
      "\n";
  // Failed sources add nothing to the totals. In the mixed run a.bsp (671 bytes) and c.bsp (416)
  // make 1,087, of which "wall" is removed and "door" kept, hence 1 of 2; the DSTs come to 1,460,
  // and 373 more bytes are 34.3%.
  const std::vector<shape> shapes = {
      {{"a.bsp"},
       a_log + "Successfully converted:\n  a.bsp\n\n" +
           "Removed 1 of 1 miptexture from 1 file: 671 bytes became 664 (1.0% smaller).\n",
       0},
      {{"missing.bsp", "v30.bsp"},
       "File error: Source file missing.bsp not found.\n\n" + v30_log + "There were errors converting:\n  missing.bsp\n  v30.bsp\n" +
           support::none_converted,
       1},
      {{"a.bsp", "notes.txt", "c.bsp", "v30.bsp"},
       a_log + "File error: Source file notes.txt is not a BSP.\n\n" +
           "Converting c.bsp to c.dst.\n"
           "Altering miptexure section with 1 entry.\n"
           "Keeping \"door\" (8x8)\n"
           "\n" +
           v30_log +
           "Successfully converted:\n  a.bsp\n  c.bsp\n"
           "\n"
           "There were errors converting:\n  notes.txt\n  v30.bsp\n"
           "\n"
           "Removed 1 of 2 miptextures from 2 files: 1,087 bytes became 1,460 (34.3% larger).\n",
       1},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.log);
    // The shapes share their sources, so a DST left from the run before would change the log to
    // that of an existing destination. Removing a file that is not there is no error.
    for (const char* made : {"a.dst", "c.dst", "v30.dst"}) fs::remove(made);
    std::vector<std::string> args = {"-dst", "tex.wad"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    const auto r = support::run(args);
    EXPECT_EQ(after_index(r.out), s.log);
    EXPECT_EQ(r.status, s.status);
  }
  // This looks at what the last shape left behind, which is enough because that run also includes
  // v30.bsp.
  EXPECT_FALSE(fs::exists("v30.dst")) << "a refused level leaves no destination";
}

// The destination is the source's path with its last extension replaced by a lower-case one:
// folders, the case of the name and earlier dots stay. The extension of the source is recognised
// in either case.
TEST_F(DstRun, DestinationNames) {
  const bytes level = level_bytes({build::miptex_record("wall", 16, 16, 1)});
  struct naming {
    std::string folder;  // where the program runs
    std::string command, source, destination;
  };
  // Each folder name has 200 characters, within the usual limit of 255 for one name, but the path
  // has 410, so a buffer sized for a single name would not hold it.
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/long.bsp";
  const std::vector<naming> cases = {
      {".", "-dst", "E1M1.BSP", "E1M1.dst"},
      {"work", "-dst", "../maps/e1m1.bsp", "../maps/e1m1.dst"},
      {".", "-dst", "e1m1.old.bsp", "e1m1.old.dst"},
      {".", "-dst", deep, deep.substr(0, deep.size() - 4) + ".dst"},
      {".", "-bsp", "X.DST", "X.bsp"},
  };
  fs::create_directories("work");
  support::write_file("X.DST", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Written before the change of folder, because the path is put together from the scratch
    // folder. The -bsp case uses the X.DST made above.
    if (c.command == "-dst") support::write_file(fs::path(c.folder) / c.source, level);
    fs::current_path(here.path() / c.folder);
    const std::string index = c.folder == "." ? "tex.wad" : "../tex.wad";
    const auto r = support::run({c.command, index, c.source});
    EXPECT_NE(r.out.find("Converting " + c.source + " to " + c.destination + ".\n"), std::string::npos) << r.out;
    // The empty X.DST is refused after its name was taken: nothing is left.
    EXPECT_EQ(fs::exists(c.destination), c.command == "-dst");
    // Back to the scratch folder, or the next case's relative paths and the refusals below would
    // start from the wrong place.
    fs::current_path(here.path());
  }

  struct refused {
    std::string command, source, message;
  };
  support::write_file("e1m1.bsp.old", level);
  support::write_file("a.bsp", level);
  // The extension is judged before the file is looked for: no file named e1m1 exists here, yet the
  // message is that it is not a BSP, not that it was not found. Only the last extension counts, so
  // e1m1.bsp.old is refused too.
  for (const auto& c : std::vector<refused>{{"-dst", "e1m1.bsp.old", "Source file e1m1.bsp.old is not a BSP."},
                                            {"-dst", "e1m1", "Source file e1m1 is not a BSP."},
                                            {"-bsp", "a.bsp", "Source file a.bsp is not a DST."}}) {
    SCOPED_TRACE(c.source);
    // Counting the folder's entries before and after catches a file made under whatever name, not
    // just the expected one.
    const auto before = std::distance(fs::directory_iterator("."), fs::directory_iterator());
    const auto r = support::run({c.command, "tex.wad", c.source});
    EXPECT_EQ(after_index(r.out), "File error: " + c.message + "\n\nThere were errors converting:\n  " + c.source + "\n" +
                                      support::none_converted);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), before) << "nothing created";
  }
}

TEST_F(DstRun, AnExistingDestinationIsNeverTouched) {
  const bytes level = level_bytes({build::miptex_record("wall", 16, 16, 1)});
  support::write_file("a.bsp", level);
  support::write_file("a.dst", {'k', 'e', 'e', 'p'});
  auto r = support::run({"-dst", "tex.wad", "a.bsp"});
  // There is no "Converting" line, so the refusal comes before the conversion starts, and the four
  // bytes of a.dst are unchanged afterwards.
  EXPECT_EQ(after_index(r.out),
            "File error: File a.dst already exists.\n\nThere were errors converting:\n  a.bsp\n" +
                support::none_converted);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(support::read_file("a.dst"), (bytes{'k', 'e', 'e', 'p'}));

  // The same file named twice: the second conversion finds the first's
  // output, which is its DST, and leaves it as it is.
  support::write_file("b.bsp", level);
  r = support::run({"-dst", "tex.wad", "b.bsp", "b.bsp"});
  // Both mentions count as converted and enter the totals: 2 * 671 = 1,342 bytes became 2 * 664 =
  // 1,328. An existing file is accepted when it is the very DST of the source, as opposed to the
  // a.dst above.
  EXPECT_EQ(after_index(r.out),
            "Converting b.bsp to b.dst.\n"
            "Altering miptexure section with 1 entry.\n"
            "Removing \"wall\" (16x16)\n"
            "\n"
            "b.dst is already the DST of b.bsp.\n"
            "\n"
            "Successfully converted:\n  b.bsp\n  b.bsp\n"
            "\n"
            "Removed 2 of 2 miptextures from 2 files: 1,342 bytes became 1,328 (1.0% smaller).\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(levels::packed_problem(levels::without_layout(support::read_file("b.dst")), 8), "");
}

TEST_F(DstRun, DamagedSourcesFailWithTheirMessage) {
  const bytes good = level_bytes({build::miptex_record("wall", 16, 16, 1)});
  // Where the miptexture section begins in the file; its first number is the slot count, which two
  // of the cases overwrite.
  const std::size_t lump2 = static_cast<std::size_t>(entry_offset(good, 0, 2));
  struct damage {
    const char* what;
    bytes file;
    std::string log;  // after the "Converting " line
  };
  // Works on a copy, so each case differs from a good level in one number only.
  auto changed = [&](std::size_t at, std::int32_t value) {
    bytes b = good;
    build::set32(b, at, value);
    return b;
  };
  auto with_tail = [&](const bytes& tail) {
    bytes b = good;
    build::append(b, tail);
    return b;
  };
  const std::string lost = "File error: Source file holds data after its last lump, which would be lost.\n\n\n";
  // The log shows how far a conversion got. Lump 14's size is at 4 + 8 * 14 + 4 = 120 and is met
  // after lump 2 has been altered, so those lines come first, while a bad offset of lump 0 fails
  // at once. The slot count is printed before it is checked, which is why -1 and 1000000 appear in
  // the log. Up to three zero bytes at the end pass as alignment, as in the test with lumps out of
  // order; a fourth one, or any other value, is data.
  const std::vector<damage> cases = {
      {"version 30", changed(0, 30), "File error: Source file is corrupt.\n\n\n"},
      {"header cut short", bytes(good.begin(), good.begin() + 60), "File error: Source file is corrupt.\n\n\n"},
      {"last lump runs past the end", changed(8 + 8 * 14, entry_size(good, 0, 14) + 100),
       "Altering miptexure section with 1 entry.\nRemoving \"wall\" (16x16)\n"
       "File error: Bad size or offset in source file.\n\n\n"},
      {"negative lump offset", changed(4, -5), "File error: Bad offset in source file.\n\n\n"},
      {"four zero bytes after the last lump", with_tail({0, 0, 0, 0}), lost},
      {"one other byte after the last lump", with_tail({7}), lost},
      {"padding that is not all zero", with_tail({0, 0, 1}), lost},
      {"negative slot count", changed(lump2, -1),
       "Altering miptexure section with -1 entries.\nFile error: Negative miptexture count in source file!\n\n\n"},
      {"slot count too big for the file", changed(lump2, 1000000),
       "Altering miptexure section with 1000000 entries.\nFile error: Could not read miptexture directory!\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // If a failed case did leave its x.dst, the next one would stop at the existing file and not
    // reach its own damage.
    fs::remove("x.dst");
    support::write_file("x.bsp", c.file);
    const auto r = support::run({"-dst", "tex.wad", "x.bsp"});
    EXPECT_EQ(after_index(r.out),
              "Converting x.bsp to x.dst.\n" + c.log + "There were errors converting:\n  x.bsp\n" + support::none_converted);
    EXPECT_EQ(r.status, 1);
  }

  // A DST must begin with the magic; no destination is left.
  support::write_file("y.dst", good);
  // The file has the right extension but holds a BSP, so it gets past the check of the name and
  // fails on its first bytes.
  const auto r = support::run({"-bsp", "tex.wad", "y.dst"});
  EXPECT_EQ(after_index(r.out),
            "Converting y.dst to y.bsp.\nFile error: Bad DST file header.\n\nThere were errors converting:\n  y.dst\n" +
                support::none_converted);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists("y.bsp"));
}

TEST_F(DstRun, AnEmptyMiptextureLumpStaysEmpty) {
  build::bsp level;
  bodies b = bodies_of(level);
  // An empty lump is not the same as a section with no slots, which still has its count. With size
  // 0 nothing may be read at the offset, not even the count.
  b[2].clear();  // its offset is then that of the next lump, whose bytes are no count
  std::vector<int> order(15);
  std::iota(order.begin(), order.end(), 0);
  const bytes original = placed(b, order, {});
  support::write_file("a.bsp", original);
  auto r = support::run({"-dst", "tex.wad", "a.bsp"});
  // No "Altering" line appears, since there is no section to go through. The 283 bytes are the
  // header of 124 and 159 bytes of other lumps; the DST's longer header and layout record account
  // for the growth.
  EXPECT_EQ(after_index(r.out),
            "Converting a.bsp to a.dst.\n\nSuccessfully converted:\n  a.bsp\n\n"
            "Removed 0 of 0 miptextures from 1 file: 283 bytes became 544 (92.2% larger).\n");
  EXPECT_EQ(r.status, 0);
  const bytes dst = support::read_file("a.dst");
  EXPECT_EQ(entry_size(dst, 8, 2), 0);
  EXPECT_EQ(levels::packed_problem(levels::without_layout(dst), 8), "");

  fs::rename("a.bsp", "original.bsp");
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_EQ(after_index(r.out), "Converting a.dst to a.bsp.\n\nSuccessfully converted:\n  a.dst\n\n"
                                "Restored 1 file (283 bytes), checked against its SHA-256.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(support::read_file("a.bsp"), original);
}

// A lump of size 0 needs no bytes of the source, so wherever its offset
// points (past the end, before the start) the level converts and comes back.
TEST_F(DstRun, AnEmptyLumpNeedsNoBytesWhereverItsOffsetPoints) {
  struct empty_lump {
    int lump;
    std::int32_t offset;
  };
  // Lump 2 has a path of its own through the program, lump 4 stands for one copied as it is, and
  // lump 14 is the last in the header. Offsets are tried near the top of a 32-bit number, where
  // adding a size could overflow, below zero, and a megabyte into a file of a few hundred bytes.
  for (const empty_lump c : {empty_lump{4, 0x7fffff00}, empty_lump{4, -5}, empty_lump{2, -5}, empty_lump{2, 0x7fffff00},
                             empty_lump{14, 1 << 20}}) {
    SCOPED_TRACE("lump " + std::to_string(c.lump) + " at " + std::to_string(c.offset));
    build::bsp level;
    level.slots = {build::miptex_record("wall", 16, 16, 1)};
    bodies b = bodies_of(level);
    b[static_cast<std::size_t>(c.lump)].clear();
    std::vector<int> order(15);
    std::iota(order.begin(), order.end(), 0);
    bytes original = placed(b, order, {});
    // Set after the file is laid out, because placed() gives the empty lump an offset of its own.
    // The other entries stay right, as the lump takes no bytes.
    build::set32(original, 4 + 8 * static_cast<std::size_t>(c.lump), c.offset);
    support::write_file("a.bsp", original);
    auto r = support::run({"-dst", "tex.wad", "a.bsp"});
    EXPECT_EQ(r.status, 0) << r.out;
    const bytes dst = support::read_file("a.dst");
    EXPECT_EQ(entry_size(dst, 8, c.lump), 0);
    EXPECT_EQ(levels::packed_problem(dst, 8), "");

    fs::rename("a.bsp", "original.bsp");
    r = support::run({"-bsp", "tex.wad", "a.dst"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The odd offset itself has to come back, not just the lumps, so the layout record must keep
    // it.
    EXPECT_TRUE(support::read_file("a.bsp") == original);
    // Without the layout record: the same level, its lumps in header order.
    fs::remove("a.bsp");
    fs::remove("a.dst");
    support::write_file("a.dst", levels::without_layout(dst));
    r = support::run({"-bsp", "tex.wad", "a.dst"});
    EXPECT_EQ(r.status, 0) << r.out;
    const bytes restored = support::read_file("a.bsp");
    expect_same_level(original, restored);
    EXPECT_EQ(levels::aligned_problem(restored), "");
    // Clears the files for the next case, whose -dst would otherwise find a.dst in the way.
    for (const char* made : {"a.dst", "a.bsp", "original.bsp"}) fs::remove(made);
  }
}

TEST_F(DstRun, AnInvalidTextureIsAnErrorButTheFilesAreWrittenWhole) {
  // A width of 17 makes "odd" invalid, between one texture that can be removed and one that is
  // kept, so the test shows that the slots after it are still handled.
  const bytes original = level_bytes({build::miptex_record("wall", 16, 16, 1), build::miptex_record("odd", 17, 16, 4),
                                      build::miptex_record("other", 16, 16, 2)});
  support::write_file("a.bsp", original);
  auto r = support::run({"-dst", "tex.wad", "a.bsp"});
  // The invalid slot is left out of "1 of 2" and moves the source to the errors, with status 1,
  // yet the sizes are reported because the DST was written.
  EXPECT_EQ(after_index(r.out),
            "Converting a.bsp to a.dst.\n"
            "Altering miptexure section with 3 entries.\n"
            "Removing \"wall\" (16x16)\n"
            "Ignored invalid miptexture.\n"
            "Keeping \"other\" (16x16)\n"
            "\n"
            "There were errors converting:\n  a.bsp\n"
            "\n"
            "Removed 1 of 2 miptextures from 1 file: 1,460 bytes became 1,497 (2.5% larger).\n");
  EXPECT_EQ(r.status, 1);
  const bytes dst = support::read_file("a.dst");
  EXPECT_EQ(levels::packed_problem(levels::without_layout(dst), 8), "");
  // The header of three slots takes 16 bytes, the removed "wall" 25, the invalid slot a single
  // byte, and "other" its tag and 392 bytes of record: 435 in all.
  EXPECT_EQ(entry_size(dst, 8, 2), 16 + 25 + 1 + 393);

  fs::rename("a.bsp", "original.bsp");
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_NE(r.out.find("Ignoring invalid miptexture.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("There were errors converting:\n  a.dst\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(support::read_file("a.bsp"), original) << "the slot's own bytes come back too";

  // Without the layout record the slot holds "bad in old BSP".
  fs::remove("a.bsp");
  fs::remove("a.dst");
  support::write_file("a.dst", levels::without_layout(dst));
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_EQ(r.status, 1);
  const bytes restored = support::read_file("a.bsp");
  EXPECT_EQ(levels::aligned_problem(restored), "");
  expect_same_level(original, restored);
}

TEST_F(DstRun, ATextureWithOtherPixelsThanTheIndexedOneIsKeptAndComesBackExactly) {
  // The same name and size as the indexed "wall", another image.
  const bytes original = level_bytes({build::miptex_record("wall", 16, 16, 2)});
  // Matching by name and size alone would strip this texture and give back the indexed image in
  // its place, so the pixels have to be compared before it is removed.
  support::write_file("a.bsp", original);
  auto r = support::run({"-dst", "tex.wad", "a.bsp"});
  EXPECT_NE(r.out.find("Keeping \"wall\" (16x16)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  fs::rename("a.bsp", "original.bsp");
  r = support::run({"-bsp", "tex.wad", "a.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  expect_same_level(original, support::read_file("a.bsp"));
}

TEST_F(DstRun, RestoringRefusesAnotherTextureAtTheIndexedPlace) {
  // An index file is used here, not the WAD2 itself, so that the WAD2 can change while the index
  // still points at the old place. With tex.wad as the index it would be read anew on each run.
  ASSERT_EQ(support::run({"-idx", "tex.idx", "tex.wad"}).status, 0);
  support::write_file("a.bsp", level_bytes({build::normalised_record("wall", 16, 16, 1)}));
  // A second copy of the level that is not converted yet, for the stripping half of the loop
  // below.
  support::write_file("b.bsp", level_bytes({build::normalised_record("wall", 16, 16, 1)}));
  auto r = support::run({"-dst", "tex.idx", "a.bsp"});
  ASSERT_NE(r.out.find("Removing \"wall\" (16x16)\n"), std::string::npos) << r.out;
  fs::rename("a.bsp", "original.bsp");

  // The WAD2 changed since it was indexed: other records of the same length
  // now lie where "wall" was.
  for (const auto& replacement : {build::texture_lump("wal2", 16, 16, 1), build::texture_lump("wall", 8, 32, 1)}) {
    SCOPED_TRACE(replacement.name);
    fs::remove("tex.wad");
    support::write_file("tex.wad", build::wad2({replacement}));
    fs::remove("a.bsp");
    r = support::run({"-bsp", "tex.idx", "a.dst"});
    // "Replacing" is logged before the record is read, so it appears although the restore fails.
    // The whole file is given up for the one texture, and nothing is counted as converted.
    EXPECT_EQ(after_index(r.out),
              "Converting a.dst to a.bsp.\n"
              "Restoring miptexure section with 1 entry.\n"
              "Replacing \"wall\" (16x16)\n"
              "File error: Miptexture was not found in index or didn't read: wall (16x16), indexed in " +
                  here.full("tex.wad") + ": Another miptexture lies where the index says.\n"
              "\n"
              "\n"
              "There were errors converting:\n  a.dst\n" +
                  support::none_converted);
    EXPECT_EQ(r.status, 1);
    // Nor does stripping take out what the index can no longer give back.
    fs::remove("b.dst");
    // Stripping reads the indexed texture again from its source: the index still lists "wall", but
    // what lies there no longer matches, so the texture stays in the level.
    r = support::run({"-dst", "tex.idx", "b.bsp"});
    EXPECT_NE(r.out.find("Keeping \"wall\" (16x16)\n"), std::string::npos) << r.out;
  }
}

TEST_F(DstRun, AnUnreadableIndexConvertsNothing) {
  support::write_file("a.bsp", level_bytes({build::miptex_record("wall", 16, 16, 1)}));
  bytes broken = build::wad2({});
  // The lump count is the second number of the header, after the four bytes of the magic.
  build::set32(broken, 4, -1);  // a negative lump count
  support::write_file("broken.wad", broken);
  struct source {
    std::string command, index, message;
  };
  const std::string missing = "File error: Could not open missing.idx: No such file or directory.\n\n";
  // The index is read before the sources are looked at. The -bsp case names an a.dst that does not
  // exist, and the output still speaks of the index alone.
  for (const auto& c : std::vector<source>{{"-dst", "missing.idx", missing},
                                           {"-dst", "broken.wad",
                                            "Analyzing file " + here.full("broken.wad") + " :\n" +
                                                "Opening WAD2 file with -1 lumps.\n"
                                                "File error: Negative lump count in WAD2 file.\n\n"},
                                           {"-bsp", "missing.idx", missing}}) {
    SCOPED_TRACE(c.command + " " + c.index);
    const auto r = support::run({c.command, c.index, c.command == "-dst" ? "a.bsp" : "a.dst"});
    EXPECT_EQ(r.out, support::banner + "Building index.\n" + c.message + "Error: Nothing was converted: the index " +
                         c.index +
                         " could not be read (it must be a .bsp, .dst, .pak, .wad, .idx, .zip or .pk3 file, or a palette.lmp, "
                         "or a folder of them).\n");
    EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists("a.dst"));
  }
}

TEST_F(DstRun, ADestinationThatCannotBeCreatedSaysWhy) {
  std::string prefix;
  // Removing write permission does not hold back the superuser, so the test would find a.dst
  // created. The prefix runs just the program under another user; the test itself keeps its
  // rights.
  if (::geteuid() == 0) {
    // The superuser writes into any folder; run the program as nobody.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root and setpriv is not there";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  // Has to be written before the folder loses its write permission.
  support::write_file("a.bsp", level_bytes({build::miptex_record("wall", 16, 16, 1)}));
  // All three write bits go, because the program may run as the owner or, through the prefix, as a
  // user to whom the bits for others apply.
  fs::permissions(here.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const auto r = support::run({"-dst", "tex.wad", "a.bsp"}, prefix);
  // Given back before the checks, so the scratch folder can be emptied and removed whatever they
  // find.
  fs::permissions(here.path(), fs::perms::owner_write, fs::perm_options::add);
  // The destination is created before the "Converting" line is printed, so the log holds the error
  // alone, with the system's reason at its end.
  EXPECT_EQ(after_index(r.out),
            "File error: File a.dst could not be created: Permission denied.\n\n"
            "There were errors converting:\n  a.bsp\n" +
                support::none_converted);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists("a.dst"));
}

}  // namespace
