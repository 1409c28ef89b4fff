// What the tests share: a scratch folder per test, files written from bytes,
// and the program run as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "builders.hpp"
#include "index/miptex_index.hpp"
#include "index/source_folder.hpp"
#include "qstructs/miptex.hpp"
#include "texcairn/run_log.hpp"
#include "texcairn/summary.hpp"
#include "utility/messages.hpp"

namespace support {

namespace fs = std::filesystem;

inline fs::path corpus() { return fs::path(TEXCAIRN_CORPUS); }

// Skips the calling test when the shared corpus of real levels is absent.
#define REQUIRE_CORPUS()                                                                   \
  do {                                                                                     \
    if (!std::filesystem::is_directory(support::corpus() / "maps"))                        \
      GTEST_SKIP() << "corpus of real data not found at " << support::corpus()             \
                   << " (set TEXCAIRN_CORPUS when configuring)";                           \
  } while (0)

inline fs::path bspx_corpus() { return fs::path(TEXCAIRN_BSPX_CORPUS); }

// Skips the calling test when the real levels with BSPX lumps are absent.
#define REQUIRE_BSPX_CORPUS()                                                              \
  do {                                                                                     \
    if (!std::filesystem::is_directory(support::bspx_corpus()))                            \
      GTEST_SKIP() << "levels with BSPX lumps not found at " << support::bspx_corpus()     \
                   << " (set TEXCAIRN_BSPX_CORPUS when configuring)";                      \
  } while (0)

// A fresh empty folder, removed when the test ends; the test's current
// directory while it lives.
class scratch_folder {
 public:
  scratch_folder() : previous_(fs::current_path()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / ("texcairn-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  ~scratch_folder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const fs::path& path() const { return path_; }
  // The full name the program gives a file of this folder.
  std::string full(const std::string& name) const { return (fs::canonical(path_) / name).string(); }

 private:
  fs::path previous_;
  fs::path path_;
};

inline void write_file(const fs::path& path, const build::bytes& data) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << "could not write " << path;
}

inline build::bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return build::bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct run_result {
  std::string out;  // standard output
  int status = -1;  // exit status, or -1 when the program did not exit normally
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The command that TEXCAIRN_TEST_WRAPPER names in the environment, run in
// front of the program (a memory checker, say), or empty.
inline std::string program_wrapper() {
  const char* wrapper = std::getenv("TEXCAIRN_TEST_WRAPPER");
  return wrapper == nullptr ? std::string() : std::string(wrapper);
}

// Runs the program with `args` in the current folder, behind the wrapper if
// there is one.  `prefix` is put in front of the command by the shell (e.g.
// "ulimit -f 8;").
inline run_result run(const std::vector<std::string>& args, const std::string& prefix = "") {
  std::string command = prefix + " " + program_wrapper() + " " + quote(TEXCAIRN_BINARY);
  for (const auto& a : args) command += " " + quote(a);
  const fs::path out_file = fs::temp_directory_path() / ("texcairn-out-" + std::to_string(::getpid()));
  command += " > " + quote(out_file.string());
  run_result r;
  const int raw = std::system(("(" + command + ")").c_str());
  r.out = read_text(out_file);
  fs::remove(out_file);
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  return r;
}

// A miptexture identity: the name's bytes (at most 16; any after a NUL stay,
// as leftovers of longer names do in real files), width and height.
inline miptex_id make_id(const std::string& name, int32 width, int32 height) {
  miptex_id id{};
  std::memcpy(id.name, name.data(), std::min(name.size(), miptex_id::name_size));
  id.width = width;
  id.height = height;
  return id;
}

// The line that opens the log of each source the program reads.
inline std::string analyzing(const scratch_folder& here, const std::string& name) {
  return "Analyzing file " + here.full(name) + " :\n";
}

// How often `what` stands in `text`, not overlapping.
inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Where `part` lies in `whole`; the fixtures make every record and member
// unique, so this is the absolute position the catalogue must report.
inline long long position_of(const build::bytes& whole, const build::bytes& part) {
  const auto at = std::search(whole.begin(), whole.end(), part.begin(), part.end());
  EXPECT_NE(at, whole.end()) << "fixture part not found";
  EXPECT_EQ(std::search(at + 1, whole.end(), part.begin(), part.end()), whole.end()) << "fixture part not unique";
  return at - whole.begin();
}

// The run's own handling of one source read into `index`: its log, or its
// "File error: " line and the empty line after it.
inline std::string read_source(miptex_index& index, const std::string& name) {
  std::ostringstream log;
  try {
    index.read_file(name.c_str(), log);
  } catch (const failure& thrown) {
    say_source_failed(log, thrown.what());
  }
  return log.str();
}

// A build with AddressSanitizer or ThreadSanitizer: each conversion takes
// some times longer there, so long sweeps try a part of their cases.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif
#else
inline constexpr bool sanitized_build = false;
#endif
// Hostile inputs are tried again under a limit of address space, except
// where a sanitizer reserves terabytes of it for its shadow memory, or a
// wrapper (a memory checker) runs the program in more than it needs.
inline const bool address_limit_usable = !sanitized_build && program_wrapper().empty();
inline const std::string address_limit = "ulimit -v 1048576;";  // KiB: 1 GiB

// The program's command line as execv takes it: the words, and pointers to
// them ending in null (which point into `words`, so it stays in place).
struct program_argv {
  explicit program_argv(const std::vector<std::string>& args) : words{TEXCAIRN_BINARY} {
    words.insert(words.end(), args.begin(), args.end());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  program_argv(const program_argv&) = delete;
  program_argv& operator=(const program_argv&) = delete;
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// The table that docs/robustness.md shows between "<!-- MARKER: begin -->"
// and "<!-- MARKER: end -->" is `made`, the table of the cases; with
// TEXCAIRN_UPDATE_DOCS set, `made` is written there instead.
inline void expect_robustness_table(const std::string& marker, const std::string& made, const std::string& what) {
  const std::filesystem::path document = std::filesystem::path(TEXCAIRN_SOURCE_DIR) / "docs" / "robustness.md";
  const std::string text = read_text(document);
  const std::string begin = "<!-- " + marker + ": begin -->\n\n", end = "<!-- " + marker + ": end -->";
  const std::size_t from = text.find(begin), to = text.find(end);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
      << document << " lacks the markers around " << what;
  const std::string shown = text.substr(from + begin.size(), to - from - begin.size());
  if (made == shown) return;
  if (std::getenv("TEXCAIRN_UPDATE_DOCS")) {
    std::ofstream out(document, std::ios::binary | std::ios::trunc);
    out << text.substr(0, from + begin.size()) << made << text.substr(to);
    ASSERT_TRUE(out.good()) << "could not write " << document;
    std::cout << "wrote " << what << " into " << document << "\n";
    return;
  }
  EXPECT_EQ(shown, made) << what << " of " << document
                         << " differ from the cases; run this test with TEXCAIRN_UPDATE_DOCS=1 to write them";
}

// The line of a run's closing summary for `n` files read as nothing.
inline std::string not_identified(int n) {
  return "Could not identify " + std::to_string(n) + (n == 1 ? " file" : " files") +
         ": of no kind a reader takes, or with a header of another kind.\n";
}

// The closing summary that a run whose reading logged `log` writes (folders
// aside, whose passed-over files the log does not show).
inline std::string summary_of(const std::string& log) {
  std::ostringstream sink, summary;
  run_log lines(sink, false);
  std::ostream through(&lines);
  through << log;
  through.flush();
  write_summary(summary, lines.tally(), {});
  return summary.str();
}

inline const std::string banner = "TEXCAIRN Cairnkeeper, version " TEXCAIRN_VERSION_TEXT "\n\n";

// The usage text, as it follows the reason for a refused command line.
inline const std::string usage =
    "\n\nOptions and syntaxes are: <required> [optional] <1 or more or wildcard>+\n"
    "* List miptextures.         texcairn -list <src>+\n"
    "* Compile a WAD2.           texcairn -wad2 <wad2file> <source>+\n"
    "* Compile an IDX.           texcairn -idx <idxfile> <source>+\n"
    "* Export the miptextures.   texcairn -png <folder> <source>+\n"
    "* Convert BSP's to DST's.   texcairn -dst <index> <bspfile>+\n"
    "* Convert DST's to BSP's.   texcairn -bsp <index> <dstfile>+\n"
    "* Check DST's restore.      texcairn -check <index> <dstfile>+\n"
    "\nSources and indeces can be .idx .pak .bsp .wad\n"
    "File extensions must always be explicitly specified!\n"
    "Compiling an .IDX is recommended for faster BSP / DST conversion.\n"
    "\n\n";

// The forms of the command line, with which --help begins after the banner.
inline std::string usage_forms() { return usage.substr(2, usage.find("\nSources and indeces") - 2); }

// What the run printed after the index was read (the index source's own
// progress ends with an empty line).
inline std::string after_index(const std::string& out) {
  const auto start = out.find("Building index.\n");
  if (start == std::string::npos) return "(no \"Building index.\" in)\n" + out;
  const auto end = out.find("\n\n", start);
  return end == std::string::npos ? out : out.substr(end + 2);
}

// A conversion run ends with its totals, after an empty line: the log up to
// them (its report), and the totals alone.
inline std::string before_totals(const std::string& out) {
  const auto at = out.rfind("\n\n");
  return at == std::string::npos ? out : out.substr(0, at + 1);
}
inline std::string totals_of(const std::string& out) {
  const auto at = out.rfind("\n\n");
  return at == std::string::npos ? "(no totals in)\n" + out : out.substr(at + 2);
}
// The totals of a conversion run that wrote no file, with their empty line.
inline const std::string none_converted = "\nNo file was converted.\n";

}  // namespace support
