// The sources of a run read on every worker, taken into the catalogue in
// command-line order (source_events.hpp).
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "index/miptex_index.hpp"
#include "index/readers.hpp"
#include "index/source_events.hpp"
#include "index/source_folder.hpp"
#include "index/source_kind.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"
#include "utility/workers.hpp"

namespace {

// PAKs are read in parts of about their total size shared out over the
// workers, but of no less than this: a PAK of at least two such parts is
// read in runs of its members, each on a worker of its own.  Fewer, larger
// parts cost the catalogue's thread less to take in.
constexpr long long least_part_bytes = 8LL * 1024 * 1024;

// A task reads this many files at most: a folder of many small files costs
// the workers' hand-over once for each batch, not for every file.
constexpr std::size_t most_in_a_batch = 64;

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

// One read the names stand for: a file, a large PAK's part, or the line of
// a folder with no file to read.
struct read_item {
  source_entry entry;
  const char* empty_folder = nullptr;
  std::optional<member_run> part;
  bool last = true;
  std::size_t source = 0;  // the name it stands for
};

// Every read the names stand for, a folder's files in their order, a large
// PAK's parts in theirs.
std::vector<read_item> items_of(const std::vector<const char*>& names, unsigned workers, intake_tally* tally) {
  std::vector<std::vector<source_entry>> entries_of;
  std::vector<long long> pak_sizes;  // of every entry in their order
  long long total_bytes = 0;         // of the PAKs
  for (const char* name : names) {
    entries_of.push_back(source_entries(name, tally != nullptr ? &tally->passed_over : nullptr, false));
    for (const source_entry& e : entries_of.back()) total_bytes += pak_sizes.emplace_back(size_of_pak(e));
  }
  const long long part_bytes = std::max(least_part_bytes, total_bytes / static_cast<long long>(workers));
  std::vector<read_item> items;
  std::size_t entry_number = 0;
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (entries_of[n].empty()) items.push_back({{}, names[n], std::nullopt, true, n});
    for (source_entry& e : entries_of[n]) {
      const std::vector<member_run> parts = parts_of(e, pak_sizes[entry_number++], part_bytes);
      for (std::size_t k = 0; k < parts.size(); ++k) items.push_back({e, nullptr, parts[k], k + 1 == parts.size(), n});
      if (parts.empty()) items.push_back({std::move(e), nullptr, std::nullopt, true, n});
    }
  }
  return items;
}

// Takes the records of the items in, in order, as reading each in its turn
// would; a failure is the source's "File error: " line.
class intake {
 public:
  intake(miptex_index& index, std::ostream& log, intake_tally* tally) : index_(index), log_(log), tally_(tally) {}

  void take(const read_item& item, source_events& events) {
    if (met_before(item, events)) return;
    if (item.empty_folder != nullptr) {
      say_no_file_to_read(item.empty_folder, log_);
      identified_ = false;
      return;
    }
    if (item.part) {
      if (item.part->first == 0)
        parts_ = std::move(events);
      else
        parts_.append(std::move(events));
      if (!item.last) return;
    }
    try {
      if (!item.entry.error.empty()) throw failure(item.entry.error);
      if (!index_.replay(item.entry.name.c_str(), item.part ? parts_ : events, log_)) {
        identified_ = false;
        if (item.entry.named && tally_ != nullptr) ++tally_->unidentified_named;
      }
    } catch (const failure& f) {
      say_source_failed(log_, f.what());
      read_all_ = false;
    }
  }

  bool read_all() const { return read_all_; }
  bool identified() const { return identified_; }

 private:
  // A file of a folder met there under an earlier name (a link beside its
  // target) is passed over in silence, as source_entries does; its worker
  // said which file it is.
  bool met_before(const read_item& item, const source_events& events) {
    if (item.part && item.part->first != 0) return passing_parts_;
    passing_parts_ = !item.entry.named && item.entry.error.empty() && events.key &&
                     !met_.insert({item.source, events.key->device, events.key->inode}).second;
    return passing_parts_;
  }

  miptex_index& index_;
  std::ostream& log_;
  intake_tally* tally_;
  std::set<std::tuple<std::size_t, unsigned long long, unsigned long long>> met_;
  bool passing_parts_ = false;
  bool read_all_ = true;
  bool identified_ = true;
  source_events parts_;  // of the PAK read in parts, those taken so far
};

// What the workers see of the catalogue (held_ids), renewed on the
// catalogue's thread between batches: once it grew, and once the takes
// looked up since the last copy outnumber what a copy costs, so that the
// copies together cost no more than the lookups they spare.
class catalogue_snapshot {
 public:
  std::shared_ptr<const held_ids> current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }

  void taken(const miptex_index& index, std::size_t takes) {
    looked_up_ += takes;
    if (index.size() == held_ || looked_up_ < index.size()) return;
    auto fresh = std::make_shared<const held_ids>(index.entries());
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(fresh);
    held_ = index.size();
    looked_up_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const held_ids> current_;
  std::size_t held_ = 0;       // the catalogue's size when copied
  std::size_t looked_up_ = 0;  // the takes since
};

}  // namespace

bool read_sources_in_order(miptex_index& index, const std::vector<const char*>& names, std::ostream& log,
                           unsigned workers, intake_tally* tally, bool* identified) {
  const std::size_t damaged_before = index.damaged_sources();
  if (workers <= 1) {
    bool read_all = true, known = true;
    for (const char* name : names) {
      bool here = true;
      read_all = read_source(index, name, log, &here, tally) && read_all;
      known = known && here;
    }
    if (identified != nullptr) *identified = known;
    return read_all && index.damaged_sources() == damaged_before;
  }
  const std::vector<read_item> items = items_of(names, workers, tally);
  // Batches of consecutive items, as many as keep every worker busy.
  const std::size_t batch =
      std::clamp<std::size_t>(items.size() / (8 * static_cast<std::size_t>(workers)), 1, most_in_a_batch);
  ordered_plan plan;
  plan.tasks = (items.size() + batch - 1) / batch;
  plan.workers = workers;
  // Each source waiting holds its log and a few bytes for every miptexture
  // it met.
  plan.ahead = 2 * static_cast<std::size_t>(workers);
  intake taken(index, log, tally);
  const bool visits = index.visits();
  catalogue_snapshot snapshot;
  run_in_order<std::vector<source_events>>(
      plan,
      [&](std::size_t t) {
        std::vector<source_events> records;
        recording_tools tools;
        for (std::size_t i = t * batch; i < std::min(items.size(), (t + 1) * batch); ++i) {
          const read_item& item = items[i];
          const bool read = item.empty_folder == nullptr && item.entry.error.empty();
          records.push_back(read ? miptex_index::record_file(item.entry.name.c_str(), visits,
                                                             item.part ? &*item.part : nullptr, item.last, &tools)
                                 : source_events());
        }
        // The latest snapshot once the batch is read: the catalogue holds
        // all it held then when the batch is taken in.
        if (const std::shared_ptr<const held_ids> held = snapshot.current())
          for (source_events& r : records) r.mark_held(*held);
        return records;
      },
      [&](std::size_t t, std::vector<source_events>& records) {
        std::size_t takes = 0;
        for (std::size_t k = 0; k < records.size(); ++k) {
          takes += records[k].takes();
          taken.take(items[t * batch + k], records[k]);
        }
        // After the last batch no worker looks.
        if (t + 1 < plan.tasks) snapshot.taken(index, takes);
        return true;
      });
  if (identified != nullptr) *identified = taken.identified();
  return taken.read_all() && index.damaged_sources() == damaged_before;
}
