// The command line as a user types it: refusals, the usage text and the
// exit statuses.
#include "support.hpp"

namespace {

const std::string usage =
    "\n\nOptions and syntaxes are: <required> [optional] <1 or more or wildcard>+\n"
    "* List miptextures.         texcairn -list <src>+\n"
    "* Compile a WAD2.           texcairn -wad2 <wad2file> <source>+\n"
    "* Compile an IDX.           texcairn -idx <idxfile> <source>+\n"
    "* Convert BSP's to DST's.   texcairn -dst <index> <bspfile>+\n"
    "* Convert DST's to BSP's.   texcairn -bsp <index> <dstfile>+\n"
    "\nSources and indeces can be .idx .pak .bsp .wad\n"
    "File extensions must always be explicitly specified!\n"
    "Compiling an .IDX is recommended for faster BSP / DST conversion.\n"
    "\n\n";

struct refusal {
  std::vector<std::string> args;
  std::string reason;
};

TEST(CommandLine, RefusedCommandLinesGiveTheReasonTheUsageAndStatus2) {
  support::scratch_folder here;
  const std::string long_name(5000, 'x');
  const std::vector<refusal> cases = {
      {{}, "No option specified."},
      {{"-list"}, "Too few parameters."},
      {{"-wad2", "out.wad"}, "Too few parameters."},
      {{"-idx", "out.idx"}, "Too few parameters."},
      {{"-dst", "index.idx"}, "Too few parameters."},
      {{"-BSP", "index.idx"}, "Too few parameters."},
      {{"e1m1.bsp"}, "Unknown option e1m1.bsp."},
      {{"-lis", "a.bsp"}, "Unknown option -lis."},
      {{"--list", "a.bsp"}, "Unknown option --list."},
      {{long_name, "a.bsp"}, "Unknown option " + long_name + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto r = support::run(c.args);
    EXPECT_EQ(r.out, support::banner + "Option parsing failed: " + c.reason + usage);
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_TRUE(std::filesystem::is_empty(here.path())) << "a refused command line creates nothing";
}

TEST(CommandLine, OptionsIgnoreCaseAndOnlyTheFirstArgumentIsOne) {
  support::scratch_folder here;
  // -LIST is -list; the later "-idx" is a source name that does not exist.
  const auto r = support::run({"-LIST", "-idx", "missing.bsp"});
  EXPECT_EQ(r.out, support::banner +
                       "File error: Could not open\n"
                       "File error: Could not open\n"
                       "No files indexed.\n"
                       "\nNo miptextures found.\n");
  EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, ExitStatusIsZeroWhenEverythingWasDone) {
  support::scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16)};
  support::write_file("a.bsp", level.build());
  support::write_file("notes.txt", {'h', 'i'});
  // An unknown file type and a second naming are reported but are no errors.
  const auto r = support::run({"-list", "a.bsp", "./a.bsp", "notes.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(here.full("a.bsp") + " already visited.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Can't identify file type for notes.txt\n"), std::string::npos) << r.out;
}

}  // namespace
