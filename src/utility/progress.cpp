#include "utility/progress.hpp"

#include <unistd.h>

#include <cstdio>

#include "utility/staged_folder.hpp"

namespace {

// Redrawn at most this often: a line a file would slow a run of thousands
// of small files, and no one reads faster.
constexpr auto redraw_every = std::chrono::milliseconds(100);

// A terminal gone away takes the progress line with it, not the run: what
// the write says is not looked at.
void write_out(int fd, const std::string& text) { static_cast<void>(write_all(fd, text.data(), text.size())); }

std::string megabytes(long long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string duration(double seconds) {
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace

progress_meter::terminal progress_meter::standard_error() {
  terminal t;
  t.descriptor = STDERR_FILENO;
  t.drawn = ::isatty(STDERR_FILENO) == 1;
  t.output_too = t.drawn && ::isatty(STDOUT_FILENO) == 1;
  return t;
}

progress_meter::progress_meter(long long total_files, long long total_bytes, terminal where)
    : where_(where), total_files_(total_files), total_bytes_(total_bytes) {}

progress_meter::~progress_meter() {
  if (ever_) draw(true);  // the last figures, then the line makes way
  clear();
}

void progress_meter::advance(long long bytes) {
  ++files_;
  bytes_ += bytes;
  draw(false);
}

void progress_meter::before_output() {
  if (shares_terminal()) clear();
}

std::string progress_meter::text(double elapsed) const {
  std::string line = std::to_string(files_) + "/" + std::to_string(total_files_) + " files, " + megabytes(bytes_) +
                     " of " + megabytes(total_bytes_) + " MB";
  if (elapsed > 0 && bytes_ > 0) {
    const double rate = static_cast<double>(bytes_) / elapsed;
    line += ", " + megabytes(static_cast<long long>(rate)) + " MB/s";
    if (total_bytes_ > bytes_) line += ", " + duration(static_cast<double>(total_bytes_ - bytes_) / rate) + " left";
  }
  return line;
}

void progress_meter::draw(bool now) {
  if (!where_.drawn) return;
  const clock::time_point at = clock::now();
  if (!now && ever_ && at - last_draw_ < redraw_every) return;
  last_draw_ = at;
  ever_ = shown_ = true;
  std::string line = "\r";
  line += text(std::chrono::duration<double>(at - start_).count());
  line += "\033[K";
  write_out(where_.descriptor, line);
}

void progress_meter::clear() {
  if (!shown_) return;
  shown_ = false;
  write_out(where_.descriptor, "\r\033[K");
}
