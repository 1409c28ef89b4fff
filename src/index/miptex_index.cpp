#include "index/miptex_index.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "index/readers.hpp"
#include "index/source_events.hpp"
#include "index/source_kind.hpp"
#include "utility/howmany.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

namespace {

// Every directory entry read costs a unit.  Entries take at least 4 bytes
// (a BSP slot), so the entries of a file whose directories do not overlap
// cost at most a quarter of its length; a small allowance is added.
constexpr long long base_budget = 64 * 1024;

long long budget_for(long long length) { return base_budget + (length > 0 ? length / 4 : 0); }

std::atomic<std::uint64_t> last_serial{0};

// The files get() read last, kept open, the latest last: stripping and
// restoring fetch many miptextures from the same few archives, turn about
// (keeping just one open reopened a texture WAD 1030 times for 123 levels).
// A kept file answers only while its name still leads to it unchanged.
// Every thread has its own, for one index at a time.
constexpr std::size_t fetch_files_kept = 16;
struct fetch_file {
  std::string name;
  std::unique_ptr<input_file> file;
  bool checked;  // since the last recheck_kept_files()
};
struct fetch_cache {
  std::uint64_t owner = 0;  // the serial number of the index they belong to
  std::vector<fetch_file> files;
};
thread_local fetch_cache cached_files;

std::vector<fetch_file>& fetch_files_of(std::uint64_t serial) {
  if (cached_files.owner != serial) {
    cached_files.files.clear();
    cached_files.owner = serial;
  }
  return cached_files.files;
}

}  // namespace

miptex_index::miptex_index() : budget_(base_budget), serial_(++last_serial) {}

miptex_index::~miptex_index() {
  // The files this thread kept open for it close with the index.
  if (cached_files.owner == serial_) fetch_files_of(0);
}

std::unique_ptr<miptex_visitor> miptex_index::set_visitor(std::unique_ptr<miptex_visitor> visitor) {
  std::swap(visitor_, visitor);
  return visitor;
}

void miptex_index::spend(long long units) {
  budget_ -= units;
  if (budget_ < 0) throw failure("Source refers to the same data too many times.");
}

bool miptex_index::insert(const miptex_id& id, const location& at) {
  // try_emplace allocates no node for an identity already recorded, which
  // most are once a second copy of a collection is read.
  return map_.try_emplace(id, at).second;
}

bool miptex_index::take(bounded_reader& in, int file, long long at, bool palette, miptex_id& id) {
  const long long start = in.position();
  const bool valid = miptex::probe(in, palette, id);
  if (!valid) return false;
  const location where(file, to_offset32(at, "Miptexture lies beyond 2 GiB in its file."));
  if (recording_ != nullptr) {
    recording_->add(source_events::kind::take, id, where.offset, palette);
    return true;
  }
  if (visitor_ == nullptr) {
    insert(id, where);
    return true;
  }
  if (has(id)) return true;
  in.seek(start);
  miptex m(in, palette);
  if (!m.is_valid()) return false;
  id = m;
  take(std::move(m), id, where);
  return true;
}

bool miptex_index::take(miptex m, const miptex_id& id, const location& at) {
  if (recording_ != nullptr) {
    recording_->palette_bytes = std::move(m);
    recording_->add(source_events::kind::take_palette, id, at.offset, true);
    return true;
  }
  const bool fresh = insert(id, at);
  if (fresh && visitor_ != nullptr) (*visitor_)(std::move(m));
  return fresh;
}

void miptex_index::read_file(const char* name, std::ostream& log) {
  input_file in;
  if (!in.open(name)) throw failure("Could not open");
  int n = 0;
  if (!files_.add(name, n)) {
    log << files_[n] << " already visited.\n";
    return;
  }
  const std::string full = files_[n];
  log << "Analyzing file " << full << " :\n";
  read_contents(in, name, full.c_str(), n, log);
}

void miptex_index::read_contents(input_file& in, const char* name, const char* full, int n, std::ostream& log) {
  budget_ = budget_for(in.size());
  // Without a visitor no pixels are read: directories and headers only.
  // Nor are they when recording: the catalogue reads the new ones again.
  if (visitor_ == nullptr) in.read_small(true);
  bounded_reader whole(in, 0, in.size());
  switch (kind_of(full)) {
    case source_kind::bsp: read_bsp(*this, whole, n, log); break;
    case source_kind::pak: read_pak(*this, whole, n, log); break;
    case source_kind::wad2: read_wad2(*this, whole, n, log); break;
    case source_kind::palette: read_palette_file(*this, whole, n, log); break;
    case source_kind::idx: {
      no_source();  // an IDX is no source itself: the files it names take its place
      std::optional<idx_contents> idx = ::read_idx(whole, log);
      if (idx && recording_ != nullptr) {
        recording_->idx = std::make_unique<idx_contents>(std::move(*idx));
        recording_->add(source_events::kind::merge_idx);
      } else if (idx) {
        merge(*idx, log);
      }
      break;
    }
    default:
      log << "Can't identify file type for " << name;
      no_source();
  }
  log << "\n";
}

void miptex_index::no_source() {
  if (recording_ != nullptr)
    recording_->add(source_events::kind::no_source);
  else
    files_.scratch();
}

std::size_t miptex_index::size() const { return recording_ != nullptr ? recording_->takes() : map_.size(); }

void miptex_index::say_found(std::ostream& log, std::size_t before) {
  if (recording_ != nullptr) return recording_->add(source_events::kind::found_textures, {}, 0, false, before);
  log << howmany("Found % new miptexture(s).\n", static_cast<long long>(map_.size() - before));
}

void miptex_index::say_found_palette(std::ostream& log, std::size_t before) {
  if (recording_ != nullptr) return recording_->add(source_events::kind::found_palette, {}, 0, false, before);
  log << (map_.size() > before ? "Found 1 new palette.\n" : "Found 0 new palettes.\n");
}

void miptex_index::say_palette_file(std::ostream& log, std::size_t before) {
  if (recording_ != nullptr) return recording_->add(source_events::kind::palette_file, {}, 0, false, before);
  log << (map_.size() > before ? "Added palette.\n\n" : "Palette already in index.\n\n");
}

bool miptex_index::get(const miptex_id& id, miptex& out) const {
  const auto found = map_.find(id);
  if (found == map_.end()) return false;
  const char* name = files_[found->second.file];
  std::vector<fetch_file>& cached = fetch_files_of(serial_);
  auto kept = std::find_if(cached.begin(), cached.end(),
                                 [&](const fetch_file& f) { return f.name == name; });
  // The file may have been deleted or rewritten since it was opened: then
  // neither its old descriptor nor its buffered bytes may answer for it.
  if (kept != cached.end() && !kept->checked) {
    if (kept->file->still_named(name)) {
      kept->checked = true;
    } else {
      cached.erase(kept);
      kept = cached.end();
    }
  }
  if (kept != cached.end()) {
    std::rotate(kept, kept + 1, cached.end());
  } else {
    auto file = std::make_unique<input_file>(16 * 1024);
    if (!file->open(name)) return false;
    if (cached.size() >= fetch_files_kept) cached.erase(cached.begin());
    cached.push_back({name, std::move(file), true});
  }
  input_file& in = *cached.back().file;
  in.clear();
  in.seekg(found->second.offset);
  try {
    miptex m(in, false);
    if (!m.is_valid() || static_cast<miptex_id>(m) != id) return false;
    out = std::move(m);
    return true;
  } catch (const failure&) {
    return false;
  }
}

void miptex_index::recheck_kept_files() const {
  for (fetch_file& f : fetch_files_of(serial_)) f.checked = false;
}

void miptex_index::zap_unused_files() {
  std::vector<bool> used(static_cast<std::size_t>(files_.count()), false);
  for (const auto& entry : map_) used[static_cast<std::size_t>(entry.second.file)] = true;
  std::vector<int32> renumbered(used.size());
  int32 kept = 0;
  for (std::size_t k = 0; k < used.size(); ++k) {
    renumbered[k] = kept;
    if (used[k]) ++kept;
  }
  if (kept == files_.count()) return;
  files_.retain(used);
  for (auto& entry : map_) entry.second.file = renumbered[static_cast<std::size_t>(entry.second.file)];
}
