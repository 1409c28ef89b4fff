// A collection of levels and their DSTs: DSTs read as sources, levels
// stripped against one another, restored from one another's DSTs.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "dst_support.hpp"
#include "support.hpp"
#include "zip_builder.hpp"

namespace {

using build::bytes;
namespace fs = std::filesystem;

// An empty record still takes up a slot: {wall, {}, door} is later read back as 3 miptextures. The
// program reports entries in slot order, so the order given here decides the order of the lines
// the tests expect.
bytes level_of(std::vector<bytes> slots) {
  build::bsp level;
  level.slots = std::move(slots);
  return level.build();
}

// tex.wad holds "wall"; a.bsp holds "wall" and "door", so a.dst keeps "door".
struct Collection : ::testing::Test {
  // GoogleTest makes a new fixture object for each test and constructs this member before SetUp
  // runs, so the relative names used below already lie in the scratch folder.
  support::scratch_folder here;
  // Kept as a member because the tests search a.dst for these exact bytes and also build a second
  // level from them.
  bytes door = build::normalised_record("door", 16, 16, 2);
  void SetUp() override {
    support::write_file("tex.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
    support::write_file("a.bsp", level_of({build::normalised_record("wall", 16, 16, 1), {}, door}));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
    // a.dst.
    ASSERT_EQ(support::run({"-dst", "tex.wad", "a.bsp"}).status, 0);
  }
};

TEST_F(Collection, ADstsKeptTexturesAreReadAtTheirPlacesLooseAndInArchives) {
  const bytes dst = support::read_file("a.dst");
  // Finding the record by its bytes gives the expected offset independently of the code that reads
  // DSTs.
  const long long door_at = support::position_of(dst, door);
  ASSERT_GT(door_at, 0);
  {
    miptex_index index;
    // Three entries give one new miptexture: "wall" was removed and left no pixels, the second
    // slot is empty, and only "door" is still whole.
    EXPECT_EQ(support::read_source(index, "a.dst"), support::analyzing(here, "a.dst") +
                                                        "Opening DST file with 3 miptextures.\n"
                                                        "Found 1 new miptexture.\n\n");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.entries().begin()->first, support::make_id("door", 16, 16));
    EXPECT_EQ(index.entries().begin()->second.offset, door_at) << "the record after its tag";
    miptex back;
    EXPECT_TRUE(index.get(support::make_id("door", 16, 16), back));
  }
  // The archives carry the same DST bytes under a member name with a folder in it, so one set of
  // expectations serves the PAK and the ZIP.
  support::write_file("maps.pak", build::pak({{"maps/a.dst", dst}}));
  build::zip_entry member;
  member.name = "maps/a.dst";
  member.data = dst;
  support::write_file("maps.zip", build::zip({member}));
  for (const char* archive : {"maps.pak", "maps.zip"}) {
    const auto listed = support::run({"-list", archive});
    EXPECT_NE(listed.out.find("Found DST file maps/a.dst"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Found 1 new miptexture.\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"door\" (16x16)"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("\"wall\""), std::string::npos) << "a removed texture holds no pixels";
    EXPECT_EQ(listed.status, 0);
  }
}

TEST_F(Collection, ADstIsTheOnlySourceOfARun) {
  // Another level with "door": stripped against a.dst alone, restored from it.
  const bytes b = level_of({door});
  support::write_file("b.bsp", b);
  // a.dst stands where an index or a WAD would: it is the source that b.bsp is stripped against,
  // not a file to convert.
  auto r = support::run({"-dst", "a.dst", "b.bsp"});
  EXPECT_NE(r.out.find("Removing \"door\" (16x16)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  // With the level gone, the comparison below can only pass on a file that the restoring run
  // wrote.
  fs::remove("b.bsp");
  r = support::run({"-bsp", "a.dst", "b.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(support::read_file("b.bsp"), b);

  // The output name comes before the sources. One lump is expected because "door" is the only
  // texture a.dst holds whole.
  r = support::run({"-wad2", "out.wad", "a.dst"});
  EXPECT_NE(r.out.find("Wrote 1 lump to out.wad"), std::string::npos) << r.out;
  support::write_file("palette.lmp", build::palette());
  // The palette is passed as one more source and does not add to the count of pictures.
  r = support::run({"-png", "pictures", "palette.lmp", "a.dst"});
  EXPECT_NE(r.out.find("Wrote 1 picture.\n"), std::string::npos) << r.out;
}

// maps/ holds three levels that share "shared"; c.bsp's has other pixels.
struct OwnLevels : ::testing::Test {
  support::scratch_folder here;
  // The last builder argument sets the pixels: 6 in a.bsp and b.bsp, 9 in c.bsp, so name and size
  // alone cannot tell the third "shared" from the others. "shared" comes first in a.bsp and second
  // in b.bsp, so the two do not hold it at the same slot.
  std::vector<std::pair<std::string, bytes>> levels = {
      {"maps/a.bsp", level_of({build::normalised_record("shared", 16, 16, 6), build::normalised_record("own", 8, 8, 5)})},
      {"maps/b.bsp", level_of({build::normalised_record("bown", 8, 8, 7), build::normalised_record("shared", 16, 16, 6)})},
      {"maps/c.bsp", level_of({build::normalised_record("shared", 16, 16, 9)})},
  };
  void SetUp() override {
    fs::create_directory("maps");
    for (const auto& [name, data] : levels) support::write_file(name, data);
    // The index is made while all three levels exist and is not made again. It goes on naming the
    // .bsp files after they are deleted, which is what the restoring runs have to cope with.
    ASSERT_EQ(support::run({"-idx", "all.idx", "maps/"}).status, 0);
  }
  // The comparison sits inside EXPECT_TRUE, so a failure prints the level's name and not its
  // bytes, and the remaining levels are still compared.
  void expect_levels_back() {
    for (const auto& [name, data] : levels) EXPECT_TRUE(support::read_file(name) == data) << name;
  }
  // fs::remove returns false for a name that does not exist and does not throw, so this may be
  // called when some levels are already gone. The list must stay in step with the names in levels.
  static void remove_levels() {
    for (const char* name : {"maps/a.bsp", "maps/b.bsp", "maps/c.bsp"}) fs::remove(name);
  }
};

TEST_F(OwnLevels, EachSharedTextureStaysWholeInOneDstAndEveryLevelComesBack) {
  auto r = support::run({"-dst", "all.idx", "maps/a.bsp", "maps/b.bsp", "maps/c.bsp"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The index does list "shared", but as found in a.bsp itself, so a.bsp is the holder and has to
  // keep it.
  EXPECT_NE(r.out.find("Converting maps/a.bsp to maps/a.dst.\nAltering miptexure section with 2 entries.\n"
                       "Keeping \"shared\" (16x16)\nKeeping \"own\" (8x8)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Keeping \"bown\" (8x8)\nRemoving \"shared\" (16x16)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converting maps/c.bsp to maps/c.dst.\nAltering miptexure section with 1 entry.\n"
                       "Keeping \"shared\" (16x16)\n"),
            std::string::npos)
      << "other pixels under the same name are kept\n"
      << r.out;
  // The 1 is b.bsp's "shared": a.bsp keeps its copy as the holder, and the one in c.bsp has other
  // pixels.
  EXPECT_NE(support::totals_of(r.out).find("Of them, 1 was removed against the levels of this run, each kept whole "
                                           "in the DST of the level the index found it in.\n"),
            std::string::npos)
      << r.out;

  remove_levels();
  r = support::run({"-bsp", "all.idx", "maps/a.dst", "maps/b.dst", "maps/c.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  expect_levels_back();
  // The folder of DSTs is an index of its own.
  remove_levels();
  // The folder now holds the three DSTs and no level, so "shared" for b.dst has to be found in a
  // DST and not through the .bsp names in all.idx.
  r = support::run({"-bsp", "maps/", "maps/a.dst", "maps/b.dst", "maps/c.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  expect_levels_back();

  // Without the holder's DST the level that gave "shared" up cannot come
  // back, and the refusal names the texture and the file to bring back.
  fs::remove("maps/b.bsp");
  // Both a.dst and a.bsp must leave the folder, because either one alone is enough to supply
  // "shared" to b.dst.
  fs::rename("maps/a.dst", "a.dst");
  fs::rename("maps/a.bsp", "a.bsp");
  r = support::run({"-bsp", "all.idx", "maps/b.dst"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("File error: Miptexture was not found in index or didn't read: shared (16x16), indexed in " +
                       here.full("maps") + "/a.bsp: Could not open " + here.full("maps") +
                       "/a.bsp: No such file or directory.\n"),
            std::string::npos)
      << r.out;
  // b.bsp was removed before the run, so its absence shows that the refused restore left no file
  // behind.
  EXPECT_FALSE(fs::exists("maps/b.bsp"));
}

TEST_F(OwnLevels, ALevelThatGaveUpATextureToAHolderThatFailedIsNotConverted) {
  support::write_file("maps/a.dst", {'x'});  // the holder's DST cannot be made
  auto r = support::run({"-dst", "all.idx", "maps/a.bsp", "maps/b.bsp"});
  EXPECT_EQ(r.status, 1) << r.out;
  // Both levels count as failed, though b.dst itself is written: the restore below reads it. Its
  // "shared" exists only in a.bsp now, hence the advice to keep that file.
  EXPECT_NE(r.out.find("Error: maps/b.dst needs miptextures kept whole in maps/a.bsp, whose DST was not written: "
                       "keep maps/a.bsp to restore it.\n\nThere were errors converting:\n  maps/a.bsp\n  maps/b.bsp\n"),
            std::string::npos)
      << r.out;
  // While the holder stays, the dependent restores.
  fs::rename("maps/b.bsp", "b.bsp");
  // The index names a.bsp as the place of "shared" and that file is still there, so the unusable
  // a.dst beside it does not matter. The original b.bsp was moved aside to compare with.
  r = support::run({"-bsp", "all.idx", "maps/b.dst"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(support::read_file("maps/b.bsp") == support::read_file("b.bsp"));
}

TEST_F(OwnLevels, AHoldersDstMadeAgainstAnotherIndexIsNotTakenForItsOwn) {
  // a.dst gave "shared" up to a WAD: it is a.bsp's DST, but not the one this
  // run makes, which holds "shared" for b.bsp.
  support::write_file("shared.wad", build::wad2({build::texture_lump("shared", 16, 16, 6)}));
  auto r = support::run({"-dst", "shared.wad", "maps/a.bsp"});
  // This guards the setup: unless a.dst really gave "shared" up, the run below would not meet the
  // case under test.
  ASSERT_NE(r.out.find("Removing \"shared\" (16x16)\n"), std::string::npos) << r.out;
  r = support::run({"-dst", "all.idx", "maps/a.bsp", "maps/b.bsp"});
  EXPECT_EQ(r.status, 1) << r.out;
  // Taking this a.dst for the holder's own would leave b.dst relying on a "shared" that a.dst does
  // not contain. The refusal therefore has to be this one and not "is already the DST of".
  EXPECT_NE(r.out.find("File error: File maps/a.dst already exists.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error: maps/b.dst needs miptextures kept whole in maps/a.bsp"), std::string::npos) << r.out;
}

// The files of the folder tree here, for "nothing was written".
std::vector<std::string> tree() {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(".")) names.push_back(e.path().string());
  // Directory iteration has no specified order, so the names are sorted to make two calls
  // comparable. Only names are gathered, folders included; file contents are not compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(OwnLevels, CheckRestoresInMemoryAndSaysWhichDstsWouldNot) {
  ASSERT_EQ(support::run({"-dst", "all.idx", "maps/a.bsp", "maps/b.bsp", "maps/c.bsp"}).status, 0);
  // With the levels deleted, the check cannot read "shared" from a.bsp and has to take it from
  // a.dst.
  remove_levels();
  const std::vector<std::string> dsts = {"maps/a.dst", "maps/b.dst", "maps/c.dst"};
  std::vector<std::string> args = {"-check", "all.idx"};
  args.insert(args.end(), dsts.begin(), dsts.end());
  const auto before = tree();
  auto r = support::run(args);
  EXPECT_EQ(support::after_index(r.out),
            "Checking maps/a.dst.\n\nChecking maps/b.dst.\n\nChecking maps/c.dst.\n\n"
            "Would restore byte for byte:\n  maps/a.dst\n  maps/b.dst\n  maps/c.dst\n\n"
            "Checked 3 DST files: each would restore byte for byte; nothing was written.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree(), before);

  // The holder's DST deleted: the level that gave "shared" up would not
  // come back, and the check names the texture and the file.
  const bytes a_dst = support::read_file("maps/a.dst");
  fs::remove("maps/a.dst");
  // Only b.dst depends on the deleted file. c.dst kept its own "shared" and still passes, so one
  // failure does not stop the check of the next DST, yet it sets the status to 1.
  r = support::run({"-check", "all.idx", "maps/b.dst", "maps/c.dst"});
  EXPECT_EQ(support::after_index(r.out),
            "Checking maps/b.dst.\n"
            "File error: Miptexture was not found in index or didn't read: shared (16x16), indexed in " +
                here.full("maps") + "/a.bsp: Could not open " + here.full("maps") +
                "/a.bsp: No such file or directory.\n\n\n"
                "Checking maps/c.dst.\n\n"
                "Would restore byte for byte:\n  maps/c.dst\n\n"
                "Would not restore:\n  maps/b.dst\n\n"
                "Checked 2 DST files: 1 would not restore; nothing was written.\n");
  EXPECT_EQ(r.status, 1);

  // Damaged DSTs fail as restoring them would, and write nothing either.
  const auto layout_at = static_cast<std::size_t>(levels::bspx_directory(a_dst, 8).back().offset);
  bytes other_sha = a_dst;
  // XOR with 1 changes the byte whatever it held, for example 0x00 to 0x01 or 0xff to 0xfe, so the
  // damage does not depend on the level's contents.
  other_sha[layout_at + 8] ^= 1;
  other_sha = levels::resealed(other_sha);  // past the seal, to the SHA-256 check
  // The three damages are stopped by different checks, so each is paired with its own message and
  // a swapped or merged check would show.
  const std::vector<std::pair<bytes, std::string>> damaged = {
      {build::cut(a_dst, 100), "Source file is corrupt."},
      {levels::without_layout(a_dst), "DST file holds no layout record: it would restore as the same level, not "
                                      "byte for byte."},
      {other_sha, "Restored file would not be the one that was stripped: its SHA-256 differs."},
  };
  for (const auto& [data, message] : damaged) {
    SCOPED_TRACE(message);
    support::write_file("maps/a.dst", data);
    // Taken after the damaged file is written, so that file belongs to the expected tree and only
    // what the run adds or removes can differ.
    const auto listed = tree();
    r = support::run({"-check", "all.idx", "maps/a.dst"});
    EXPECT_NE(r.out.find("Checking maps/a.dst.\nFile error: " + message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(), listed);
    fs::remove("maps/a.dst");
  }
}

// A step of a collection's life: a run of the program (stopped by SIGKILL
// just before it names its second output, when `killed`), or the levels
// deleted, or a hard link made.
struct step {
  // The kind has no default value, unlike the fields after it, so a step begins with its kind and
  // may leave out the rest.
  enum kind { run, killed, delete_levels, link } what;
  std::vector<std::string> args = {};  // run: the command line; link: the file and its new name
  // Used for run and killed steps. A killed one expects 128 + SIGKILL, which is 128 + 9 = 137 on
  // Linux.
  int status = 0;
  // Looked for anywhere in the output, not compared with the whole of it. A step that leaves it
  // out has only its status checked.
  std::string said = {};  // run: printed, byte for byte
};

// Ends the very process that calls it, so it may only be installed in a child. SIGKILL cannot be
// caught, so no cleanup of the program runs and the folder stays as it was at that moment.
void kill_at_second_naming(const char*) {
  // Static, because the hook is a plain function with nowhere else to keep the count between
  // calls. The first call only raises it to 1 and returns; the second reaches 2 and kills.
  static int named = 0;
  if (++named == 2) ::kill(::getpid(), SIGKILL);
}

TEST_F(OwnLevels, RunsAgainAndOverOtherNamesLeaveEveryLevelRestorable) {
  const std::vector<std::string> strip_all = {"-dst", "all.idx", "maps/a.bsp", "maps/b.bsp", "maps/c.bsp"};
  const std::vector<std::string> restore_all = {"-bsp", "all.idx", "maps/a.dst", "maps/b.dst", "maps/c.dst"};
  // Each case is a list of steps run in order, followed by one shared ending: delete the levels
  // and restore them from the three DSTs.
  const struct {
    const char* what;
    std::vector<step> steps;
  } cases[] = {
      {"the same level named twice",
       {{step::run, {"-dst", "all.idx", "maps/a.bsp", "maps/b.bsp", "maps/a.bsp", "maps/c.bsp"}, 0,
         "maps/a.dst is already the DST of maps/a.bsp.\n\n"}}},
      {"a level named by a hard link too",
       {{step::link, {"maps/a.bsp", "alias.bsp"}},
        {step::run, {"-dst", "all.idx", "maps/a.bsp", "alias.bsp", "maps/b.bsp", "maps/c.bsp"}, 0,
         "Successfully converted:\n  maps/a.bsp\n  alias.bsp\n  maps/b.bsp\n  maps/c.bsp\n"}}},
      {"a run stopped by SIGKILL and run again",
       {{step::killed, strip_all, 128 + SIGKILL},
        {step::run, strip_all, 0, ".dst is already the DST of maps/"}}},
      {"-bsp run again over the levels it restored",
       {{step::run, strip_all, 0},
        {step::delete_levels},
        {step::run, restore_all, 0},
        {step::run, restore_all, 0,
         "maps/a.bsp is already what maps/a.dst restores.\n\nmaps/b.bsp is already what maps/b.dst restores.\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the original levels back for each case, whatever the one before it did to them. The
    // all.idx from SetUp serves all the cases.
    for (const auto& [name, data] : levels) support::write_file(name, data);
    for (const step& s : c.steps) {
      if (s.what == step::delete_levels) remove_levels();
      // The existing file comes first and the new name second, so args[0] must still exist when
      // this step runs.
      if (s.what == step::link) fs::create_hard_link(s.args[0], s.args[1]);
      if (s.what == step::run) {
        const auto r = support::run(s.args);
        EXPECT_EQ(r.status, s.status) << r.out;
        EXPECT_NE(r.out.find(s.said), std::string::npos) << r.out;
      }
      if (s.what == step::killed) {
        child::options o;
        o.before_naming = kill_at_second_naming;
        // Goes through child::run because the hook has to be passed in. Only the status is checked
        // here; the next run step shows that the first DST survived the kill and is recognised.
        EXPECT_EQ(child::run(s.args, o).status, s.status);
      }
    }
    // Every DST restores, the levels gone.
    remove_levels();
    fs::remove("alias.bsp");
    // b.dst gave "shared" up in these runs, so getting all three levels back also proves that
    // a.dst holds it whole.
    const auto r = support::run(restore_all);
    EXPECT_EQ(r.status, 0) << r.out;
    expect_levels_back();
    // A DST left behind would be met by the next case's stripping run and change what it prints.
    // alias.dst exists only in the hard link case; removing a missing name does nothing.
    for (const char* made : {"maps/a.dst", "maps/b.dst", "maps/c.dst", "alias.dst"}) fs::remove(made);
  }
}

}  // namespace
