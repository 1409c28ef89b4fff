// The application object: the parsed command line, the arguments and the
// one index that every command fills.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "index/miptex_index.hpp"
#include "index/source_folder.hpp"
#include "utility/progress.hpp"

// The version text, set by the build (CMakeLists.txt) alone.
#ifndef TEXCAIRN_VERSION_TEXT
#error "TEXCAIRN_VERSION_TEXT is set by the build"
#endif

class run_log;

class indexer {
 public:
  // The first line of every run, and all that --version writes.
  static constexpr const char* version_line = "TEXCAIRN Cairnkeeper, version " TEXCAIRN_VERSION_TEXT "\n";
  // What every other run begins with: that line and an empty one.
  static constexpr const char* banner = "TEXCAIRN Cairnkeeper, version " TEXCAIRN_VERSION_TEXT "\n\n";

  enum command_code { no_command = 0, list_command = 1, wad2_command = 3, idx_command = 4, dst_command = 5, bsp_command = 6,
                      png_command = 7, help_command = 8, version_command = 9, check_command = 10 };
  enum parse_failure { no_option = 0, unknown_option = 1, too_few_parameters = 2 };

  indexer(int argc, char** argv);
  // What main writes before the run: the banner, the version line alone
  // for --version, nothing for a quiet run (-q before the command).
  const char* opening() const;
  bool is_valid() const { return command != no_command; }
  // --version: the run writes the version line alone, not the banner.
  bool asks_version() const { return command == version_command; }
  // Why the command line was refused, then the usage text.
  void explain(std::ostream& out) const;
  void run(std::ostream& out);
  // 0 when the command did all it was asked, 1 when it reported an error,
  // 2 when the command line was refused.
  int exit_status() const { return !is_valid() ? 2 : errors ? 1 : 0; }

 private:
  void print_list(std::ostream& out);
  void make_wad2(std::ostream& out);
  void make_idx(std::ostream& out);
  void make_png(std::ostream& out);
  void bsp_dst(std::ostream& out, bool to_dst);
  // -check: every DST restored in memory and checked, nothing written.
  void check_dsts(std::ostream& out);
  // "Building index." and the index of -dst, -bsp and -check; false, after
  // saying that nothing was converted, when it could not be read.
  bool read_index(std::ostream& out);
  // Which files of the index this run converts, and by which sources.
  strip_terms terms_of_run() const;
  // A DST that gave up miptextures to a level of the run whose DST was not
  // written restores only while that level is kept: it is not converted,
  // and a line says which level to keep.
  void check_holders(std::ostream& log, std::vector<conversion_result>& results);
  // The files that converted under `successes_title` ("Successfully
  // converted:"), the others under `failures_title`.
  void write_conversion_report(std::ostream& log, const std::vector<conversion_result>& results,
                               const char* successes_title, const char* failures_title) const;
  // Reads the sources argv[first] onward, reporting each failure on its own.
  void read_sources(int first, std::ostream& out);
  // The progress line over the files `names` stand for, when standard error
  // is a terminal: advanced by each source read (`by_sources_read`) or by
  // each file the run converts or checks.  end_progress clears it.
  void start_progress(const std::vector<const char*>& names, bool by_sources_read);
  void end_progress(std::ostream& out);
  // The closing summary of what the run did not read (summary.hpp).
  void summarise(std::ostream& out) const;
  // Says `what` on a line of its own after `prefix` ("File error: ",
  // "Process error: ", "Error: "); the run then ends with status 1.
  void report(std::ostream& out, const char* prefix, const std::string& what);

  int command = no_command;
  int parse_error = unknown_option;
  int argc;
  std::vector<char*> argv;
  miptex_index index;
  bool errors = false;
  bool quiet = false;                      // -q: errors, warnings and totals alone
  intake_tally intake;                     // what reading the sources found beside the log
  run_log* log_ = nullptr;                 // the log of the run, while it runs
  std::unique_ptr<progress_meter> meter_;  // on a terminal, while files are read or converted
};
