#include "texcairn/run_log.hpp"

#include <sys/stat.h>

#include <string_view>

#include "utility/progress.hpp"

namespace {

bool starts(std::string_view line, std::string_view with) { return line.substr(0, with.size()) == with; }
bool ends(std::string_view line, std::string_view with) {
  return line.size() >= with.size() && line.substr(line.size() - with.size()) == with;
}

// The lines that quiet mode keeps, by their beginnings: errors, warnings
// (what was passed over or could not be read as what it claims), and the
// totals and summary that close a run.
constexpr std::string_view kept_beginnings[] = {
    // errors
    "File error: ", "Error: ", "Process error: ", "There were errors converting:", "Would not restore:",
    // warnings
    "Note: ", "Skipping ", "Not a ZIP archive.", "Can't identify file type for ", "Invalid ", "Bad BSP file header",
    "Bad DST file header.",
    "IDX file does not begin with ", "Ignored invalid miptexture.", "Ignoring invalid miptexture.", "No layout record:",
    "Folder ",
    // totals and summary
    "Wrote ", "Removed ", "Kept ", "Restored ", "Checked ", "No file was converted.", "Skipped ", "Could not identify ",
    "Passed over ", "Open ",
};

// The lines that say a file was read as nothing: of no kind a reader takes,
// or a header of another kind than its name tells.
constexpr std::string_view unidentified_beginnings[] = {
    "Can't identify file type for ", "Bad BSP file header", "Bad DST file header.", "Invalid PAK file header.",
    "Invalid WAD2 file header.", "IDX file does not begin with ", "Not a ZIP archive.",
};

constexpr std::string_view analyzing = "Analyzing file ";
constexpr std::string_view empty_slot = "Skipping empty entry.\n";
constexpr std::string_view zip_skip = "Skipping ZIP member ";

long long size_of(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

run_log::run_log(std::ostream& out, bool quiet) : out_(out.rdbuf()), quiet_(quiet) {}

run_log::~run_log() { sync(); }

run_log::int_type run_log::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_.push_back(traits_type::to_char_type(c));
  if (c == '\n') take_line();
  return c;
}

std::streamsize run_log::xsputn(const char* s, std::streamsize n) {
  const std::string_view text(s, static_cast<std::size_t>(n));
  std::size_t from = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', from)) {
    line_.append(text.substr(from, end + 1 - from));
    take_line();
    from = end + 1;
  }
  line_.append(text.substr(from));
  return n;
}

int run_log::sync() {
  // A line left open (an exception cut the run short) goes out as it is.
  if (!line_.empty()) take_line();
  if (out_->pubsync() != 0) failed_ = true;
  return failed_ ? -1 : 0;
}

void run_log::take_line() {
  const std::string_view line(line_);
  if (ends(line, " already visited.\n")) ++tally_.already_visited;
  for (std::string_view b : unidentified_beginnings)
    if (starts(line, b)) ++tally_.not_identified;
  if (starts(line, zip_skip)) {
    // "Skipping ZIP member NAME: REASON.": a name may hold ": ", no reason does.
    const std::size_t at = line.rfind(": ");
    if (at != std::string_view::npos && ends(line, ".\n"))
      ++tally_.zip_skipped[std::string(line.substr(at + 2, line.size() - at - 4))];
  }
  if (sources_meter_ != nullptr && starts(line, analyzing) && ends(line, " :\n"))
    sources_meter_->advance(size_of(std::string(line.substr(analyzing.size(), line.size() - analyzing.size() - 3))));
  if (!quiet_ || pass_all_ || passes(line_)) {
    const bool make_way = shown_meter_ != nullptr && shown_meter_->shares_terminal();
    if (make_way) shown_meter_->before_output();
    const auto size = static_cast<std::streamsize>(line_.size());
    if (out_->sputn(line_.data(), size) != size) failed_ = true;
    if (make_way && out_->pubsync() != 0) failed_ = true;
  }
  line_.clear();
}

bool run_log::passes(const std::string& line) {
  if (starts(line, "  ")) return heading_passed_;
  heading_passed_ = false;
  // An empty slot is an ordinary part of many levels, not a warning, and
  // without the level's own lines it would not even say where it was.
  if (line == empty_slot) return false;
  for (std::string_view b : kept_beginnings)
    if (starts(line, b)) return heading_passed_ = true;
  return ends(line, " already visited.\n");
}
