// Faults from outside while writing: a full disk (the file-size limit of a
// child process, with SIGXFSZ ignored so that writes fail with EFBIG as on a
// full disk), output names that exist, indexed files that went away, output
// folders that do not exist.
#include <unistd.h>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;

// Files written by the child stop at 8 blocks of 512 bytes (4 KB); its
// standard output too, so every run here prints less than that.
const std::string full_disk = "trap '' XFSZ; ulimit -f 8;";

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Distinct 8 x 8 textures, many enough for every output to pass 4 KB.
std::vector<build::wad_lump> many_textures(int n) {
  std::vector<build::wad_lump> lumps;
  for (int k = 0; k < n; ++k) lumps.push_back(build::texture_lump("t" + std::to_string(k), 8, 8, k));
  return lumps;
}

bytes big_level() {
  build::bsp level;
  for (int k = 0; k < 8; ++k) level.slots.push_back(build::miptex_record("big" + std::to_string(k), 64, 64, k));
  return level.build();
}

TEST(Faults, FullDiskWhileWritingAWad2) {
  support::scratch_folder here;
  support::write_file("src.wad", build::wad2(many_textures(200)));
  {
    const auto r = support::run({"-wad2", "out.wad", "src.wad"}, full_disk);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Error: Could not write WAD2 file out.wad: File too large\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
    // The file stays, and never passes for a valid WAD2.
    ASSERT_TRUE(fs::exists("out.wad"));
    const bytes written = support::read_file("out.wad");
    ASSERT_GE(written.size(), 12u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 12), std::string("BadWad2File\x1A"));
    const auto listed = support::run({"-list", "out.wad"});
    EXPECT_TRUE(contains(listed.out, "Invalid WAD2 file header.\n")) << listed.out;
  }
}

TEST(Faults, FullDiskWhileWritingTheWad2DirectoryOnly) {
  support::scratch_folder here;
  // 30 lumps of 124 bytes take 3732 bytes with the header; their 960-byte
  // directory no longer fits in 4 KB.
  support::write_file("src.wad", build::wad2(many_textures(30)));
  const auto r = support::run({"-wad2", "out.wad", "src.wad"}, full_disk);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "Found 30 new miptextures.\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Error: Could not write WAD2 file out.wad: File too large\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
  const bytes written = support::read_file("out.wad");
  ASSERT_GE(written.size(), 12u);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 12), std::string("BadWad2File\x1A"));
}

TEST(Faults, FullDiskWhileWritingAnIdx) {
  support::scratch_folder here;
  support::write_file("src.wad", build::wad2(many_textures(200)));  // 200 entries: 6.4 KB of IDX
  const auto r = support::run({"-idx", "out.idx", "src.wad"}, full_disk);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "Error: Could not write IDX file out.idx: File too large\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
  EXPECT_TRUE(fs::exists("out.idx"));
}

TEST(Faults, FullDiskWhileStrippingAndRestoring) {
  support::scratch_folder here;
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  support::write_file("x.bsp", big_level());  // 8 kept 64 x 64 textures: 44 KB of DST
  const auto stripped = support::run({"-dst", "index.wad", "x.bsp"}, full_disk);
  EXPECT_EQ(stripped.status, 1) << stripped.out;
  EXPECT_TRUE(contains(stripped.out, "File error: Could not write destination file: File too large.\n"))
      << stripped.out;
  EXPECT_TRUE(contains(stripped.out, "There were errors converting:\n  x.bsp\n")) << stripped.out;
  EXPECT_FALSE(contains(stripped.out, "Successfully converted")) << stripped.out;

  // The same level stripped without a limit, restored with one.
  fs::remove("x.dst");
  ASSERT_EQ(support::run({"-dst", "index.wad", "x.bsp"}).status, 0);
  fs::rename("x.bsp", "original.bsp");
  const auto restored = support::run({"-bsp", "index.wad", "x.dst"}, full_disk);
  EXPECT_EQ(restored.status, 1) << restored.out;
  EXPECT_TRUE(contains(restored.out, "File error: Could not write destination file: File too large.\n"))
      << restored.out;
  EXPECT_TRUE(contains(restored.out, "There were errors converting:\n  x.dst\n")) << restored.out;
  EXPECT_FALSE(contains(restored.out, "Successfully converted")) << restored.out;
  EXPECT_TRUE(fs::exists("x.bsp")) << "a partly written destination stays";
}

// An output name that exists, in any of its forms, is never written to: a
// file, a link to a file, a link to nothing (a check-then-create program
// would create its target), and a file created just before the run starts.
TEST(Faults, AnOutputNameThatExistsIsNeverTouched) {
  support::scratch_folder here;
  support::write_file("src.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  support::write_file("x.bsp", big_level());
  support::write_file("x.dst.bak", {});
  struct command {
    std::vector<std::string> args;
    std::string output;
    std::string refusal;
  };
  const std::vector<command> commands = {
      {{"-wad2", "out.wad", "src.wad"}, "out.wad", "Process error: WAD2 output file already exists.\n"},
      {{"-idx", "out.idx", "src.wad"}, "out.idx", "Error: File out.idx already exists.\n"},
      {{"-dst", "src.wad", "x.bsp"}, "x.dst", "File error: Destination file already exists.\n"},
      {{"-bsp", "src.wad", "y.dst"}, "y.bsp", "File error: Destination file already exists.\n"},
  };
  support::write_file("y.dst", {'Z', 'a', 'r', 'n', 'o', 'D', 'S', 'T'});
  const bytes kept = {'k', 'e', 'e', 'p'};
  for (const command& c : commands) {
    for (const std::string form : {"file", "link to a file", "link to nothing", "created just before"}) {
      SCOPED_TRACE(c.output + " as " + form);
      fs::remove(c.output);
      fs::remove("target");
      std::string prefix;
      if (form == "file") support::write_file(c.output, kept);
      if (form == "link to a file") {
        support::write_file("target", kept);
        fs::create_symlink("target", c.output);
      }
      if (form == "link to nothing") fs::create_symlink("target", c.output);
      if (form == "created just before") prefix = "printf keep > " + c.output + ";";
      const auto r = support::run(c.args, prefix);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(contains(r.out, c.refusal)) << r.out;
      EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
      EXPECT_FALSE(contains(r.out, "Successfully converted")) << r.out;
      if (form == "link to nothing") {
        EXPECT_FALSE(fs::exists("target")) << "the link was followed";
      } else {
        EXPECT_EQ(support::read_file(form == "link to a file" ? "target" : c.output), kept);
      }
    }
  }
}

// A destination created during the run (the same source named twice) is not
// touched by the second conversion.
TEST(Faults, ADestinationMadeEarlierInTheSameRunIsNotTouched) {
  support::scratch_folder here;
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  support::write_file("x.bsp", big_level());
  const auto r = support::run({"-dst", "index.wad", "x.bsp", "x.bsp"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "File error: Destination file already exists.\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Successfully converted:\n  x.bsp\n\nThere were errors converting:\n  x.bsp\n")) << r.out;
  const bytes first = support::read_file("x.dst");
  fs::create_directories("alone");
  fs::copy_file("x.bsp", "alone/x.bsp");
  fs::copy_file("index.wad", "alone/index.wad");
  fs::current_path("alone");
  ASSERT_EQ(support::run({"-dst", "index.wad", "x.bsp"}).status, 0);
  EXPECT_EQ(support::read_file("x.dst"), first);
}

// Restoring needs the indexed files as they were: one removed after the
// index was made fails the level, and fetching from it fails the source.
TEST(Faults, AnIndexedFileRemovedBetweenIndexingAndRestoring) {
  support::scratch_folder here;
  const std::vector<build::wad_lump> lumps = {build::texture_lump("wall", 16, 16, 1)};
  support::write_file("data.wad", build::wad2(lumps));
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1)};
  support::write_file("x.bsp", level.build());
  ASSERT_EQ(support::run({"-idx", "data.idx", "data.wad"}).status, 0);
  ASSERT_EQ(support::run({"-dst", "data.idx", "x.bsp"}).status, 0);
  fs::rename("x.bsp", "original.bsp");
  fs::remove("data.wad");

  const auto restored = support::run({"-bsp", "data.idx", "x.dst"});
  EXPECT_EQ(restored.status, 1) << restored.out;
  EXPECT_TRUE(contains(restored.out, "Replacing \"wall\" (16x16)\n"
                                     "File error: Miptexture was not found in index or didn't read.\n"))
      << restored.out;
  EXPECT_TRUE(contains(restored.out, "There were errors converting:\n  x.dst\n")) << restored.out;
  EXPECT_FALSE(contains(restored.out, "Successfully converted")) << restored.out;

  const auto gathered = support::run({"-wad2", "out.wad", "data.idx"});
  EXPECT_EQ(gathered.status, 1) << gathered.out;
  EXPECT_TRUE(contains(gathered.out, "\nOpening indexed file: " + here.full("data.wad") +
                                         " (-1 bytes).\nFile error: Error in index -- bad location\n"))
      << gathered.out;

  // A file of the same name holding another texture there is no better.
  support::write_file("data.wad", build::wad2({build::texture_lump("door", 16, 16, 1)}));
  fs::remove("x.bsp");
  const auto changed = support::run({"-bsp", "data.idx", "x.dst"});
  EXPECT_EQ(changed.status, 1) << changed.out;
  EXPECT_TRUE(contains(changed.out, "File error: Miptexture was not found in index or didn't read.\n"))
      << changed.out;
  EXPECT_TRUE(contains(changed.out, "There were errors converting:\n  x.dst\n")) << changed.out;
}

TEST(Faults, AnOutputFolderThatDoesNotExist) {
  support::scratch_folder here;
  support::write_file("src.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  const auto wad2 = support::run({"-wad2", "missing/out.wad", "src.wad"});
  EXPECT_EQ(wad2.out, support::banner +
                          "Making WAD2: missing/out.wad\n"
                          "Process error: WAD2 output file could not be created: No such file or directory.\n");
  EXPECT_EQ(wad2.status, 1);
  const auto idx = support::run({"-idx", "missing/out.idx", "src.wad"});
  EXPECT_EQ(idx.out, support::banner +
                         "Making IDX: missing/out.idx\n"
                         "Error: File missing/out.idx could not be created: No such file or directory.\n");
  EXPECT_EQ(idx.status, 1);
  const auto dst = support::run({"-dst", "src.wad", "missing/x.bsp"});
  EXPECT_TRUE(contains(dst.out, "File error: Source file not found.\n\nThere were errors converting:\n  missing/x.bsp\n"))
      << dst.out;
  EXPECT_EQ(dst.status, 1);
  EXPECT_FALSE(fs::exists("missing"));
}

}  // namespace
