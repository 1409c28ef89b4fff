// Runs as a new user makes them: a collection stripped against an index of
// itself and then deleted, an index that cannot be read, indexed files that
// were moved, outputs that exist already, help and version -- each with its
// exact text and exit status.
#include <functional>

#include "dst_support.hpp"
#include "support.hpp"

namespace {

using build::bytes;
namespace fs = std::filesystem;

// tex.wad holds "wall" and "sky"; a.bsp and b.bsp use "wall" (the same
// pixels as the WAD's), share "shared", and each has one texture of its own.
struct UserRuns : ::testing::Test {
  support::scratch_folder here;
  bytes a, b;
  void SetUp() override {
    support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 1),
                                                build::texture_lump("sky", 8, 8, 3)}));
    a = level({build::normalised_record("wall", 16, 16, 1), build::normalised_record("own", 16, 16, 5),
               build::normalised_record("shared", 8, 8, 6)});
    b = level({build::normalised_record("wall", 16, 16, 1), build::normalised_record("shared", 8, 8, 6),
               build::normalised_record("bown", 8, 8, 7)});
    support::write_file("a.bsp", a);
    support::write_file("b.bsp", b);
  }
  static bytes level(std::vector<bytes> slots) {
    build::bsp l;
    l.slots = std::move(slots);
    return l.build();
  }
  std::string analyzing(const std::string& name) const { return "Analyzing file " + here.full(name) + " :\n"; }
};

// The README's idiom: index the levels with everything else, strip them
// against that index, delete them.  A level the index names by another
// name than the run's (a hard link) keeps what the index found in it, and
// so does every other level, since the DST restoring would look for is not
// the one written: the DSTs and the WAD give every level back.
TEST_F(UserRuns, ACollectionStrippedAgainstItsOwnIndexRestoresWithoutIt) {
  // The index names a.bsp by another name: the same file all the same.
  fs::create_hard_link("a.bsp", "alias.bsp");
  ASSERT_EQ(support::run({"-idx", "all.idx", "tex.wad", "alias.bsp", "b.bsp"}).status, 0);
  auto r = support::run({"-dst", "all.idx", "./a.bsp", "b.bsp"});
  EXPECT_EQ(r.out, support::banner + "Building index.\n" + analyzing("all.idx") +
                       "Opening IDX file which indexes 3 files and 5 miptextures.\n"
                       "\n"
                       "Converting ./a.bsp to ./a.dst.\n"
                       "Altering miptexure section with 3 entries.\n"
                       "Removing \"wall\" (16x16)\n"
                       "Keeping \"own\" (16x16)\n"
                       "Keeping \"shared\" (8x8)\n"
                       "\n"
                       "Converting b.bsp to b.dst.\n"
                       "Altering miptexure section with 3 entries.\n"
                       "Removing \"wall\" (16x16)\n"
                       "Keeping \"shared\" (8x8)\n"
                       "Keeping \"bown\" (8x8)\n"
                       "\n"
                       "Successfully converted:\n"
                       "  ./a.bsp\n"
                       "  b.bsp\n"
                       "\n"
                       "Removed 2 of 6 miptextures from 2 files: 2,230 bytes became 2,372 (6.4% larger).\n"
                       "Kept 3 miptextures whose indexed copies lie in the files this run converts under other "
                       "names, so that no DST needs them.\n");
  EXPECT_EQ(r.status, 0);
  // The sizes said are those of the files.
  EXPECT_EQ(a.size() + b.size(), 2230u);
  EXPECT_EQ(fs::file_size("a.dst") + fs::file_size("b.dst"), 2372u);

  for (const char* gone : {"a.bsp", "alias.bsp", "b.bsp"}) fs::remove(gone);
  // A DST without its layout record is restored in normal form, unchecked.
  support::write_file("n.dst", levels::without_layout(support::read_file("a.dst")));
  r = support::run({"-bsp", "all.idx", "n.dst"});
  EXPECT_EQ(support::totals_of(r.out),
            "Restored 1 file (1,254 bytes) in normal form, not checked: its DST holds no layout record.\n")
      << r.out;
  r = support::run({"-bsp", "all.idx", "a.dst", "b.dst"});
  EXPECT_EQ(support::totals_of(r.out), "Restored 2 files (2,230 bytes), each checked against its SHA-256.\n") << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(support::read_file("a.bsp") == a);
  EXPECT_TRUE(support::read_file("b.bsp") == b);
  for (const char* again : {"a.bsp", "n.bsp"}) fs::remove(again);
  r = support::run({"-bsp", "all.idx", "a.dst", "n.dst"});
  EXPECT_EQ(support::totals_of(r.out), "Restored 2 files (2,489 bytes): 1 checked against its SHA-256, "
                                       "1 in normal form, not checked (no layout record).\n")
      << r.out;
}

// The WAD an IDX names was moved: its textures stay in the DSTs, the run
// says once which file it could not read, and the DSTs restore.
TEST_F(UserRuns, IndexedFilesThatAreGoneAreNamedOnceAndTheirTexturesKept) {
  ASSERT_EQ(support::run({"-idx", "wads.idx", "tex.wad"}).status, 0);
  const std::string wad = here.full("tex.wad");
  fs::create_directory("moved");
  fs::rename("tex.wad", "moved/tex.wad");
  const auto r = support::run({"-dst", "wads.idx", "a.bsp", "b.bsp"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(support::totals_of(r.out),
            "Removed 0 of 6 miptextures from 2 files: 2,230 bytes became 3,012 (35.1% larger).\n"
            "Kept 2 miptextures indexed in " + wad + ": Could not open " + wad + ": No such file or directory.\n")
      << r.out;
  EXPECT_NE(r.out.find("Successfully converted:\n  a.bsp\n  b.bsp\n"), std::string::npos) << r.out;
  for (const char* gone : {"a.bsp", "b.bsp"}) fs::remove(gone);
  const auto back = support::run({"-bsp", "wads.idx", "a.dst", "b.dst"});
  EXPECT_EQ(back.status, 0) << back.out;
  EXPECT_TRUE(support::read_file("a.bsp") == a);
  EXPECT_TRUE(support::read_file("b.bsp") == b);
}

struct user_case {
  std::string what;
  std::function<void()> prepare;  // in the scratch folder, before the run
  std::vector<std::string> args;
  std::string printed;  // all of it after the banner (or the version line)
  int status;
  std::string not_made;  // a file the run must not leave behind, or empty
};

TEST_F(UserRuns, MessagesNameTheFileAndTheRunEndsAsItSays) {
  const std::string kinds = "(it must be a .bsp, .dst, .pak, .wad, .idx, .zip or .pk3 file, or a palette.lmp, or a folder of them).\n";
  const std::string tex_wad = analyzing("tex.wad") + "Opening WAD2 file with 2 lumps.\nFound 2 new miptextures.\n\n";
  auto make = [](const std::string& name) { return [name] { support::write_file(name, {'o', 'l', 'd'}); }; };
  // A copy of a.bsp stripped beside itself, then changed by a byte when `changed`.
  auto stripped_copy = [](const std::string& name, bool changed) {
    return [name, changed] {
      fs::copy_file("a.bsp", name);
      ASSERT_EQ(support::run({"-dst", "tex.wad", name}).status, 0);
      if (changed) std::ofstream(name, std::ios::binary | std::ios::app) << 'x';
    };
  };
  const std::vector<user_case> cases = {
      {"an IDX named without its extension",
       [] {
         ASSERT_EQ(support::run({"-idx", "tex.idx", "tex.wad"}).status, 0);
         fs::rename("tex.idx", "textures");
       },
       {"-dst", "textures", "a.bsp"},
       "Building index.\n" + analyzing("textures") + "Can't identify file type for textures\n" +
           "Error: Nothing was converted: the index textures could not be read " + kinds,
       1, "a.dst"},
      {"an index whose header is not of its kind", [] { support::write_file("wads.idx", {'W', 'A', 'D', '2'}); },
       {"-dst", "wads.idx", "a.bsp"},
       "Building index.\n" + analyzing("wads.idx") + "IDX file does not begin with \"tCRN\".\n\n" +
           "Error: Nothing was converted: the index wads.idx could not be read " + kinds,
       1, "a.dst"},
      {"a missing index", {}, {"-bsp", "nothere.idx", "a.dst"},
       "Building index.\nFile error: Could not open nothere.idx: No such file or directory.\n\n"
       "Error: Nothing was converted: the index nothere.idx could not be read " + kinds,
       1, ""},
      {"a folder with nothing to read as the index", [] { fs::create_directory("empty"); },
       {"-dst", "empty", "a.bsp"},
       "Building index.\nFolder empty holds no file to read (.bsp .dst .pak .wad .idx .zip .pk3 palette.lmp).\n\n"
       "Error: Nothing was converted: the index empty could not be read " + kinds,
       1, "a.dst"},
      {"a missing source", {}, {"-list", "nothere.bsp", "tex.wad"},
       "File error: Could not open nothere.bsp: No such file or directory.\n\n" + tex_wad + "Indexed 1 file:\n#1: " +
           here.full("tex.wad") + "\n\nFound 2 miptextures in all:\n\n\"sky\" (8x8) at 392 in file #1\n"
           "\"wall\" (16x16) at 12 in file #1\n",
       1, ""},
      {"an existing WAD2", make("o.wad"), {"-wad2", "o.wad", "tex.wad"},
       "Making WAD2: o.wad\nError: File o.wad already exists.\n", 1, ""},
      {"an existing IDX", make("o.idx"), {"-idx", "o.idx", "tex.wad"},
       "Making IDX: o.idx\nError: File o.idx already exists.\n", 1, ""},
      {"an existing picture folder", [] { fs::create_directory("pics"); }, {"-png", "pics", "tex.wad"},
       "Making pictures: pics\nError: Folder pics already exists.\n", 1, ""},
      {"an existing DST", make("a.dst"), {"-dst", "tex.wad", "a.bsp"},
       "Building index.\n" + tex_wad + "File error: File a.dst already exists.\n\n"
       "There were errors converting:\n  a.bsp\n\nNo file was converted.\n",
       1, ""},
      {"an existing BSP: the level a DST was made from", stripped_copy("c.bsp", false),
       {"-bsp", "tex.wad", "c.dst"},
       "Building index.\n" + tex_wad + "c.bsp is already what c.dst restores.\n\n"
       "Successfully converted:\n  c.dst\n\nRestored 1 file (1,235 bytes), checked against its SHA-256.\n",
       0, ""},
      {"an existing BSP: the level a DST was made from, changed since", stripped_copy("d.bsp", true),
       {"-bsp", "tex.wad", "d.dst"},
       "Building index.\n" + tex_wad + "File error: File d.bsp already exists.\n\n"
       "There were errors converting:\n  d.dst\n\nNo file was converted.\n",
       1, ""},
      {"--version", {}, {"--version"}, "", 0, ""},
      {"another option", {}, {"--verbose"}, "Option parsing failed: Unknown option --verbose." + support::usage, 2,
       ""},
  };
  for (const user_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.prepare) c.prepare();
    const auto r = support::run(c.args);
    const std::string first = "TEXCAIRN Cairnkeeper, version " TEXCAIRN_VERSION_TEXT "\n";
    EXPECT_EQ(r.out, (c.args[0] == "--version" ? first : support::banner) + c.printed);
    EXPECT_EQ(r.status, c.status);
    if (!c.not_made.empty()) {
      EXPECT_FALSE(fs::exists(c.not_made));
    }
  }
  EXPECT_EQ(support::read_text("o.wad"), "old");
  EXPECT_EQ(support::read_text("o.idx"), "old");
  EXPECT_EQ(support::read_text("a.dst"), "old");
}

}  // namespace
