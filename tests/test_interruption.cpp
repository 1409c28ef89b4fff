// -dst over the real levels, stopped part-way by SIGKILL, SIGINT, SIGTERM or
// SIGHUP: every .dst that is there is complete (it restores to its level),
// and nothing else is left, except after SIGKILL the named temporaries of a
// file system without unnamed files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "affinity.hpp"
#include "child_run.hpp"
#include "dst_support.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using support::count_of;

std::vector<std::string> version29_levels() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(support::corpus() / "maps"))
    if (e.path().extension() == ".bsp" && e.path().filename() != "lq1m1.bsp") names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `args` (the program itself, or with named temporaries its run in a
// child) and sends `signal_number` once `files` conversions were reported:
// the log is flushed after each file, so the run is then at work on a later
// one.  Returns the status as the shell gives it (128 + the signal).
int run_and_stop(const std::vector<std::string>& args, bool named, std::size_t files, int signal_number) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = -1;
  if (named) {
    child::options o;
    o.named_temporaries = true;
    pid = child::start(args, o, pipe_fds[1]);
  } else {
    support::program_argv command(args);
    std::cout.flush();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      child::reset_signals();
      ::execv(command.argv[0], command.argv.data());
      ::_exit(127);
    }
  }
  ::close(pipe_fds[1]);
  std::string out;
  bool sent = false;
  char chunk[4096];
  for (;;) {
    if (!sent && count_of(out, "Converting ") >= files) {
      ::kill(pid, signal_number);
      sent = true;
    }
    const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (!sent) ::kill(pid, signal_number);
  return child::wait_for(pid);
}

TEST(Interruption, DstOfTheCorpusStoppedAtAnyPointLeavesOnlyWholeFiles) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const auto levels = version29_levels();
  std::vector<std::string> wads = {"-idx", "wads.idx"};
  for (const auto& e : fs::directory_iterator(support::corpus() / "wads")) wads.push_back(e.path().string());
  ASSERT_EQ(support::run(wads).status, 0);

  std::size_t temporaries_seen = 0;
  struct stop {
    int signal_number;
    const char* name;
    std::size_t files;
  };
  std::vector<stop> stops;
  for (const std::size_t files : {0u, 1u, 10u, 60u}) stops.push_back({SIGKILL, "SIGKILL", files});
  for (const std::size_t files : {0u, 1u, 10u, 60u}) stops.push_back({SIGINT, "SIGINT", files});
  stops.push_back({SIGTERM, "SIGTERM", 1});
  stops.push_back({SIGHUP, "SIGHUP", 1});
  // On one processor the outputs are flushed and named in batches: a few
  // of the same stops there.
  struct way {
    bool named, one_processor;
    std::vector<stop> stops;
  };
  const way ways[] = {{false, false, stops},
                      {true, false, stops},
                      {false, true, {{SIGKILL, "SIGKILL", 10}, {SIGKILL, "SIGKILL", 60}, {SIGINT, "SIGINT", 10}}}};
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  for (const auto& [named, one_processor, its_stops] : ways) {
    for (const auto& [signal_number, signal_name, files] : its_stops) {
      {
        SCOPED_TRACE(std::string(named ? "named temporaries" : "unnamed files") +
                     (one_processor ? " on one processor" : "") + ", " + signal_name + " after " +
                     std::to_string(files) + " files");
        fs::remove_all("run");
        fs::create_directories("run");
        std::vector<std::string> args = {"-dst", "../wads.idx"};
        for (const auto& l : levels) {
          fs::create_symlink(support::corpus() / "maps" / l, fs::path("run") / l);
          args.push_back(l);
        }
        fs::current_path("run");
        const cpu_set_t one = first_processor_of(all);
        if (one_processor) {
          EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        }
        const int status = run_and_stop(args, named, files, signal_number);
        EXPECT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        fs::current_path(here.path());
        EXPECT_EQ(status, 128 + signal_number) << "the run ends by the signal";

        std::vector<std::string> made;
        for (const auto& e : fs::directory_iterator("run")) {
          const std::string name = e.path().filename().string();
          if (e.is_symlink()) continue;  // a level
          if (e.path().extension() == ".dst" && name[0] != '.') {
            made.push_back(name);
            continue;
          }
          const bool allowed = named && signal_number == SIGKILL && name[0] == '.';
          EXPECT_TRUE(allowed) << "left behind: " << name;
          ++temporaries_seen;
        }
        EXPECT_GE(made.size(), files);
        if (made.empty()) continue;

        // Every DST there restores to its level.
        fs::remove_all("check");
        fs::create_directories("check");
        std::vector<std::string> restore = {"-bsp", "wads.idx"};
        for (const auto& m : made) {
          fs::rename(fs::path("run") / m, fs::path("check") / m);
          restore.push_back("check/" + m);
        }
        const auto r = support::run(restore);
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        for (const auto& m : made) {
          const std::string level = fs::path(m).replace_extension(".bsp").string();
          SCOPED_TRACE(level);
          for (const auto& p : levels::level_differences(levels::whole_file(support::corpus() / "maps" / level),
                                                         levels::whole_file(fs::path("check") / level)))
            ADD_FAILURE() << p;
        }
      }
    }
  }
  std::cout << "temporaries left by SIGKILL with named temporaries: " << temporaries_seen << "\n";
}

}  // namespace
