// What a user meets before and after a run: the help, the names an output
// may take, the sources that are read as nothing, the wording of refusals,
// the closing summary, quiet runs and the progress line on a terminal --
// each with its exact text and exit status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "dst_support.hpp"
#include "support.hpp"
#include "utility/howmany.hpp"
#include "zip_builder.hpp"

namespace {

using build::bytes;
namespace fs = std::filesystem;

// tex.wad holds the palette and "wall"; a.bsp uses "wall" and "own".
struct Guide : ::testing::Test {
  support::scratch_folder here;
  void SetUp() override {
    support::write_file("tex.wad", build::wad2({{"palette", build::palette(), 64}, build::texture_lump("wall", 16, 16, 1)}));
    build::bsp level;
    level.slots = {build::normalised_record("wall", 16, 16, 1), build::normalised_record("own", 8, 8, 5)};
    support::write_file("a.bsp", level.build());
  }
  std::string analyzing(const std::string& name) const { return support::analyzing(here, name); }
  std::string tex_wad() const {
    return analyzing("tex.wad") + "Opening WAD2 file with 2 lumps.\nFound 2 new miptextures.\n\n";
  }
};

TEST_F(Guide, HelpSaysWhatEachCommandReadsAndWritesAndWhereTheManualIs) {
  for (const char* asked : {"--help", "-h", "-q --help"}) {
    SCOPED_TRACE(asked);
    const auto r = support::run(std::string(asked) == "-q --help" ? std::vector<std::string>{"-q", "--help"}
                                                                   : std::vector<std::string>{asked});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.substr(0, support::banner.size() + support::usage_forms().size()),
              support::banner + support::usage_forms());
    // Every kind of source, folders and archives in archives, what each
    // command writes, the statuses and the manual.
    for (const char* said :
         {"\n  .bsp ", "\n  .pak ", "\n  .zip .pk3 ", "\n  .wad ", "\n  .idx ", "\n  .dst ", "\n  palette.lmp ",
          "\n  a folder ", "Archives inside archives are read too", "\n  -list ", "\n  -wad2 ", "must end in .wad",
          "\n  -idx ", "must end in .idx", "\n  -png ", "index.html", "\n  -dst ", "\n  -bsp ", "\n  -check ",
          "Put -q before the command", "Exit status: 0 ", "1 when a source or a file\nfailed, 2 when the command line "
          "was refused.", "\nThe manual tells every command, message and file: man texcairn\n"})
      EXPECT_NE(r.out.find(said), std::string::npos) << said;
    EXPECT_EQ(r.out.find("Sources and indeces can be"), std::string::npos) << "the old list of four kinds";
  }
  const std::string page = support::read_text(fs::path(TEXCAIRN_SOURCE_DIR) / "docs" / "texcairn.1");
  const std::string description = page.substr(page.find(".SH DESCRIPTION"), page.find(".SH COMMANDS") - page.find(".SH DESCRIPTION"));
  for (const char* named : {"ZIP", "PK3", "folder", "DST files"}) EXPECT_NE(description.find(named), std::string::npos) << named;
}

struct named_run {
  std::string what;
  std::function<void()> prepare;
  std::vector<std::string> args;
  std::string printed;  // after the banner
  int status;
  std::string not_made;  // a name the run must leave free, or empty
};

void check(const std::vector<named_run>& cases) {
  for (const named_run& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.prepare) c.prepare();
    const auto r = support::run(c.args);
    EXPECT_EQ(r.out, support::banner + c.printed);
    EXPECT_EQ(r.status, c.status);
    if (!c.not_made.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.not_made))) << c.not_made;
    }
  }
}

// An index or a WAD2 whose name the program would not read back is refused
// before anything is read; the letter case of the extension is free.
TEST_F(Guide, OutputsAreNamedSoThatTheyCanBeReadBack) {
  const auto refused = [](const std::string& made, const std::string& name, const std::string& kind,
                          const std::string& ext) {
    return made + name + "\nError: File " + name + " was not made: the name of " + kind + " must end in " + ext +
           " for it to be read back.\n";
  };
  check({
      {"-idx to a .txt", {}, {"-idx", "out.txt", "tex.wad"}, refused("Making IDX: ", "out.txt", "an IDX file", ".idx"), 1,
       "out.txt"},
      {"-idx without an extension", {}, {"-idx", "out", "tex.wad"}, refused("Making IDX: ", "out", "an IDX file", ".idx"),
       1, "out"},
      {"-idx to a .wad", {}, {"-idx", "out.wad", "tex.wad"},
       refused("Making IDX: ", "out.wad", "an IDX file", ".idx"), 1, "out.wad"},
      {"-wad2 without an extension", {}, {"-wad2", "out", "tex.wad"},
       refused("Making WAD2: ", "out", "a WAD2 file", ".wad"), 1, "out"},
      {"-wad2 to a .wad2", {}, {"-wad2", "out.wad2", "tex.wad"},
       refused("Making WAD2: ", "out.wad2", "a WAD2 file", ".wad"), 1, "out.wad2"},
      {"-wad2 to an .idx", {}, {"-wad2", "out.idx", "tex.wad"},
       refused("Making WAD2: ", "out.idx", "a WAD2 file", ".wad"), 1, "out.idx"},
  });
  // What is written is read back as what it is.
  ASSERT_EQ(support::run({"-wad2", "out.WAD", "tex.wad"}).status, 0);
  ASSERT_EQ(support::run({"-idx", "back.IDX", "out.WAD"}).status, 0);
  const auto stripped = support::run({"-dst", "back.IDX", "a.bsp"});
  EXPECT_EQ(stripped.status, 0);
  EXPECT_NE(stripped.out.find("Removing \"wall\" (16x16)\n"), std::string::npos) << stripped.out;
  // -png makes a folder, whatever its name.
  EXPECT_EQ(support::run({"-png", "pics.wad", "tex.wad"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file("pics.wad/index.html"));
}

// A source named on the command line that is read as nothing fails as a
// missing one does; inside a folder, a file of no kind is passed over and
// counted, and is no failure.
TEST_F(Guide, ANamedSourceReadAsNothingFails) {
  const std::string listing_a = "Indexed 1 file:\n#1: " + here.full("a.bsp") +
                                "\n\nFound 2 miptextures in all:\n\n\"own\" (8x8) at 537 in file #1\n"
                                "\"wall\" (16x16) at 145 in file #1\n";
  const std::string a_read = analyzing("a.bsp") + "Opening BSP file with 2 miptextures.\nFound 2 new miptextures.\n\n";
  check({
      {"a level renamed .bak", [] { fs::copy_file("a.bsp", "e1m1.bsp.bak"); }, {"-list", "e1m1.bsp.bak", "a.bsp"},
       analyzing("e1m1.bsp.bak") + "Can't identify file type for e1m1.bsp.bak\n" + a_read + support::not_identified(1) +
           listing_a,
       1, ""},
      {"a WAD2 named .bsp", [] { fs::copy_file("tex.wad", "tex.bsp"); }, {"-list", "tex.bsp", "a.bsp"},
       analyzing("tex.bsp") + "Bad BSP file header (possibly not version 29).\n\n" + a_read + support::not_identified(1) +
           listing_a,
       1, ""},
      {"a level named .pk3", [] { fs::copy_file("a.bsp", "a.pk3"); }, {"-idx", "o.idx", "a.pk3"},
       "Making IDX: o.idx\n" + analyzing("a.pk3") + "Not a ZIP archive.\n\n" + support::not_identified(1) +
           "Wrote 0 entries of 0 files to o.idx (12 bytes).\nDone.\n",
       1, ""},
      {"files of no kind in a folder",
       [] {
         support::write_file("maps/notes.txt", {'h', 'i'});
         support::write_file("maps/readme", {'h', 'i'});
         fs::copy_file("a.bsp", "maps/a.bsp");
       },
       {"-list", "maps"},
       analyzing("maps/a.bsp") + "Opening BSP file with 2 miptextures.\nFound 2 new miptextures.\n\n"
       "Passed over 2 files in the folders, of no kind a reader takes.\n"
       "Indexed 1 file:\n#1: " + here.full("maps/a.bsp") +
           "\n\nFound 2 miptextures in all:\n\n\"own\" (8x8) at 537 in file #1\n\"wall\" (16x16) at 145 in file #1\n",
       0, ""},
  });
}

// One wording and one prefix for a name that is taken; a DST or an archive
// given where a level is converted says what it is.
TEST_F(Guide, RefusalsSayWhatTheFileIs) {
  auto old = [](const std::string& name) { return [name] { support::write_file(name, {'o', 'l', 'd'}); }; };
  const std::string converting_error = "There were errors converting:\n  ";
  const std::string none = "\nNo file was converted.\n";
  const std::string building = "Building index.\n";
  check({
      {"-wad2 to a name taken", old("o.wad"), {"-wad2", "o.wad", "tex.wad"}, "Making WAD2: o.wad\nError: File o.wad already exists.\n", 1, ""},
      {"-idx to a name taken", old("o.idx"), {"-idx", "o.idx", "tex.wad"}, "Making IDX: o.idx\nError: File o.idx already exists.\n", 1, ""},
      {"-png to a name taken", old("pics"), {"-png", "pics", "tex.wad"}, "Making pictures: pics\nError: Folder pics already exists.\n", 1, ""},
      {"-dst to a name taken", old("a.dst"), {"-dst", "tex.wad", "a.bsp"},
       building + tex_wad() + "File error: File a.dst already exists.\n\n" + converting_error + "a.bsp\n" + none, 1, ""},
      {"a DST renamed .bsp",
       [] {
         fs::copy_file("a.bsp", "c.bsp");
         ASSERT_EQ(support::run({"-dst", "tex.wad", "c.bsp"}).status, 0);
         fs::rename("c.dst", "s.bsp");
       },
       {"-dst", "tex.wad", "s.bsp"},
       building + tex_wad() + "File error: Source file s.bsp is a DST, not a BSP: -bsp restores it.\n\n" + converting_error +
           "s.bsp\n" + none,
       1, "s.dst"},
      {"a PK3 given to -dst", [] { support::write_file("maps.pk3", build::zip({})); }, {"-dst", "tex.wad", "maps.pk3"},
       building + tex_wad() + "File error: Source file maps.pk3 is an archive: levels inside archives are read as sources only.\n\n" +
           converting_error + "maps.pk3\n" + none,
       1, ""},
      {"a PAK given to -bsp", [] { support::write_file("maps.pak", build::pak({})); }, {"-bsp", "tex.wad", "maps.pak"},
       building + tex_wad() + "File error: Source file maps.pak is an archive: levels inside archives are read as sources only.\n\n" +
           converting_error + "maps.pak\n" + none,
       1, ""},
  });
  EXPECT_EQ(support::read_text("a.dst"), "old");
}

// Before the totals, what was not read: sources met again, archive members
// skipped by reason, files not identified.
TEST_F(Guide, TheSummaryCountsWhatWasNotReadByReason) {
  build::zip_entry wall;
  wall.name = "textures/t.wad";
  wall.data = build::wad2({build::texture_lump("wall", 16, 16, 1)});
  auto member = [&](const std::string& name, int method, bool encrypted) {
    build::zip_entry e = wall;
    e.name = name;
    e.method = method;
    e.encrypted = encrypted;
    return e;
  };
  support::write_file("mod.pk3", build::zip({member("maps/x.bsp", 8, true), member("maps/y.bsp", 12, false),
                                             member("maps/z.bsp", 8, true), wall}));
  support::write_file("notes.txt", {'h', 'i'});
  const auto r = support::run({"-wad2", "o.wad", "mod.pk3", "tex.wad", "./tex.wad", "notes.txt"});
  const std::string summary = "Skipped 1 source already visited.\n"
                              "Skipped 1 ZIP member: compression method 12 is not read (only stored and deflated).\n"
                              "Skipped 2 ZIP members: it is encrypted.\n" +
                              support::not_identified(1);
  EXPECT_NE(r.out.find("notes.txt\n" + summary + "Wrote 2 lumps to o.wad ("), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  // The same summary closes every command, before its totals.
  const auto conversion = support::run({"-dst", "mod.pk3", "a.bsp"});
  EXPECT_NE(conversion.out.find("Successfully converted:\n  a.bsp\n"
                                "Skipped 1 ZIP member: compression method 12 is not read (only stored and deflated).\n"
                                "Skipped 2 ZIP members: it is encrypted.\n\nRemoved 1 of 2"),
            std::string::npos)
      << conversion.out;
}

// -q before the command: the errors, the warnings and the totals alone.
TEST_F(Guide, AQuietRunPrintsErrorsWarningsAndTotalsOnly) {
  support::write_file("notes.txt", {'h', 'i'});
  const std::string missing = "File error: Could not open missing.bsp: No such file or directory.\n";
  auto bytes_of = [](const char* name) { return " (" + grouped(static_cast<long long>(fs::file_size(name))) + " bytes)"; };
  struct quiet_case {
    std::vector<std::string> args;
    std::function<std::string()> printed;  // all of it: no banner either
    int status;
  };
  const std::vector<quiet_case> cases = {
      {{"-list", "a.bsp", "missing.bsp", "notes.txt"},
       [&] {
         return missing + "Can't identify file type for notes.txt\n" + support::not_identified(1) +
                "Indexed 1 file:\n#1: " + here.full("a.bsp") + "\n\nFound 2 miptextures in all:\n\n" +
                "\"own\" (8x8) at 537 in file #1\n\"wall\" (16x16) at 145 in file #1\n";
       },
       1},
      {{"-wad2", "o.wad", "a.bsp", "missing.bsp"},
       [&] { return missing + "Wrote 2 lumps to o.wad" + bytes_of("o.wad") + ".\n"; }, 1},
      {{"-idx", "o.idx", "tex.wad", "a.bsp"},
       [&] { return "Wrote 3 entries of 2 files to o.idx" + bytes_of("o.idx") + ".\n"; }, 0},
      {{"-png", "pics", "tex.wad", "a.bsp"},
       [&] { return "Wrote 2 pictures.\nOpen " + here.full("pics") + "/index.html to browse them.\n"; }, 0},
      {{"-dst", "o.idx", "a.bsp", "b.bsp"},
       [&] {
         const auto before = static_cast<double>(fs::file_size("a.bsp")), after = static_cast<double>(fs::file_size("a.dst"));
         char change[32];
         std::snprintf(change, sizeof change, "%.1f%% %s", 100.0 * std::abs(after - before) / before,
                       after > before ? "larger" : "smaller");
         return "File error: Source file b.bsp not found.\nThere were errors converting:\n  b.bsp\nRemoved 1 of 2 miptextures "
                "from 1 file: " + grouped(static_cast<long long>(before)) + " bytes became " +
                grouped(static_cast<long long>(after)) + " (" + change + ").\n";
       },
       1},
      {{"-bsp", "o.idx", "a.dst"},
       [&] { return "Restored 1 file" + bytes_of("a.bsp") + ", checked against its SHA-256.\n"; }, 0},
      {{"-check", "o.idx", "a.dst", "missing.dst"},
       [&] {
         return "File error: Source file missing.dst not found.\nWould not restore:\n  missing.dst\n"
                "Checked 2 DST files: 1 would not restore; nothing was written.\n";
       },
       1},
  };
  for (const quiet_case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args[0] == "-bsp") fs::rename("a.bsp", "a.kept");
    const auto r = support::run(args);
    EXPECT_EQ(r.out, c.printed());
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_TRUE(support::read_file("a.bsp") == support::read_file("a.kept"));
  // An empty slot is an ordinary part of a level, and no warning.
  build::bsp gaps;
  gaps.slots = {build::normalised_record("wall", 16, 16, 1), {}};
  support::write_file("gaps.bsp", gaps.build());
  const auto stripped = support::run({"-q", "-dst", "tex.wad", "gaps.bsp"});
  EXPECT_EQ(stripped.out.rfind("Removed 1 of 1 miptexture from 1 file: ", 0), 0u) << stripped.out;
  EXPECT_EQ(stripped.status, 0);
  // A refused command line is said in full, quiet or not.
  const auto refused = support::run({"-q", "-list"});
  EXPECT_EQ(refused.out, support::banner + "Option parsing failed: Too few parameters." + support::usage);
  EXPECT_EQ(refused.status, 2);
}

// The program with its standard output on a pipe and its standard error on
// a pseudo-terminal (`terminal`) or on a pipe: both as read to the end.
struct two_streams {
  std::string out, err;
  int status = -1;
};

two_streams run_with_error_stream(const std::vector<std::string>& args, bool terminal) {
  int out_pipe[2], err_fds[2];  // [0] read here, [1] the child's
  if (::pipe(out_pipe) != 0) return {};
  if (terminal ? ::openpty(&err_fds[0], &err_fds[1], nullptr, nullptr, nullptr) != 0 : ::pipe(err_fds) != 0) return {};
  support::program_argv argv(args);
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_fds[1], STDERR_FILENO);
    for (const int fd : {out_pipe[0], out_pipe[1], err_fds[0], err_fds[1]}) ::close(fd);
    ::execv(argv.argv[0], argv.argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_fds[1]);
  two_streams r;
  // Both at once, so that neither fills while the other is awaited; a
  // terminal's reader sees EIO once the last writer is gone.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, 20000) <= 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fds[k].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[k]->append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      ::close(fds[k].fd);
      fds[k].fd = -1;
      --open;
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// On a terminal, standard error carries one line redrawn in place (files
// and bytes of the total, the rate, the time left) and cleared at the end;
// on a pipe it carries nothing, and standard output is the same byte for
// byte either way.
TEST_F(Guide, ProgressIsShownOnATerminalAndNowhereElse) {
  build::bsp other;
  other.slots = {build::normalised_record("wall", 16, 16, 1), build::normalised_record("else", 8, 8, 6)};
  support::write_file("b.bsp", other.build());
  ASSERT_EQ(support::run({"-idx", "all.idx", "tex.wad"}).status, 0);
  struct watched {
    std::vector<std::string> args;
    std::vector<std::string> made;  // removed between the two runs
    std::function<void()> before = {};
  };
  const std::vector<watched> cases = {
      {{"-list", "tex.wad", "a.bsp", "b.bsp"}, {}},
      {{"-wad2", "o.wad", "tex.wad", "a.bsp", "b.bsp"}, {"o.wad"}},
      {{"-idx", "o.idx", "tex.wad", "a.bsp"}, {"o.idx"}},
      {{"-png", "pics", "tex.wad", "a.bsp"}, {"pics"}},
      {{"-dst", "all.idx", "a.bsp", "b.bsp"}, {"a.dst", "b.dst"}},
      {{"-bsp", "all.idx", "a.dst"}, {"a.bsp"},
       [] {
         ASSERT_EQ(support::run({"-dst", "all.idx", "a.bsp"}).status, 0);
         fs::rename("a.bsp", "a.kept");
       }},
      {{"-check", "all.idx", "a.dst"}, {}},
  };
  for (const watched& c : cases) {
    SCOPED_TRACE(c.args[0]);
    if (c.before) c.before();
    const two_streams shown = run_with_error_stream(c.args, true);
    for (const std::string& name : c.made) fs::remove_all(name);
    const two_streams piped = run_with_error_stream(c.args, false);
    for (const std::string& name : c.made) fs::remove_all(name);
    const std::size_t files = c.args.size() - 2 - (c.args[0] == "-list" ? 0 : 1) + 1;
    EXPECT_NE(shown.err.find("\r1/" + std::to_string(files) + " files, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" MB"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << "the line makes way at the end";
    EXPECT_EQ(shown.err.find('\n'), std::string::npos) << "one line, redrawn in place";
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(shown.out, piped.out);
    EXPECT_EQ(shown.status, piped.status);
    EXPECT_NE(piped.out.find("Analyzing file "), std::string::npos) << piped.out;
    EXPECT_EQ(piped.status, 0) << piped.out;
  }
}

}  // namespace
