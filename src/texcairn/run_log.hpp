// The log of one run on its way to standard output.  Every line is seen
// whole: it is counted for the run's closing summary, it moves the progress
// line of the sources read, and in quiet mode only the errors, warnings and
// totals among them pass.
#pragma once

#include <map>
#include <ostream>
#include <streambuf>
#include <string>

class progress_meter;

// What the log said of sources and members it did not read.
struct log_tally {
  long long already_visited = 0;                 // sources met a second time
  std::map<std::string, long long> zip_skipped;  // ZIP members passed over, by reason
  long long not_identified = 0;                  // files and members of no kind, or of a header of another
};

class run_log : public std::streambuf {
 public:
  run_log(std::ostream& out, bool quiet);
  ~run_log() override;
  run_log(const run_log&) = delete;
  run_log& operator=(const run_log&) = delete;

  // In quiet mode, whether every line passes from here on (the listing of
  // -list, which is the result itself) or only errors, warnings and totals.
  void pass_everything(bool all) { pass_all_ = all; }
  // The meter that each "Analyzing file" line advances, or none.
  void follow_sources(progress_meter* meter) { sources_meter_ = meter; }
  // The meter that must make way for each line, when it shares the terminal.
  void make_way_for(progress_meter* meter) { shown_meter_ = meter; }
  const log_tally& tally() const { return tally_; }
  // Standard output refused some of the log.
  bool failed() const { return failed_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void take_line();
  bool passes(const std::string& line);

  std::streambuf* out_;
  bool quiet_;
  bool pass_all_ = false;
  bool heading_passed_ = false;  // the indented lines under a heading go with it
  progress_meter* sources_meter_ = nullptr;
  progress_meter* shown_meter_ = nullptr;
  std::string line_;
  log_tally tally_;
  bool failed_ = false;
};
