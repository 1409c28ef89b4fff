// Faults from outside while writing: a full disk (the file-size limit of a
// child process, with SIGXFSZ ignored so that writes fail with EFBIG as on a
// full disk), output names that exist or appear during the run, indexed
// files that went away or changed, output folders that do not exist.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "child_run.hpp"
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

// The names in the current folder, hidden ones too, sorted.
std::vector<std::string> listing() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How the program meets a file system: with unnamed files (the program as
// a user runs it, on this machine's file systems), or with named
// temporaries as where there are none (the program's run in a child).
enum class temporaries { unnamed, named };
const char* to_string(temporaries t) { return t == temporaries::unnamed ? "unnamed" : "named"; }

support::run_result run_with(temporaries t, const std::vector<std::string>& args, bool disk_full) {
  if (t == temporaries::unnamed) return support::run(args, disk_full ? full_disk : "");
  child::options o;
  o.named_temporaries = true;
  if (disk_full) o.file_limit = 8 * 512;
  const auto r = child::run(args, o);
  return {r.out, r.status};
}

// A full disk at every writer: the run fails with the system's reason, says
// neither "Done." nor "Successfully converted", and leaves the folder as it
// was: nothing under the output's name, no temporary.
TEST(Faults, AFullDiskAtEveryWriterLeavesNothing) {
  support::scratch_folder here;
  support::write_file("many.wad", build::wad2(many_textures(200)));  // 200 entries: 6.4 KB of IDX
  // 30 lumps of 124 bytes take 3732 bytes with the header; their 960-byte
  // directory no longer fits in 4 KB.
  support::write_file("thirty.wad", build::wad2(many_textures(30)));
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  fs::create_directories("made");
  support::write_file("made/x.bsp", big_level());  // 8 kept 64 x 64 textures: 44 KB of DST
  fs::current_path("made");
  ASSERT_EQ(support::run({"-dst", "../index.wad", "x.bsp"}).status, 0);
  fs::current_path(here.path());
  support::write_file("x.bsp", big_level());
  fs::copy_file("made/x.dst", "y.dst");
  fs::remove_all("made");

  struct writer_case {
    std::string what;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<writer_case> cases = {
      {"-wad2, lumps", {"-wad2", "out.wad", "many.wad"}, "Error: Could not write WAD2 file out.wad: File too large\n"},
      {"-wad2, directory", {"-wad2", "out.wad", "thirty.wad"},
       "Found 30 new miptextures.\n\nError: Could not write WAD2 file out.wad: File too large\n"},
      {"-idx", {"-idx", "out.idx", "many.wad"}, "Error: Could not write IDX file out.idx: File too large\n"},
      {"-dst", {"-dst", "index.wad", "x.bsp"},
       "File error: Could not write destination file: File too large.\n\nThere were errors converting:\n  x.bsp\n"},
      {"-bsp", {"-bsp", "index.wad", "y.dst"},
       "File error: Could not write destination file: File too large.\n\nThere were errors converting:\n  y.dst\n"},
  };
  const auto before = listing();
  for (const temporaries t : {temporaries::unnamed, temporaries::named}) {
    for (const writer_case& c : cases) {
      SCOPED_TRACE(c.what + std::string(", ") + to_string(t));
      const auto r = run_with(t, c.args, true);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(contains(r.out, c.message)) << r.out;
      EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
      EXPECT_FALSE(contains(r.out, "Successfully converted")) << r.out;
      EXPECT_EQ(listing(), before);
      // Without the limit the same run succeeds: the limit was the fault.
      if (t == temporaries::named) {
        const auto whole = run_with(t, c.args, false);
        EXPECT_EQ(whole.status, 0) << whole.out;
        for (const auto& name : listing())
          if (std::find(before.begin(), before.end(), name) == before.end()) fs::remove(name);
      }
    }
  }
}

// The sources of every kind of output: a WAD, a level and its DST (as
// y.dst), and a WAD with a palette for pictures.
void lay_out_sources_of_every_output() {
  support::write_file("src.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  support::write_file("x.bsp", big_level());
  ASSERT_EQ(support::run({"-dst", "src.wad", "x.bsp"}).status, 0);
  fs::rename("x.dst", "y.dst");
  support::write_file("pics.wad", build::wad2({{"palette", build::palette(), 64}, build::texture_lump("wall", 16, 16, 1)}));
}

// A command, the output it would write, and how it refuses that name.
struct command {
  std::vector<std::string> args;
  std::string output;
  std::string refusal;
};

// Another process creates the output's name while the run works (between the
// check at the start and the naming of the finished file): that file is
// never replaced, the run reports the name as existing, and its own output
// is dropped.
TEST(Faults, ANameCreatedDuringTheRunIsNeverReplaced) {
  support::scratch_folder here;
  ASSERT_NO_FATAL_FAILURE(lay_out_sources_of_every_output());
  const std::vector<command> commands = {
      {{"-wad2", "out.wad", "src.wad"}, "out.wad", "Error: File out.wad already exists.\n"},
      {{"-idx", "out.idx", "src.wad"}, "out.idx", "Error: File out.idx already exists.\n"},
      {{"-dst", "src.wad", "x.bsp"}, "x.dst",
       "File error: File x.dst already exists.\n\nThere were errors converting:\n  x.bsp\n" + support::none_converted},
      {{"-bsp", "src.wad", "y.dst"}, "y.bsp",
       "File error: File y.bsp already exists.\n\nThere were errors converting:\n  y.dst\n" + support::none_converted},
      // The folder of -png is published the same way (temporaries do not
      // matter to it).
      {{"-png", "out", "pics.wad"}, "out", "Error: Folder out already exists.\n"},
  };
  // The other process, at the last moment before the name is given.
  static const auto other_process = [](const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::write(fd, "keep", 4);
      ::close(fd);
    }
  };
  const auto before = listing();
  for (const bool named : {false, true}) {
    for (const command& c : commands) {
      SCOPED_TRACE(c.output + (named ? ", named temporaries" : ", unnamed"));
      child::options o;
      o.named_temporaries = named;
      o.before_naming = other_process;
      const auto r = child::run(c.args, o);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(contains(r.out, c.refusal)) << r.out;
      EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
      EXPECT_FALSE(contains(r.out, "Successfully converted")) << r.out;
      EXPECT_EQ(support::read_text(c.output), "keep");
      fs::remove(c.output);
      EXPECT_EQ(listing(), before) << "no temporary is left";
    }
  }
}

// An ending signal that comes the moment an output exists under a temporary
// name (raised there, while the signals are held for its registration)
// removes it: no output is made before its removal is registered, so a run
// stopped in its first moments leaves nothing either.
TEST(Faults, ASignalTheMomentAnOutputIsMadeLeavesNothing) {
  support::scratch_folder here;
  ASSERT_NO_FATAL_FAILURE(lay_out_sources_of_every_output());
  const auto before = listing();
  const std::vector<std::vector<std::string>> commands = {
      {"-wad2", "out.wad", "src.wad"}, {"-idx", "out.idx", "src.wad"}, {"-dst", "src.wad", "x.bsp"},
      {"-bsp", "src.wad", "y.dst"},    {"-png", "out", "pics.wad"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    child::options o;
    o.named_temporaries = true;
    o.after_making = [](const char*) { ::raise(SIGTERM); };
    const auto r = child::run(args, o);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    EXPECT_EQ(listing(), before) << r.out;
  }
}

// An output name that exists, in any of its forms, is never written to: a
// file, a link to a file, a link to nothing (a check-then-create program
// would create its target), and a file created just before the run starts.
TEST(Faults, AnOutputNameThatExistsIsNeverTouched) {
  support::scratch_folder here;
  support::write_file("src.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  support::write_file("x.bsp", big_level());
  support::write_file("x.dst.bak", {});
  const std::vector<command> commands = {
      {{"-wad2", "out.wad", "src.wad"}, "out.wad", "Error: File out.wad already exists.\n"},
      {{"-idx", "out.idx", "src.wad"}, "out.idx", "Error: File out.idx already exists.\n"},
      {{"-dst", "src.wad", "x.bsp"}, "x.dst", "File error: File x.dst already exists.\n"},
      {{"-bsp", "src.wad", "y.dst"}, "y.bsp", "File error: File y.bsp already exists.\n"},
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
// touched by the second conversion: it is already that source's DST.
TEST(Faults, ADestinationMadeEarlierInTheSameRunIsNotTouched) {
  support::scratch_folder here;
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  support::write_file("x.bsp", big_level());
  const auto r = support::run({"-dst", "index.wad", "x.bsp", "x.bsp"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "\n\nx.dst is already the DST of x.bsp.\n\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Successfully converted:\n  x.bsp\n  x.bsp\n")) << r.out;
  const bytes first = support::read_file("x.dst");
  fs::create_directories("alone");
  fs::copy_file("x.bsp", "alone/x.bsp");
  fs::copy_file("index.wad", "alone/index.wad");
  fs::current_path("alone");
  ASSERT_EQ(support::run({"-dst", "index.wad", "x.bsp"}).status, 0);
  EXPECT_EQ(support::read_file("x.dst"), first);
}

// Restoring needs the indexed files as they were: one removed or changed
// after the level was stripped fails the level, leaving no .bsp (a cut one
// would pass for a level), and fetching from it fails the source.
TEST(Faults, AnIndexedFileRemovedOrChangedBetweenStrippingAndRestoring) {
  support::scratch_folder here;
  const std::vector<build::wad_lump> lumps = {build::texture_lump("wall", 16, 16, 1)};
  support::write_file("data.wad", build::wad2(lumps));
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1)};
  support::write_file("x.bsp", level.build());
  ASSERT_EQ(support::run({"-idx", "data.idx", "data.wad"}).status, 0);
  ASSERT_EQ(support::run({"-dst", "data.idx", "x.bsp"}).status, 0);
  fs::rename("x.bsp", "original.bsp");
  const std::string wad = here.full("data.wad");
  fs::remove("data.wad");

  const auto restored = support::run({"-bsp", "data.idx", "x.dst"});
  EXPECT_EQ(restored.status, 1) << restored.out;
  EXPECT_TRUE(contains(restored.out, "Replacing \"wall\" (16x16)\n"
                                     "File error: Miptexture was not found in index or didn't read: wall "
                                     "(16x16), indexed in " + wad + ": Could not open " + wad +
                                     ": No such file or directory.\n"))
      << restored.out;
  EXPECT_TRUE(contains(restored.out, "There were errors converting:\n  x.dst\n")) << restored.out;
  EXPECT_FALSE(contains(restored.out, "Successfully converted")) << restored.out;
  EXPECT_EQ(listing(), (std::vector<std::string>{"data.idx", "original.bsp", "x.dst"}));

  const auto gathered = support::run({"-wad2", "out.wad", "data.idx"});
  EXPECT_EQ(gathered.status, 1) << gathered.out;
  EXPECT_TRUE(contains(gathered.out, "\nOpening indexed file: " + here.full("data.wad") +
                                         " (-1 bytes).\nFile error: Error in index -- bad location\n"))
      << gathered.out;

  // A file of the same name holding another texture there is no better.
  support::write_file("data.wad", build::wad2({build::texture_lump("door", 16, 16, 1)}));
  fs::remove("out.wad");
  const auto changed = support::run({"-bsp", "data.idx", "x.dst"});
  EXPECT_EQ(changed.status, 1) << changed.out;
  EXPECT_TRUE(contains(changed.out, "File error: Miptexture was not found in index or didn't read: wall (16x16), "
                                    "indexed in " + here.full("data.wad") +
                                    ": Another miptexture lies where the index says.\n"))
      << changed.out;
  EXPECT_TRUE(contains(changed.out, "There were errors converting:\n  x.dst\n")) << changed.out;
  EXPECT_EQ(listing(), (std::vector<std::string>{"data.idx", "data.wad", "original.bsp", "x.dst"}));
}

TEST(Faults, AnOutputFolderThatDoesNotExist) {
  support::scratch_folder here;
  support::write_file("src.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  const auto wad2 = support::run({"-wad2", "missing/out.wad", "src.wad"});
  EXPECT_EQ(wad2.out, support::banner +
                          "Making WAD2: missing/out.wad\n"
                          "Error: File missing/out.wad could not be created: No such file or directory.\n");
  EXPECT_EQ(wad2.status, 1);
  const auto idx = support::run({"-idx", "missing/out.idx", "src.wad"});
  EXPECT_EQ(idx.out, support::banner +
                         "Making IDX: missing/out.idx\n"
                         "Error: File missing/out.idx could not be created: No such file or directory.\n");
  EXPECT_EQ(idx.status, 1);
  const auto dst = support::run({"-dst", "src.wad", "missing/x.bsp"});
  EXPECT_TRUE(contains(dst.out, "File error: Source file missing/x.bsp not found.\n\nThere were errors converting:\n  missing/x.bsp\n"))
      << dst.out;
  EXPECT_EQ(dst.status, 1);
  EXPECT_FALSE(fs::exists("missing"));
}

}  // namespace
