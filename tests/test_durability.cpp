// The order of the system calls that make an output durable, as strace shows
// them: every output is written to an unnamed file, its writeback started
// when it is complete (sync_file_range), flushed to the disk (fsync after its
// last write), then named, and then its folder is flushed: at once for a
// WAD2 or an IDX, once for a batch of at most 64 names for the conversions;
// the line that reports the success is written only after that.
#include <sched.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <optional>
#include <sstream>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;

bool strace_works() {
  return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
}

struct call {
  std::string name;
  std::vector<std::string> args;  // as strace prints them, split at top-level commas
  std::string text;               // the whole line
  long long result = -1;
};

std::vector<std::string> split_args(const std::string& s) {
  std::vector<std::string> out(1);
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      out.back() += c;
      if (c == '\\' && i + 1 < s.size()) out.back() += s[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[' || c == '(') ++depth;
    if (c == '}' || c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.emplace_back();
      if (i + 1 < s.size() && s[i + 1] == ' ') ++i;
      continue;
    }
    out.back() += c;
  }
  return out;
}

// The calls of every thread (strace -f), each at the moment that matters for
// what it orders: a flush when it returns, and so a call that makes a
// descriptor (which another thread's close may have freed while it ran);
// any other call when it starts.
// A call that another thread's interrupted is joined from its two lines.
// A line of strace -f split into the thread that made the call and the
// rest; no regular expression: a written block makes a line of tens of
// kilobytes, deeper than std::regex's recursion can go on a small stack.
std::pair<std::string, std::string> thread_and_rest(const std::string& line) {
  std::size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  std::size_t rest = digits;
  while (rest < line.size() && line[rest] == ' ') ++rest;
  if (digits == 0 || rest == digits) return {"", line};
  return {line.substr(0, digits), line.substr(rest)};
}

// A whole call, "name(args) = result ...", when the text is one.
std::optional<call> whole_call(const std::string& text) {
  const auto open = text.find('(');
  const auto equals = text.rfind(" = ");
  if (open == std::string::npos || equals == std::string::npos || equals < open) return std::nullopt;
  const std::string name = text.substr(0, open);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    return std::nullopt;
  std::size_t end = equals;
  while (end > open && text[end - 1] == ' ') --end;  // strace aligns the result
  if (end == open || text[end - 1] != ')') return std::nullopt;
  --end;
  long long result = 0;
  try {
    result = std::stoll(text.substr(equals + 3));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return call{name, split_args(text.substr(open + 1, end - open - 1)), text, result};
}

std::vector<call> calls_in(std::istream& lines) {
  const std::string unfinished = " <unfinished ...>";
  std::map<std::string, std::pair<std::size_t, std::string>> open_calls;  // thread -> (place, start of line)
  std::vector<std::pair<std::size_t, call>> placed;
  std::size_t place = 0;
  for (std::string line; std::getline(lines, line); ++place) {
    const auto [thread, text] = thread_and_rest(line);
    if (text.size() > unfinished.size() && text.compare(text.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      open_calls[thread] = {place, text.substr(0, text.size() - unfinished.size())};
      continue;
    }
    if (text.rfind("<... ", 0) == 0 && open_calls.count(thread)) {
      const auto resumed = text.find(" resumed>");
      if (resumed == std::string::npos) continue;
      const auto [at, head] = open_calls[thread];
      open_calls.erase(thread);
      const std::optional<call> c = whole_call(head + text.substr(resumed + 9));
      if (!c) continue;
      const bool at_end = c->name == "fsync" || c->name == "fdatasync" || c->name == "openat" || c->name == "fcntl";
      placed.push_back({at_end ? place : at, *c});
      continue;
    }
    if (const std::optional<call> c = whole_call(text)) placed.push_back({place, *c});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<call> calls;
  for (auto& p : placed) calls.push_back(std::move(p.second));
  return calls;
}

std::vector<call> trace_of(const std::vector<std::string>& args, const std::string& prefix = "") {
  // LeakSanitizer cannot run under ptrace: a sanitizer build checks for
  // leaks in the other tests.
  std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + prefix + "strace -f -s 65536 -e trace=openat,write,pwrite64,fsync,fdatasync,syncfs,sync_file_range,fcntl,linkat,renameat2,link,close -o trace.txt " +
                        support::quote(TEXCAIRN_BINARY);
  for (const auto& a : args) command += " " + support::quote(a);
  command += " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream lines(support::read_text("trace.txt"));
  fs::remove("trace.txt");
  return calls_in(lines);
}

// Checks the order for every output of one run; returns the names published.
// Folders are followed by the path they were opened with, through every
// descriptor that leads to them (a copy made by fcntl too); at most
// `batch` names wait for their folder's flush at any time.
std::vector<std::string> published(const std::vector<call>& calls, const std::string& success, int batch = 1) {
  std::map<std::string, bool> flushed;      // fd of an unnamed file -> fsync or syncfs since its last write
  std::map<std::string, bool> written_back;  // the same -> writeback started since its last write
  std::map<std::string, std::string> folder_of;  // fd -> the folder's path
  std::map<std::string, int> awaiting_folder;     // folder path -> names given, folder not yet flushed
  std::vector<std::string> names;
  bool success_said = false;
  std::string printed;  // the success text as strace shows it, line ends escaped
  for (const char ch : success) printed += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  for (const call& c : calls) {
    const std::string fd = c.args.empty() ? "" : c.args[0];
    if (c.name == "openat" && c.text.find("O_TMPFILE") != std::string::npos) {
      flushed[std::to_string(c.result)] = false;
    } else if (c.name == "openat" && c.text.find("O_DIRECTORY") != std::string::npos && c.result >= 0) {
      folder_of[std::to_string(c.result)] = c.args[1];
    } else if (c.name == "fcntl" && c.text.find("F_DUPFD") != std::string::npos && folder_of.count(fd)) {
      folder_of[std::to_string(c.result)] = folder_of[fd];
    } else if ((c.name == "write" || c.name == "pwrite64") && flushed.count(fd)) {
      flushed[fd] = false;
      written_back[fd] = false;
    } else if (c.name == "write" && fd == "1" && c.text.find(printed) != std::string::npos) {
      EXPECT_TRUE(awaiting_folder.empty()) << "success reported before the folder was flushed";
      EXPECT_FALSE(names.empty()) << "success reported before the output was named";
      success_said = true;
    } else if (c.name == "sync_file_range" && flushed.count(fd)) {
      EXPECT_NE(c.text.find("SYNC_FILE_RANGE_WRITE"), std::string::npos) << c.text;
      written_back[fd] = true;
    } else if (c.name == "fsync" && flushed.count(fd)) {
      EXPECT_TRUE(written_back[fd]) << "flushed with no writeback started when it was complete: " << c.text;
      flushed[fd] = c.result == 0;
    } else if (c.name == "syncfs" && c.result == 0) {
      // A flush of the file system (every file here is on one) flushes
      // each file written whole by then.
      for (auto& [file, done] : flushed) done = done || written_back[file];
    } else if (c.name == "fsync" && folder_of.count(fd) && awaiting_folder.count(folder_of[fd])) {
      EXPECT_EQ(c.result, 0);
      awaiting_folder.erase(folder_of[fd]);
    } else if (c.name == "linkat" || c.name == "renameat2" || c.name == "link") {
      const std::string proc = "\"/proc/self/fd/";
      if (c.name != "linkat" || c.args.size() != 5 || c.args[1].rfind(proc, 0) != 0) {
        ADD_FAILURE() << "not the naming of an unnamed file: " << c.text;
        continue;
      }
      const std::string from = c.args[1].substr(proc.size(), c.args[1].size() - proc.size() - 1);
      EXPECT_TRUE(flushed.count(from) && flushed[from]) << "named before it was flushed: " << c.text;
      EXPECT_EQ(c.result, 0) << c.text;
      EXPECT_TRUE(folder_of.count(c.args[2])) << "named in a folder not followed: " << c.text;
      const int waiting = ++awaiting_folder[folder_of[c.args[2]]];
      EXPECT_LE(waiting, batch) << "more names than a batch wait for their folder: " << c.text;
      names.push_back(c.args[3].substr(1, c.args[3].size() - 2));
    } else if (c.name == "close") {
      flushed.erase(fd);
      written_back.erase(fd);
      folder_of.erase(fd);
    }
  }
  EXPECT_TRUE(awaiting_folder.empty()) << "a folder was never flushed after a name was given in it";
  EXPECT_TRUE(success_said) << "no \"" << success << "\" written";
  return names;
}

// The first processor this process may run on.
int first_processor() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return 0;
  int first = 0;
  while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &mask)) ++first;
  return first;
}

TEST(Durability, EveryOutputIsFlushedThenNamedThenItsFolderFlushed) {
  if (!strace_works()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  support::scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("door", 64, 64, 2)};
  support::write_file("a.bsp", level.build());
  support::write_file("b.bsp", level.build());
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));

  EXPECT_EQ(published(trace_of({"-wad2", "out.wad", "a.bsp"}), "Done.\n"), std::vector<std::string>{"out.wad"});
  EXPECT_EQ(published(trace_of({"-idx", "out.idx", "a.bsp"}), "Done.\n"), std::vector<std::string>{"out.idx"});
  // The workers name their outputs in the order they finish them; the
  // folders are flushed once for a batch of names.
  fs::create_directories("sub");
  support::write_file("sub/c.bsp", level.build());
  std::vector<std::string> dsts =
      published(trace_of({"-dst", "index.wad", "a.bsp", "b.bsp", "sub/c.bsp"}), "Successfully converted:\n", 64);
  std::sort(dsts.begin(), dsts.end());
  EXPECT_EQ(dsts, (std::vector<std::string>{"a.dst", "b.dst", "c.dst"}));
  fs::remove("a.bsp");
  EXPECT_EQ(published(trace_of({"-bsp", "index.wad", "a.dst"}), "Successfully converted:\n", 64),
            std::vector<std::string>{"a.bsp"});

  // More names than a batch: a folder flush comes before the 65th name.
  // The outputs of a run this small reach stable storage with one flush of
  // their file system, on one processor as on all, unless the limit on
  // open files holds no more than a round of 64 of them: two flushes then.
  fs::create_directories("many");
  std::vector<std::string> args = {"-dst", "index.wad"};
  for (int k = 0; k < 70; ++k) {
    support::write_file("many/l" + std::to_string(k) + ".bsp", level.build());
    args.push_back("many/l" + std::to_string(k) + ".bsp");
  }
  const std::string one = "taskset -c " + std::to_string(first_processor()) + " ";
  const struct {
    std::string prefix;
    long flushes;
  } runs[] = {{"", 1}, {one, 1}, {"prlimit --nofile=500:500 " + one, 2}};
  for (const auto& [prefix, flushes] : runs) {
    SCOPED_TRACE(prefix);
    for (int k = 0; k < 70; ++k) fs::remove("many/l" + std::to_string(k) + ".dst");
    const std::vector<call> calls = trace_of(args, prefix);
    EXPECT_EQ(published(calls, "Successfully converted:\n", 64).size(), 70U);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const call& c) { return c.name == "syncfs"; }), flushes);
  }
}


// Killed as it names the outputs of a round it has flushed (strace sends
// SIGKILL as the run enters a naming), a run leaves whole, named outputs or
// nothing: every DST there is the one a run left alone makes, and nothing
// else was left behind.
TEST(Durability, KilledBetweenTheFlushAndTheNamingItLeavesWholeNamedFilesOrNothing) {
  if (!strace_works()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  support::scratch_folder here;
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  std::vector<std::string> levels;
  for (unsigned k = 0; k < 12; ++k) {
    build::bsp level;
    level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("door", 64, 64, k + 2)};
    levels.push_back("l" + std::to_string(k) + ".bsp");
    fs::create_directories("whole");
    support::write_file("whole/" + levels.back(), level.build());
  }
  fs::copy("whole", "run");
  std::vector<std::string> args = {"-dst", "../index.wad"};
  args.insert(args.end(), levels.begin(), levels.end());
  fs::current_path("whole");
  ASSERT_EQ(support::run(args).status, 0);
  fs::current_path(here.path());
  // strace counts the namings of each thread: on one processor the run
  // names every output on one thread, killed at each of several; on all of
  // them, at the first naming of any worker.
  const int first = first_processor();
  struct stop {
    bool one_processor;
    int naming;
  };
  for (const auto& [one_processor, naming] : {stop{true, 1}, stop{true, 2}, stop{true, 5}, stop{true, 9}, stop{false, 1}}) {
    SCOPED_TRACE(std::string(one_processor ? "one processor" : "all processors") + ", killed entering naming " +
                 std::to_string(naming));
    fs::remove_all("run");
    fs::create_directories("run");
    for (const auto& l : levels) fs::copy("whole/" + l, "run/" + l);
    std::string command = "cd run && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                          (one_processor ? "taskset -c " + std::to_string(first) + " " : std::string()) +
                          "strace -f -o /dev/null -e trace=linkat -e inject=linkat:signal=SIGKILL:when=" +
                          std::to_string(naming) + " " + support::quote(TEXCAIRN_BINARY);
    for (const auto& a : args) command += " " + support::quote(a);
    command += " >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0) << "the run was not stopped: " << command;
    std::size_t made = 0;
    for (const auto& e : fs::directory_iterator("run")) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".bsp") continue;
      ASSERT_EQ(e.path().extension(), ".dst") << "left behind: " << name;
      ++made;
      if (one_processor) {
        EXPECT_LT(made, static_cast<std::size_t>(naming)) << "named after the kill: " << name;
      }
      EXPECT_TRUE(support::read_text(e.path()) == support::read_text("whole/" + name)) << name << " is not whole";
    }
    EXPECT_LT(made, levels.size()) << "every output was named";
  }
}

// The bytes read from each file named `name` (its path ends so) in a trace
// of strace -y, one thread: their sum and the number of calls.
std::pair<long long, int> reads_of(const std::string& trace, const std::string& name) {
  std::pair<long long, int> got{0, 0};
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const auto open = line.find('<');
    const auto close = line.find(">,", open);
    const auto equals = line.rfind(" = ");
    if (open == std::string::npos || close == std::string::npos || equals == std::string::npos) continue;
    const std::string path = line.substr(open + 1, close - open - 1);
    if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) continue;
    got.first += std::stoll(line.substr(equals + 3));
    ++got.second;
  }
  return got;
}

// A conversion reads its level once, in one read, and reads nothing back
// of the DST it makes (it keeps it in memory until it is published);
// restoring reads the DST once.
TEST(Durability, EachLevelAndEachDstIsReadOnce) {
  if (!strace_works()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  support::scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("wall", 64, 64, 1), build::miptex_record("door", 64, 64, 2)};
  const build::bytes bsp = level.build();
  support::write_file("a.bsp", bsp);
  support::write_file("index.wad", build::wad2({build::texture_lump("wall", 64, 64, 1)}));
  auto traced = [](const std::string& args) {
    // One processor: every call on one thread, each on a line of its own.
    const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" taskset -c " +
                                std::to_string(first_processor()) + " strace -f -y -e trace=read,pread64 -o reads.txt " +
                                support::quote(TEXCAIRN_BINARY) + " " + args + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string trace = support::read_text("reads.txt");
    fs::remove("reads.txt");
    return trace;
  };
  std::string trace = traced("-dst index.wad a.bsp");
  EXPECT_EQ(reads_of(trace, "/a.bsp"), (std::pair<long long, int>{static_cast<long long>(bsp.size()), 1}));
  EXPECT_EQ(trace.find("/#"), std::string::npos) << "the DST was read back:\n" << trace;
  EXPECT_EQ(trace.find("a.dst>"), std::string::npos) << "the DST was read back:\n" << trace;
  const auto dst_size = static_cast<long long>(fs::file_size("a.dst"));
  fs::remove("a.bsp");
  trace = traced("-bsp index.wad a.dst");
  EXPECT_EQ(reads_of(trace, "/a.dst"), (std::pair<long long, int>{dst_size, 1}));
}

}  // namespace
