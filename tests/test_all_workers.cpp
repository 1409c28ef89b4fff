// Every command with all workers against the same command pinned to one
// processor (so one worker): the same log and the same outputs byte for
// byte, over the real data and in the cases whose outcome depends on the
// order of the files; and parallel runs stopped by a signal at random
// moments leave only whole outputs under their names.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "affinity.hpp"
#include "dst_support.hpp"
#include "support.hpp"
#include "zip_builder.hpp"
#include "index/readers.hpp"
#include "utility/file_streams.hpp"
#include "utility/workers.hpp"

namespace {

namespace fs = std::filesystem;

#define REQUIRE_WORKERS()                                                                   \
  do {                                                                                      \
    if (worker_count() < 2) GTEST_SKIP() << "one processor only: nothing runs in parallel"; \
  } while (0)

// The regular files under `folder`, by name below it.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `args` with all workers, moves what it made (`made`: files or
// folders, from the current folder) into "all/", runs it on one processor,
// and compares the two logs, exit statuses and everything made.
void same_with_one_worker(const std::vector<std::string>& args, const std::vector<std::string>& made) {
  SCOPED_TRACE(args[0] + " " + args[1]);
  const support::run_result parallel = support::run(args);
  fs::remove_all("all");
  fs::create_directories("all");
  for (std::size_t k = 0; k < made.size(); ++k)
    if (fs::exists(made[k])) fs::rename(made[k], fs::path("all") / std::to_string(k));
  const support::run_result serial = run_on_one_processor(args);
  EXPECT_EQ(parallel.status, serial.status);
  EXPECT_TRUE(parallel.out == serial.out) << "the logs differ; all workers:\n"
                                          << parallel.out.substr(0, 3000) << "\none worker:\n"
                                          << serial.out.substr(0, 3000);
  for (std::size_t k = 0; k < made.size(); ++k) {
    const fs::path mine = fs::path("all") / std::to_string(k);
    ASSERT_EQ(fs::exists(mine), fs::exists(made[k])) << made[k];
    if (!fs::exists(mine)) continue;
    if (!fs::is_directory(mine)) {
      EXPECT_TRUE(support::read_file(mine) == support::read_file(made[k])) << made[k];
      continue;
    }
    const auto names = files_below(mine);
    ASSERT_EQ(names, files_below(made[k])) << made[k];
    for (const auto& n : names) EXPECT_TRUE(support::read_file(mine / n) == support::read_file(fs::path(made[k]) / n)) << n;
  }
}

std::vector<std::string> in_folder(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == extension) names.push_back(folder + "/" + e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The corpus laid out as the golden runs lay it: levels, BSPX levels, WADs,
// the palette, and a PAK of a level, a WAD and the palette.
void lay_out_corpus() {
  fs::create_directories("levels");
  fs::create_directories("bspx");
  fs::create_directories("wads");
  fs::create_directories("gfx");
  for (const auto& e : fs::directory_iterator(support::corpus() / "maps"))
    if (e.path().extension() == ".bsp") fs::copy_file(e.path(), fs::path("levels") / e.path().filename());
  if (fs::is_directory(support::bspx_corpus()))
    for (const auto& e : fs::directory_iterator(support::bspx_corpus()))
      if (e.path().extension() == ".bsp") fs::copy_file(e.path(), fs::path("bspx") / e.path().filename());
  for (const auto& e : fs::directory_iterator(support::corpus() / "wads"))
    fs::copy_file(e.path(), fs::path("wads") / e.path().filename());
  fs::copy_file(support::corpus() / "gfx" / "palette.lmp", "gfx/palette.lmp");
  const auto levels = in_folder("levels", ".bsp");
  const auto wads = in_folder("wads", ".wad");
  support::write_file("demo.pak", build::pak({{"maps/a.bsp", support::read_file(levels.front())},
                                              {"wads/w.wad", support::read_file(wads.front())},
                                              {"gfx/palette.lmp", support::read_file("gfx/palette.lmp")}}));
}

TEST(AllWorkers, EveryCommandOverTheCorpusAsWithOneWorker) {
  REQUIRE_CORPUS();
  REQUIRE_WORKERS();
  support::scratch_folder here;
  lay_out_corpus();
  const auto levels = joined(in_folder("levels", ".bsp"), in_folder("bspx", ".bsp"));
  const auto wads = in_folder("wads", ".wad");
  same_with_one_worker(joined({"-list"}, levels), {});
  same_with_one_worker(joined(joined({"-list"}, wads), {"gfx/palette.lmp"}), {});
  same_with_one_worker({"-list", "demo.pak", "demo.pak"}, {});
  same_with_one_worker(joined(joined({"-wad2", "all.wad"}, levels), wads), {"all.wad"});
  same_with_one_worker(joined({"-idx", "wads.idx"}, wads), {"wads.idx"});
  same_with_one_worker(joined(joined({"-idx", "all.idx", "demo.pak"}, levels), wads), {"all.idx"});
  same_with_one_worker({"-list", "wads.idx"}, {});
  same_with_one_worker(joined(joined({"-png", "pics"}, wads), {"gfx/palette.lmp"}), {"pics"});
  ASSERT_TRUE(fs::exists("wads.idx")) << "the one-worker run's index serves the conversions";
  const auto dsts = [&] {
    std::vector<std::string> names;
    for (const auto& l : levels) names.push_back(fs::path(l).replace_extension(".dst").string());
    return names;
  }();
  // The levels stripped against an index that holds them, each repeated
  // texture kept by its holder, and checked: as with one worker.
  same_with_one_worker(joined({"-dst", "all.idx"}, levels), dsts);
  same_with_one_worker(joined({"-check", "all.idx"}, dsts), {});
  for (const auto& d : dsts) fs::remove(d);
  same_with_one_worker(joined({"-dst", "wads.idx"}, levels), dsts);
  // The DSTs of the one-worker run stay for -bsp; the levels make way.
  fs::create_directories("originals");
  for (const auto& l : levels) fs::rename(l, fs::path("originals") / fs::path(l).filename());
  same_with_one_worker(joined({"-bsp", "wads.idx"}, dsts), levels);
  for (const auto& l : levels)
    EXPECT_TRUE(support::read_file(l) == support::read_file(fs::path("originals") / fs::path(l).filename())) << l;
}

// A level of two textures, one of which `index.wad` holds.
void small_level(const std::string& name, int seed) {
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("door", 64, 64, seed)};
  support::write_file(name, level.build());
}

TEST(AllWorkers, OrderDependentConversionsResolveAsInCommandLineOrder) {
  REQUIRE_WORKERS();
  support::scratch_folder here;
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  fs::create_directories("x");
  fs::create_symlink("x", "y");
  std::vector<std::string> args = {"-dst", "index.wad"};
  for (int k = 0; k < 12; ++k) {
    small_level("x/l" + std::to_string(k) + ".bsp", k);
    args.push_back("x/l" + std::to_string(k) + ".bsp");
  }
  args.push_back("x/l3.bsp");  // the same source twice
  args.push_back("y/l5.bsp");  // one destination under two names
  args.push_back("x/../x/l7.bsp");
  std::vector<std::string> made;
  for (int k = 0; k < 12; ++k) made.push_back("x/l" + std::to_string(k) + ".dst");
  same_with_one_worker(args, made);

  // A destination that is a file of the index: a later level is restored
  // with a texture that only the restored file holds.
  small_level("b.bsp", 7);
  build::bsp c;
  c.slots = {build::miptex_record("door", 64, 64, 7)};
  support::write_file("c.bsp", c.build());
  ASSERT_EQ(support::run({"-idx", "both.idx", "index.wad", "b.bsp"}).status, 0);
  ASSERT_EQ(support::run({"-dst", "index.wad", "b.bsp"}).status, 0);
  ASSERT_EQ(support::run({"-dst", "both.idx", "c.bsp"}).status, 0);
  fs::rename("b.bsp", "b.original");
  fs::remove("c.bsp");
  same_with_one_worker({"-bsp", "both.idx", "b.dst", "c.dst"}, {"b.bsp", "c.bsp"});
  EXPECT_TRUE(support::read_file("b.bsp") == support::read_file("b.original"));
  const auto last = support::run({"-bsp", "both.idx", "b.dst", "c.dst"});
  EXPECT_EQ(last.status, 0) << "both destinations are already what the DSTs restore";
  EXPECT_NE(last.out.find("b.bsp is already what b.dst restores.\n\nc.bsp is already what c.dst restores.\n"),
            std::string::npos)
      << last.out;
}

TEST(AllWorkers, SourcesThatFailRepeatOrNameOthersReadAsWithOneWorker) {
  REQUIRE_WORKERS();
  support::scratch_folder here;
  support::write_file("a.wad", build::wad2({build::texture_lump("wall", 16, 16, 1), build::texture_lump("door", 32, 32, 2)}));
  support::write_file("b.wad", build::wad2({build::texture_lump("door", 32, 32, 2), build::texture_lump("sky", 64, 64, 3)}));
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("lava", 16, 16, 4)};
  const build::bytes whole_level = level.build();
  support::write_file("l.bsp", whole_level);
  support::write_file("cut.bsp", build::cut(whole_level, whole_level.size() / 2));
  support::write_file("gfx/palette.lmp", build::palette());
  // Inside the PAK each member's "Found" line counts from where the member
  // began: both members bring a texture of their own.
  build::bsp packed;
  packed.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("pakbsp", 16, 16, 6)};
  support::write_file("p.pak", build::pak({{"wads/p.wad", build::wad2({build::texture_lump("door", 32, 32, 2),
                                                                        build::texture_lump("pakwad", 8, 8, 5)})},
                                           {"maps/q.bsp", packed.build()},
                                           {"gfx/palette.lmp", build::palette()}}));
  // A ZIP with a stored member (read in place) and a deflated one (a file
  // of its own, numbered in its turn), and a PAK holding it.
  build::bsp zipped;
  zipped.slots = {build::miptex_record("zipbsp", 16, 16, 7), build::miptex_record("door", 32, 32, 2)};
  build::zip_entry stored, deflated;
  stored.name = "maps/s.bsp";
  stored.data = zipped.build();
  stored.method = 0;
  deflated.name = "wads/d.wad";
  deflated.data = build::wad2({build::texture_lump("zipwad", 8, 8, 8)});
  const build::bytes zip = build::zip({stored, deflated});
  support::write_file("z.zip", zip);
  support::write_file("zp.pak", build::pak({{"z.zip", zip}, {"maps/q.bsp", packed.build()}}));
  support::write_file("notes.txt", build::bytes{'h', 'i'});
  fs::create_directories("folder/sub");
  support::write_file("folder/sub/c.wad", build::wad2({build::texture_lump("sky", 64, 64, 3)}));
  support::write_file("folder/l.bsp", whole_level);
  ASSERT_EQ(support::run({"-idx", "ab.idx", "a.wad", "b.wad"}).status, 0);
  const std::vector<std::string> sources = {"a.wad", "cut.bsp", "a.wad", "l.bsp", "missing.wad", "z.zip", "notes.txt",
                                            "gfx/palette.lmp", "p.pak", "ab.idx", "zp.pak", "gfx/palette.lmp", "folder",
                                            "b.wad", "z.zip"};
  same_with_one_worker(joined({"-list"}, sources), {});
  same_with_one_worker(joined({"-wad2", "out.wad"}, sources), {"out.wad"});
  same_with_one_worker(joined({"-idx", "out.idx"}, sources), {"out.idx"});
  same_with_one_worker({"-wad2", "from_idx.wad", "l.bsp", "ab.idx", "p.pak"}, {"from_idx.wad"});
}

// Starts the program, sends `signal_number` after `delay`, and says how it
// ended (128 + the signal, or its exit status when it finished first).
int run_and_stop_after(const std::vector<std::string>& args, std::chrono::microseconds delay, int signal_number) {
  support::program_argv command(args);
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(s, SIG_DFL);
    ::execv(command.argv[0], command.argv.data());
    ::_exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, signal_number);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(AllWorkers, StoppedAtRandomMomentsTheyLeaveOnlyWholeNamedOutputs) {
  REQUIRE_CORPUS();
  REQUIRE_WORKERS();
  support::scratch_folder here;
  lay_out_corpus();
  const auto levels = in_folder("levels", ".bsp");
  const auto wads = in_folder("wads", ".wad");
  ASSERT_EQ(support::run(joined({"-idx", "wads.idx"}, wads)).status, 0);
  ASSERT_EQ(support::run(joined({"-dst", "wads.idx"}, levels)).status, 0);
  fs::create_directories("dsts");
  for (const auto& d : in_folder("levels", ".dst")) fs::rename(d, fs::path("dsts") / fs::path(d).filename());
  const auto dsts = in_folder("dsts", ".dst");
  ASSERT_EQ(support::run(joined(joined({"-png", "whole"}, wads), {"gfx/palette.lmp"})).status, 0);

  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> micros(0, 250000);
  for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
    for (int round = 0; round < 3; ++round) {
      const auto delay = std::chrono::microseconds(micros(random));
      SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(delay.count()) + " us");
      // -dst: every DST there restores to its level.
      run_and_stop_after(joined({"-dst", "wads.idx"}, levels), delay, signal_number);
      std::vector<std::string> made = in_folder("levels", ".dst");
      for (const auto& e : fs::directory_iterator("levels"))
        EXPECT_TRUE(e.path().extension() == ".bsp" || e.path().extension() == ".dst") << "left behind: " << e.path();
      fs::create_directories("check");
      for (const auto& m : made) fs::rename(m, fs::path("check") / fs::path(m).filename());
      const auto restoring = in_folder("check", ".dst");
      if (!restoring.empty()) {
        const auto r = support::run(joined({"-bsp", "wads.idx"}, restoring));
        EXPECT_EQ(r.status, 0);
        for (const auto& d : restoring) {
          const std::string level = fs::path(d).filename().replace_extension(".bsp").string();
          EXPECT_TRUE(support::read_file(fs::path("check") / level) == support::read_file(fs::path("levels") / level))
              << level;
        }
      }
      fs::remove_all("check");
      // -bsp: every level there is the original.
      run_and_stop_after(joined({"-bsp", "wads.idx"}, dsts), delay, signal_number);
      for (const auto& e : fs::directory_iterator("dsts")) {
        if (e.path().extension() == ".dst") continue;
        ASSERT_EQ(e.path().extension(), ".bsp") << "left behind: " << e.path();
        EXPECT_TRUE(support::read_file(e.path()) == support::read_file(fs::path("levels") / e.path().filename()))
            << e.path();
        fs::remove(e.path());
      }
      // -png: the folder is there whole or not at all; after SIGKILL its
      // staged folder may stay.
      run_and_stop_after(joined(joined({"-png", "pics"}, wads), {"gfx/palette.lmp"}), delay / 2, signal_number);
      if (fs::exists("pics")) {
        const auto names = files_below("whole");
        EXPECT_EQ(files_below("pics"), names);
        for (const auto& n : names)
          EXPECT_TRUE(support::read_file(fs::path("pics") / n) == support::read_file(fs::path("whole") / n)) << n;
        fs::remove_all("pics");
      }
      for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".pics.part-", 0) == 0) {
          EXPECT_EQ(signal_number, SIGKILL) << "left behind: " << name;
          fs::remove_all(e.path());
        }
      }
    }
  }
}

// -png stopped while its workers write pictures: the handler removes the
// staged folder while they go on, and none may create a picture in it once
// the removal has begun.  The moments are spread over a whole run, which is
// timed first.  TEXCAIRN_PNG_SIGNAL_RUNS sets how many runs each signal
// gets (a few by default; thousands by hand).
TEST(AllWorkers, PngStoppedBySignalsWhileWritingLeavesNothing) {
  REQUIRE_CORPUS();
  REQUIRE_WORKERS();
  support::scratch_folder here;
  std::vector<std::string> args = {"-png", "pics"};
  for (const auto& e : fs::directory_iterator(support::corpus() / "wads")) args.push_back(e.path().string());
  std::sort(args.begin() + 2, args.end());
  args.push_back((support::corpus() / "gfx" / "palette.lmp").string());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(support::run(args).status, 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  fs::remove_all("pics");
  const char* asked = std::getenv("TEXCAIRN_PNG_SIGNAL_RUNS");
  const int runs = asked != nullptr ? std::atoi(asked) : 4;
  std::mt19937 random(20270103);
  std::uniform_int_distribution<long long> micros(0, whole_run.count());
  for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT})
    for (int round = 0; round < runs; ++round) {
      const std::chrono::microseconds delay(micros(random));
      SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(delay.count()) + " us");
      const int ended = run_and_stop_after(args, delay, signal_number);
      EXPECT_TRUE(ended == 0 || ended == 128 + signal_number) << ended;
      fs::remove_all("pics");  // whole when it is there: the other tests check that
      for (const auto& e : fs::directory_iterator(".")) {
        ADD_FAILURE() << "left behind: " << e.path().filename().string();
        fs::remove_all(e.path());
      }
    }
}

// A PAK of `members` in their order, and beside them, as members of their
// own, `shared` entries that all point at one body (after the others).
build::bytes pak_with_shared(const std::vector<std::pair<std::string, build::bytes>>& members,
                             const build::bytes& body = {}, int shared = 0) {
  std::vector<std::pair<std::string, build::bytes>> all = members;
  all.emplace_back("shared.bsp", body);
  build::bytes b = build::pak(all);
  // The directory ends with the entry of the body; its copies follow it.
  const std::int32_t dir_at = build::get32(b, 4);
  const build::bytes last(b.end() - 64, b.end());
  for (int k = 1; k < shared; ++k) build::append(b, last);
  build::set32(b, 8, static_cast<std::int32_t>(64 * (all.size() + static_cast<std::size_t>(std::max(shared, 1)) - 1)));
  EXPECT_EQ(dir_at, build::get32(b, 4));
  return b;
}

// Large PAKs are read in runs of their members on several workers; what
// reading a run cannot decide alone (a later member damaged, an archive
// member that must be numbered in its turn, a budget of reads that only the
// runs together exhaust) comes out as with one worker.
TEST(AllWorkers, LargePaksReadInPartsAsWithOneWorker) {
  REQUIRE_WORKERS();
  support::scratch_folder here;
  // 17 MiB: each PAK is read in parts of at least 8 MiB, and of half its
  // size with two workers.
  const build::bytes filler(17u << 20, 0);
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("lava", 16, 16, 4)};
  build::bsp later;
  later.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("door", 32, 32, 2)};
  const build::bytes a_wad = build::wad2({build::texture_lump("door", 32, 32, 2), build::texture_lump("sky", 64, 64, 3)});
  support::write_file("parts.pak", build::pak({{"wads/a.wad", a_wad},
                                               {"maps/l.bsp", level.build()},
                                               {"filler.dat", filler},
                                               {"maps/later.bsp", later.build()},
                                               {"wads/b.wad", build::wad2({build::texture_lump("sky", 64, 64, 3),
                                                                           build::texture_lump("late", 8, 8, 5)})}}));
  // The damaged level ends the PAK in a run of its own: the run after it
  // is read, yet must not be taken in.
  const build::bytes third(12u << 20, 0);
  support::write_file("late_damage.pak", build::pak({{"maps/l.bsp", level.build()},
                                                     {"filler.dat", third},
                                                     {"maps/cut.bsp", build::cut(later.build(), 100)},
                                                     {"filler2.dat", third},
                                                     {"wads/a.wad", a_wad},
                                                     {"filler3.dat", third}}));
  build::zip_entry deflated;
  deflated.name = "wads/d.wad";
  deflated.data = build::wad2({build::texture_lump("zipwad", 8, 8, 8)});
  support::write_file("late_zip.pak", build::pak({{"maps/l.bsp", level.build()},
                                                  {"filler.dat", filler},
                                                  {"z.zip", build::zip({deflated})}}));
  // Each reading of the shared level costs a unit a slot: no run of 8 MiB
  // of entries exhausts the budget, the runs together do.
  build::bsp empty_slots;
  empty_slots.slots.assign(256 * 1024, build::bytes());
  support::write_file("budget.pak", pak_with_shared({{"filler.dat", filler}}, empty_slots.build(), 40));
  for (const char* name : {"parts.pak", "late_damage.pak", "late_zip.pak", "budget.pak"}) {
    input_file in;
    ASSERT_TRUE(in.open(name));
    EXPECT_GE(pak_member_runs(in, 8 << 20).size(), std::string(name) == "late_damage.pak" ? 3u : 2u) << name;
  }
  const std::vector<std::string> sources = {"parts.pak", "late_damage.pak", "late_zip.pak", "budget.pak", "parts.pak"};
  same_with_one_worker(joined({"-list"}, sources), {});
  same_with_one_worker(joined({"-wad2", "out.wad"}, sources), {"out.wad"});
  same_with_one_worker(joined({"-idx", "out.idx"}, sources), {"out.idx"});
  for (const char* name : {"parts.pak", "late_damage.pak", "late_zip.pak", "budget.pak"})
    same_with_one_worker({"-list", name}, {});
}

// A removed texture renamed to the identity of the palette, which the index
// holds: two such DSTs, one with its layout record and one without,
// restored together on all workers (where they once died of SIGSEGV now and
// then, the palette's 768 bytes hashed as a texture of 1,020), then on one
// processor.  Each is refused, nothing is written, the same every run.
TEST(AllWorkers, DstsNamingThePaletteAreRefusedOnAllWorkersAndOnOne) {
  REQUIRE_WORKERS();
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const fs::path c = support::corpus();
  fs::copy_file(c / "maps" / "b_exbox2.bsp", "b_exbox2.bsp");
  ASSERT_EQ(support::run({"-idx", "i.idx", (c / "gfx" / "palette.lmp").string(),
                          (c / "wads" / "lq_health_ammo.wad").string(), (c / "wads" / "lq_utility.wad").string(),
                          (c / "wads" / "lq_dev.wad").string()})
                .status,
            0);
  ASSERT_EQ(support::run({"-dst", "i.idx", "b_exbox2.bsp"}).status, 0);
  build::bytes dst = support::read_file("b_exbox2.dst");
  const auto section = static_cast<std::size_t>(build::get32(dst, 8 + 4 + 8 * 2));
  std::size_t first_removed = 0;
  for (std::int32_t k = 0; k < build::get32(dst, section) && first_removed == 0; ++k) {
    const std::int32_t offset = build::get32(dst, section + 4 + 4 * static_cast<std::size_t>(k));
    if (offset != -1 && dst[section + static_cast<std::size_t>(offset)] == 'r')
      first_removed = section + static_cast<std::size_t>(offset);
  }
  ASSERT_NE(first_removed, 0u);
  const build::bytes palette = levels::id_image("palette", 256, 3);
  std::copy(palette.begin(), palette.end(), dst.begin() + static_cast<std::ptrdiff_t>(first_removed + 1));
  support::write_file("p1.dst", dst);
  support::write_file("p2.dst", levels::without_layout(dst));

  const std::vector<std::string> args = {"-bsp", "i.idx", "p1.dst", "p2.dst"};
  for (int run = 0; run < 12; ++run) {
    const auto r = support::run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(support::count_of(r.out, "Replacing \"palette\" (256x3)\nFile error: Defective DST file.\n"), 2u) << r.out;
    EXPECT_FALSE(fs::exists("p1.bsp") || fs::exists("p2.bsp"));
  }
  same_with_one_worker(args, {"p1.bsp", "p2.bsp"});
}

// Outputs waiting to be published together hold two descriptors each: a run
// allowed too few open files for its batches publishes each output by
// itself instead, and makes every DST a run without the limit makes, on one
// processor (where batches are otherwise taken) and on all of them.
TEST(AllWorkers, FewOpenFilesAllowedEveryLevelStillConverts) {
  support::scratch_folder here;
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  std::vector<std::string> args = {"-dst", "index.wad"}, outputs;
  for (unsigned k = 0; k < 140; ++k) {
    build::bsp level;
    level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("door", 32, 32, k + 2)};
    args.push_back("l" + std::to_string(k) + ".bsp");
    outputs.push_back("l" + std::to_string(k) + ".dst");
    support::write_file(args.back(), level.build());
  }
  const support::run_result unlimited = run_on_one_processor(args);
  ASSERT_EQ(unlimited.status, 0) << unlimited.out.substr(0, 2000);
  std::vector<build::bytes> made;
  for (const auto& o : outputs) made.push_back(support::read_file(o));

  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  for (const bool one_processor : {true, false}) {
    SCOPED_TRACE(one_processor ? "one processor" : "all processors");
    for (const auto& o : outputs) fs::remove(o);
    const cpu_set_t mask = one_processor ? first_processor_of(all) : all;
    ASSERT_EQ(::sched_setaffinity(0, sizeof mask, &mask), 0);
    const support::run_result limited = support::run(args, "ulimit -n 128;");
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(limited.status, 0);
    EXPECT_TRUE(limited.out == unlimited.out) << limited.out.substr(0, 3000);
    for (std::size_t k = 0; k < outputs.size(); ++k)
      EXPECT_TRUE(fs::exists(outputs[k]) && support::read_file(outputs[k]) == made[k]) << outputs[k];
  }
}

// A low limit on open files changes nothing but the time: the program
// raises its own (soft) limit to the most it may have, and runs no more
// workers than the limit can hold open with the index's files each keeps.
// With one descriptor too few a texture of the index would go unread and
// be kept, and the level's layout record be left out.
TEST(AllWorkers, ALowLimitOnOpenFilesChangesNothing) {
  support::scratch_folder here;
  std::vector<std::string> args = {"-dst", "index.idx"}, indexing = {"-idx", "index.idx"};
  for (unsigned w = 0; w < 40; ++w) {
    const std::string wad = "w" + std::to_string(w) + ".wad";
    support::write_file(wad, build::wad2({build::texture_lump("t" + std::to_string(w), 16, 16, w + 1)}));
    indexing.push_back(wad);
  }
  ASSERT_EQ(support::run(indexing).status, 0);
  for (unsigned k = 0; k < 60; ++k) {
    build::bsp level;
    for (unsigned w = 0; w < 40; w += 3) {
      const unsigned t = (w + k) % 40;
      level.slots.push_back(build::miptex_record("t" + std::to_string(t), 16, 16, t + 1));
    }
    args.push_back("l" + std::to_string(k) + ".bsp");
    support::write_file(args.back(), level.build());
  }
  const support::run_result unlimited = support::run(args);
  ASSERT_EQ(unlimited.status, 0) << unlimited.out.substr(0, 2000);
  for (const char* limit : {"ulimit -S -n 48;", "ulimit -n 48;"}) {
    SCOPED_TRACE(limit);
    for (unsigned k = 0; k < 60; ++k) fs::remove("l" + std::to_string(k) + ".dst");
    const support::run_result limited = support::run(args, limit);
    EXPECT_EQ(limited.status, 0);
    EXPECT_TRUE(limited.out == unlimited.out) << limited.out.substr(0, 3000);
  }
}

}  // namespace

