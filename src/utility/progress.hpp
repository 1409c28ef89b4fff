// A line of progress on a terminal: files and bytes done of the total, the
// rate and the time left, redrawn in place on standard error.  It is drawn
// only when standard error is a terminal, so that a run whose standard error
// is a file or a pipe writes nothing there; standard output is never touched.
// One thread (the run's own) calls it; workers never do, so it cannot change
// what they make.
#pragma once

#include <chrono>
#include <string>

class progress_meter {
 public:
  using clock = std::chrono::steady_clock;

  // Where the line goes (a descriptor), whether it is drawn, and whether
  // standard output shares the terminal (its lines are then kept apart).
  struct terminal {
    int descriptor = 2;
    bool drawn = false;
    bool output_too = false;
  };
  // Standard error, drawn when it is a terminal.
  static terminal standard_error();

  progress_meter(long long total_files, long long total_bytes, terminal where = standard_error());
  ~progress_meter();  // the line is cleared: the terminal shows only the run's output
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;

  // One more file done, of `bytes` bytes.
  void advance(long long bytes);
  // Before a line of standard output: when both share the terminal, the
  // progress line makes way for it and is drawn again at the next advance
  // (the caller sends the line out at once, so that it lands first).
  void before_output();
  bool shares_terminal() const { return where_.drawn && where_.output_too; }

  // The line as drawn, without the terminal's controls, for `elapsed`
  // seconds: "12/124 files, 30.1 of 90.5 MB, 15.0 MB/s, 0:04 left".
  std::string text(double elapsed) const;

 private:
  void draw(bool now);
  void clear();

  terminal where_;
  long long total_files_, total_bytes_;
  long long files_ = 0, bytes_ = 0;
  clock::time_point start_ = clock::now(), last_draw_{};
  bool shown_ = false;  // the line stands on the terminal now
  bool ever_ = false;   // the line was drawn at least once
};
