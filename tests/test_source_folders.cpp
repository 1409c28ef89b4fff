// A folder given as a source: the files below it that a reader takes, in
// byte order of their paths, each read as if it had been named in its
// place; links to folders inside are passed over, a file met twice is read
// once.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <map>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;
using support::scratch_folder;

bytes level_with(const std::string& texture, unsigned seed) {
  build::bsp level;
  level.slots = {build::miptex_record(texture, 16, 16, seed)};
  return level.build();
}

bytes wad_with(const std::string& texture, unsigned seed) { return build::wad2({build::texture_lump(texture, 16, 8, seed)}); }

// tree/ holds sources at several depths, a file that is not one, a cut
// level, links to a file inside and outside the tree and to a folder, a
// folder named like a source, an empty folder and a pipe; other/ lies
// outside it.
void make_tree() {
  support::write_file("tree/a.bsp", level_with("aa", 1));
  support::write_file("tree/b.wad", wad_with("bb", 2));
  support::write_file("tree/notes.txt", {'h', 'i'});
  support::write_file("tree/gfx/palette.lmp", build::palette());
  support::write_file("tree/sub/bad.bsp", {29, 0, 0});
  support::write_file("tree/sub/c.wad", wad_with("cc", 3));
  support::write_file("tree/z.bsp/d.bsp", level_with("dd", 4));
  support::write_file("other/o.wad", wad_with("oo", 5));
  fs::create_directories("tree/empty");
  fs::create_symlink("../b.wad", "tree/sub/again.wad");
  fs::create_symlink("../../other/o.wad", "tree/sub/more.wad");
  fs::create_symlink("../other", "tree/linked.wad");
  ASSERT_EQ(::mkfifo("tree/pipe.pak", 0600), 0);
}

// What a run leaves: its output, status, and every file it wrote.
struct outcome {
  std::string out;
  int status;
  std::map<std::string, bytes> written;
  bool operator==(const outcome&) const = default;
};

outcome run_collecting(const std::vector<std::string>& args, const std::string& output) {
  const auto r = support::run(args, "timeout 20");
  outcome o{r.out, r.status, {}};
  if (fs::is_directory(output))
    for (const auto& e : fs::recursive_directory_iterator(output))
      o.written[fs::relative(e.path(), output).string()] = support::read_file(e.path());
  else if (fs::exists(output))
    o.written[""] = support::read_file(output);
  fs::remove_all(output);
  return o;
}

TEST(SourceFolders, AFolderReadsAsItsSourceFilesNamedInByteOrder) {
  scratch_folder here;
  make_tree();
  const std::vector<std::string> files = {"tree/a.bsp",     "tree/b.wad",        "tree/gfx/palette.lmp",
                                          "tree/sub/bad.bsp", "tree/sub/c.wad", "tree/sub/more.wad",
                                          "tree/z.bsp/d.bsp"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& sources) {
    head.insert(head.end(), sources.begin(), sources.end());
    return head;
  };
  struct equivalence {
    std::vector<std::string> command;  // before the sources
    std::string output;
    std::vector<std::string> folders, named;
  };
  support::write_file("level.bsp", level_with("oo", 5));
  const std::vector<equivalence> cases = {
      {{"-list"}, "", {"tree"}, files},
      {{"-list"}, "", {"tree/"}, files},
      {{"-wad2", "out.wad"}, "out.wad", {"tree"}, files},
      {{"-idx", "out.idx"}, "out.idx", {"tree"}, files},
      {{"-png", "pics"}, "pics", {"tree"}, files},
      // A link to a folder named on the command line is the user's choice.
      {{"-list"}, "", {"tree/linked.wad"}, {"tree/linked.wad/o.wad"}},
      {{"-dst", "other"}, "level.dst", {"level.bsp"}, {"level.bsp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.folders[0]);
    const bool dst = c.command[0] == "-dst";
    const outcome folder = run_collecting(with(c.command, c.folders), c.output);
    const outcome named = run_collecting(with(dst ? std::vector<std::string>{"-dst", "other/o.wad"} : c.command, c.named),
                                         c.output);
    // Only the summary tells the folder's file of no kind (notes.txt), passed over.
    const std::string passed = "Passed over 1 file in the folders, of no kind a reader takes.\n";
    const bool in_tree = c.folders[0].rfind("tree", 0) == 0 && c.folders[0] != "tree/linked.wad";
    std::string shown = folder.out;
    if (in_tree && shown.find(passed) != std::string::npos) shown.erase(shown.find(passed), passed.size());
    EXPECT_EQ(support::count_of(folder.out, passed), in_tree ? 1u : 0u) << folder.out;
    EXPECT_EQ(shown, named.out);
    EXPECT_EQ(folder.status, named.status);
    EXPECT_EQ(folder.written, named.written);
    EXPECT_FALSE(folder.out.empty());
    EXPECT_EQ(folder.written.empty(), c.output.empty());
  }
}

TEST(SourceFolders, EmptyFoldersAndAnIndexFolderThatDoesNotReadWhole) {
  scratch_folder here;
  make_tree();
  support::write_file("level.bsp", level_with("oo", 5));
  const std::string nothing = "No files indexed.\n\nNo miptextures found.\n";
  // A folder below that cannot be listed: root lists any, so the run is
  // made as nobody then.
  support::write_file("some/a.wad", wad_with("aa", 6));
  fs::create_directories("some/locked");
  fs::permissions("some/locked", fs::perms::none);
  const bool root = ::geteuid() == 0;
  const bool as_nobody = root && std::system("command -v setpriv > /dev/null") == 0;
  struct expected {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string prefix = "";
  };
  std::vector<expected> cases = {
      {{"-list", "tree/empty"},
       "Folder tree/empty holds no file to read (.bsp .dst .pak .wad .idx .zip .pk3 palette.lmp).\n\n" + nothing, 0},
      // tree/sub read alone: its link to b.wad is read under the link's
      // name; the cut level has its own line, and the others go on.
      {{"-list", "tree/sub"},
       "Analyzing file " + here.full("tree/sub/again.wad") + " :\nOpening WAD2 file with 1 lump.\n" +
           "Found 1 new miptexture.\n\nAnalyzing file " + here.full("tree/sub/bad.bsp") + " :\nFile error: BSP file header is cut short.\n\n" +
           "Analyzing file " + here.full("tree/sub/c.wad") + " :\nOpening WAD2 file with 1 lump.\n" +
           "Found 1 new miptexture.\n\nAnalyzing file " + here.full("tree/sub/more.wad") +
           " :\nOpening WAD2 file with 1 lump.\nFound 1 new miptexture.\n\nIndexed 3 files:\n#1: " +
           here.full("tree/sub/again.wad") + "\n#2: " + here.full("tree/sub/c.wad") + "\n#3: " +
           here.full("tree/sub/more.wad") + "\n\nFound 3 miptextures in all:\n\n\"bb\" (16x8) at 12 in file #1\n" +
           "\"cc\" (16x8) at 12 in file #2\n\"oo\" (16x8) at 12 in file #3\n",
       1},
  };
  if (!root || as_nobody)
    cases.push_back({{"-list", "some"},
                     "Analyzing file " + here.full("some/a.wad") + " :\nOpening WAD2 file with 1 lump.\n" +
                         "Found 1 new miptexture.\n\nFile error: Could not open folder some/locked: Permission denied.\n\n" +
                         "Indexed 1 file:\n#1: " + here.full("some/a.wad") +
                         "\n\nFound 1 miptexture in all:\n\n\"aa\" (16x8) at 12 in file #1\n",
                     1, as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto r = support::run(c.args, "timeout 20 " + c.prefix);
    EXPECT_EQ(r.out, support::banner + c.out);
    EXPECT_EQ(r.status, c.status);
  }
  // An index folder with a file that does not read converts nothing.
  const auto r = support::run({"-dst", "tree", "level.bsp"}, "timeout 20");
  EXPECT_NE(r.out.find("File error: BSP file header is cut short.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("level.bsp"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists("level.dst"));
}

}  // namespace
