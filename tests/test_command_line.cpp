// The command line as a user types it: refusals, the usage text and the
// exit statuses.
#include "support.hpp"

namespace {

using support::usage;

// One refused command line: the arguments without the program's name, and the text expected
// between "Option parsing failed: " and the usage text.
struct refusal {
  std::vector<std::string> args;
  std::string reason;
};

TEST(CommandLine, RefusedCommandLinesGiveTheReasonTheUsageAndStatus2) {
  support::scratch_folder here;
  // Long enough to show that the reason repeats an unknown option in full, however long it is.
  const std::string long_name(5000, 'x');
  const std::vector<refusal> cases = {
      {{}, "No option specified."},
      {{"-list"}, "Too few parameters."},
      {{"-wad2", "out.wad"}, "Too few parameters."},
      {{"-idx", "out.idx"}, "Too few parameters."},
      {{"-dst", "index.idx"}, "Too few parameters."},
      {{"-BSP", "index.idx"}, "Too few parameters."},
      {{"-png", "out"}, "Too few parameters."},
      {{"e1m1.bsp"}, "Unknown option e1m1.bsp."},
      {{"-lis", "a.bsp"}, "Unknown option -lis."},
      {{"--list", "a.bsp"}, "Unknown option --list."},
      {{"-help"}, "Unknown option -help."},
      {{"--versions"}, "Unknown option --versions."},
      {{long_name, "a.bsp"}, "Unknown option " + long_name + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto r = support::run(c.args);
    // The whole output is compared, so a warning or a partial listing printed before the refusal
    // would fail the row too.
    EXPECT_EQ(r.out, support::banner + "Option parsing failed: " + c.reason + usage);
    EXPECT_EQ(r.status, 2);
  }
  // Checked once after all rows, which share the folder. Rows such as "-wad2 out.wad" name an
  // output, so a program that opened it before counting its parameters would leave a file here.
  EXPECT_TRUE(std::filesystem::is_empty(here.path())) << "a refused command line creates nothing";
}

TEST(CommandLine, OptionsIgnoreCaseAndOnlyTheFirstArgumentIsOne) {
  support::scratch_folder here;
  // -LIST is -list; the later "-idx" is a source name that does not exist.
  const auto r = support::run({"-LIST", "-idx", "missing.bsp"});
  // Both names fail with the same message, in the order given, which shows that "-idx" went
  // through as an ordinary source.
  EXPECT_EQ(r.out, support::banner +
                       "File error: Could not open -idx: No such file or directory.\n\n"
                       "File error: Could not open missing.bsp: No such file or directory.\n\n"
                       "No files indexed.\n"
                       "\nNo miptextures found.\n");
  // Status 1 means the command line was accepted but a source failed; a refused command line gives
  // 2.
  EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, ExitStatusIsZeroWhenEverythingWasDone) {
  support::scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16)};
  support::write_file("a.bsp", level.build());
  support::write_file("notes/notes.txt", {'h', 'i'});
  // A second naming is reported but is no error, nor is a file of no kind
  // inside a folder, which is passed over.
  const auto r = support::run({"-list", "a.bsp", "./a.bsp", "notes"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(here.full("a.bsp") + " already visited.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Folder notes holds no file to read"), std::string::npos) << r.out;
}

TEST(CommandLine, EachFailingSourceIsReportedAndTheOthersAreRead) {
  support::scratch_folder here;
  build::bsp good;
  good.slots = {build::miptex_record("wall", 8, 8)};
  support::write_file("a.bsp", good.build());
  build::bytes broken = good.build();
  build::set32(broken, build::get32(broken, 4 + 8 * 2), -1);  // the miptexture count
  support::write_file("broken.bsp", broken);
  const auto r = support::run({"-list", "missing.bsp", "broken.bsp", "a.bsp"});
  EXPECT_EQ(r.out, support::banner +
                       "File error: Could not open missing.bsp: No such file or directory.\n\n"
                       "Analyzing file " + here.full("broken.bsp") + " :\n"
                       "Opening BSP file with -1 miptextures.\n"
                       "File error: Negative miptexture count in BSP file.\n\n"
                       "Analyzing file " + here.full("a.bsp") + " :\n"
                       "Opening BSP file with 1 miptexture.\n"
                       "Found 1 new miptexture.\n"
                       "\n"
                       "Indexed 1 file:\n"
                       "#1: " + here.full("a.bsp") + "\n"
                       "\nFound 1 miptexture in all:\n\n"
                       "\"wall\" (8x8) at 141 in file #1\n");
  EXPECT_EQ(r.status, 1);
}

// Defects that spoil one record are printed as progress and are no errors
// of the run; a named level whose header is of another version is read as
// nothing, and fails as a missing one does.
TEST(CommandLine, PrintedDefectsKeepStatusZero) {
  support::scratch_folder here;
  // A texture kept outside the level: a header whose four level offsets are 0.
  build::bytes outside;
  build::put_name(outside, "outside", 16);
  for (std::int32_t v : {64, 64, 0, 0, 0, 0}) build::put32(outside, v);
  build::bsp level;
  level.slots = {outside, build::miptex_record("w8", 8, 8)};
  support::write_file("e1m1.bsp", level.build());
  build::bsp newer;
  newer.version = 30;
  support::write_file("e1m2.bsp", newer.build());
  const auto r = support::run({"-list", "e1m1.bsp", "e1m2.bsp"});
  EXPECT_EQ(r.out, support::banner +
                       "Analyzing file " + here.full("e1m1.bsp") + " :\n"
                       "Opening BSP file with 2 miptextures.\n"
                       "Invalid miptexture \"bad in old BSP\" (0x0) at 0x91 (base+0xc)\n"
                       "Found 1 new miptexture.\n"
                       "\n"
                       "Analyzing file " + here.full("e1m2.bsp") + " :\n"
                       "Bad BSP file header (possibly not version 29).\n"
                       "\n" + support::not_identified(1) +
                       "Indexed 1 file:\n"
                       "#1: " + here.full("e1m1.bsp") + "\n"
                       "\nFound 1 miptexture in all:\n\n"
                       "\"w8\" (8x8) at 185 in file #1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(support::run({"-list", "e1m1.bsp"}).status, 0);
}

}  // namespace

namespace {

// The version is written once, in CMakeLists.txt: the program's banner shows
// it, and the manual page must carry the same text wherever it shows one.
TEST(Version, TheBannerAndTheManualPageShowTheVersionTheBuildSets) {
  const std::string version = TEXCAIRN_VERSION_TEXT;
  // With no arguments the program refuses the command line after printing the banner, so only the
  // start of the output is compared.
  EXPECT_EQ(support::run({}).out.substr(0, support::banner.size()), support::banner);
  const std::string page = support::read_text(std::filesystem::path(TEXCAIRN_SOURCE_DIR) / "docs" / "texcairn.1");
  ASSERT_FALSE(page.empty()) << "docs/texcairn.1 not found";
  const std::string title = page.substr(0, page.find('\n'));
  // The quotes are part of the search, so a longer version that merely begins or ends with this
  // one does not match.
  EXPECT_NE(title.find("\"texcairn " + version + "\""), std::string::npos) << title;
  const std::string shown = "Cairnkeeper, version ";
  int count = 0;
  // The newline is compared along with the version, so extra characters after it fail. The
  // expectation does not stop the loop, and every differing place is reported with its byte
  // position.
  for (auto at = page.find(shown); at != std::string::npos; at = page.find(shown, at + 1), ++count)
    EXPECT_EQ(page.substr(at + shown.size(), version.size() + 1), version + "\n") << "at byte " << at;
  // Without this the test would pass on a page that no longer contains the phrase, as the loop
  // would never run.
  EXPECT_GT(count, 0);
}

}  // namespace
