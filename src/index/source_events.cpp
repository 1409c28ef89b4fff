#include "index/source_events.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "index/miptex_index.hpp"
#include "index/read_context.hpp"
#include "index/readers.hpp"
#include "index/source_folder.hpp"
#include "index/source_kind.hpp"
#include "utility/file_streams.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"
#include "utility/workers.hpp"

source_events::source_events() = default;
source_events::~source_events() = default;
source_events::source_events(source_events&&) noexcept = default;
source_events& source_events::operator=(source_events&&) noexcept = default;

void source_events::add(kind what, const miptex_id& id, int32 offset, bool palette, std::size_t mark) {
  events_.push_back({what, static_cast<std::size_t>(log_.tellp()), id, offset, palette, mark});
  if (what == kind::take || what == kind::take_palette) ++takes_;
}

void source_events::begin_member(const member_path& member) {
  open_members_.push_back(events_.size());
  events_.push_back({kind::member_begin, static_cast<std::size_t>(log_.tellp()), {}, 0, false, none, members_.size()});
  members_.push_back(member);
}

void source_events::end_member() {
  events_[open_members_.back()].mark = events_.size();
  open_members_.pop_back();
  add(kind::member_end);
}

void source_events::take_with_pixels(std::optional<miptex> m, const miptex_id& id, int32 offset, bool palette) {
  events_.push_back({kind::take, static_cast<std::size_t>(log_.tellp()), id, offset, palette, 0, pixels_.size()});
  pixels_.push_back(std::move(m));
  ++takes_;
}

void source_events::append(source_events&& part) {
  if (serial_only || error) return;
  // A part that could not be opened or read as the first was: the file
  // changed under the run.  Reading it in its turn says what it is now.
  if (part.serial_only || !part.opened || spent + part.spent > budget) {
    *this = source_events();
    serial_only = true;
    return;
  }
  const auto text_base = static_cast<std::size_t>(log_.tellp());
  const std::size_t take_base = takes_, event_base = events_.size();
  const std::size_t member_base = members_.size(), pixels_base = pixels_.size();
  log_ << part.log_.str();
  for (event e : part.events_) {
    e.text_at += text_base;
    const bool member = e.what == kind::member_begin;
    if (member && e.mark != none) e.mark += event_base;
    if (!member && e.what != kind::member_end) e.mark += take_base;
    if (e.item != none) e.item += member ? member_base : pixels_base;
    events_.push_back(e);
  }
  std::move(part.members_.begin(), part.members_.end(), std::back_inserter(members_));
  std::move(part.pixels_.begin(), part.pixels_.end(), std::back_inserter(pixels_));
  takes_ += part.takes_;
  spent += part.spent;
  budget_refused = budget_refused || part.budget_refused;
  identified = identified && part.identified;
  damaged_members = damaged_members || part.damaged_members;
  error = std::move(part.error);
}

source_events miptex_index::record_file(const char* name, bool keep_pixels, const member_run* run, bool last) {
  source_events events;
  events.keep_pixels = keep_pixels;
  miptex_index recorder;
  try {
    input_file in;
    if (!in.open(name)) throw failure(could_not_open(name, errno));
    events.opened = true;
    // The kind follows the file part of the name, which the full name keeps
    // as given.
    events.identified = recorder.read_contents(in, name, name, 0, events.log(), &events, run, last);
  } catch (const failure& f) {
    events.error = f.what();
  }
  return events;
}

namespace {

// PAKs are read in parts of about their total size shared out over the
// workers, but of no less than this: a PAK of at least two such parts is
// read in runs of its members, each on a worker of its own.  Fewer, larger
// parts cost the catalogue's thread less to take in.
constexpr long long least_part_bytes = 8LL * 1024 * 1024;

// The size of a PAK among the sources; 0 for anything else.
long long size_of_pak(const source_entry& e) {
  struct stat st {};
  if (!e.error.empty() || kind_of(e.name.c_str()) != source_kind::pak) return 0;
  return ::stat(e.name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

// The runs of a PAK of `size` bytes; none for a smaller one or anything else.
std::vector<member_run> parts_of(const source_entry& e, long long size, long long part_bytes) {
  if (size < 2 * part_bytes) return {};
  input_file in;
  if (!in.open(e.name.c_str())) return {};
  return pak_member_runs(in, part_bytes);
}

}  // namespace

bool read_sources_in_order(miptex_index& index, const std::vector<const char*>& names, std::ostream& log,
                           unsigned workers, intake_tally* tally) {
  if (workers <= 1) {
    bool read_all = true;
    for (const char* name : names) read_all = read_source(index, name, log, nullptr, tally) && read_all;
    return read_all;
  }
  // Every read the names stand for, a folder's files in their order, a
  // large PAK's parts in theirs; a folder with none stands for its line.
  struct read_item {
    source_entry entry;
    const char* empty_folder = nullptr;
    std::optional<member_run> part;
    bool last = true;
  };
  std::vector<std::vector<source_entry>> entries_of;
  std::vector<long long> pak_sizes;  // of every entry in their order
  long long total_bytes = 0;         // of the PAKs
  for (const char* name : names) {
    entries_of.push_back(source_entries(name, tally != nullptr ? &tally->passed_over : nullptr));
    for (const source_entry& e : entries_of.back()) total_bytes += pak_sizes.emplace_back(size_of_pak(e));
  }
  const long long part_bytes = std::max(least_part_bytes, total_bytes / static_cast<long long>(workers));
  std::vector<read_item> items;
  std::size_t entry_number = 0;
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::vector<source_entry>& entries = entries_of[n];
    if (entries.empty()) items.push_back({{}, names[n], std::nullopt, true});
    for (source_entry& e : entries) {
      const std::vector<member_run> parts = parts_of(e, pak_sizes[entry_number++], part_bytes);
      for (std::size_t k = 0; k < parts.size(); ++k) items.push_back({e, nullptr, parts[k], k + 1 == parts.size()});
      if (parts.empty()) items.push_back({std::move(e), nullptr, std::nullopt, true});
    }
  }
  ordered_plan plan;
  plan.tasks = items.size();
  plan.workers = workers;
  // Each source waiting holds its log and a few bytes for every miptexture
  // it met.
  plan.ahead = 2 * static_cast<std::size_t>(workers);
  bool read_all = true;
  const std::size_t damaged_before = index.damaged_sources();
  source_events parts;  // of the PAK read in parts, those taken so far
  run_in_order<source_events>(
      plan,
      [&](std::size_t i) {
        const read_item& item = items[i];
        if (item.empty_folder != nullptr || !item.entry.error.empty()) return source_events();
        return miptex_index::record_file(item.entry.name.c_str(), index.visits(), item.part ? &*item.part : nullptr,
                                         item.last);
      },
      [&](std::size_t i, source_events& events) {
        const read_item& item = items[i];
        if (item.empty_folder != nullptr) {
          say_no_file_to_read(item.empty_folder, log);
          return true;
        }
        if (item.part) {
          if (item.part->first == 0)
            parts = std::move(events);
          else
            parts.append(std::move(events));
          if (!item.last) return true;
        }
        try {
          if (!item.entry.error.empty()) throw failure(item.entry.error);
          if (!index.replay(item.entry.name.c_str(), item.part ? parts : events, log) && item.entry.named &&
              tally != nullptr)
            ++tally->unidentified_named;
        } catch (const failure& f) {
          say_source_failed(log, f.what());
          read_all = false;
        }
        return true;
      });
  return read_all && index.damaged_sources() == damaged_before;
}
