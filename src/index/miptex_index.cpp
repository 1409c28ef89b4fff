#include "index/miptex_index.hpp"

#include <optional>
#include <sstream>
#include <string>

#include "index/fetch_state.hpp"
#include "index/member_name.hpp"
#include "index/read_context.hpp"
#include "index/readers.hpp"
#include "index/source_events.hpp"
#include "index/source_kind.hpp"
#include "utility/file_streams.hpp"
#include "utility/names.hpp"

miptex_index::miptex_index() : fetching_(std::make_unique<fetch_state>()) {}

miptex_index::~miptex_index() = default;

std::unique_ptr<miptex_visitor> miptex_index::set_visitor(std::unique_ptr<miptex_visitor> visitor) {
  std::swap(visitor_, visitor);
  return visitor;
}

bool miptex_index::insert(const miptex_id& id, const location& at) {
  // try_emplace allocates no node for an identity already recorded, which
  // most are once a second copy of a collection is read.
  return map_.try_emplace(id, at).second;
}

bool miptex_index::record(miptex m, const miptex_id& id, const location& at) {
  const bool fresh = insert(id, at);
  if (fresh && visitor_ != nullptr) (*visitor_)(std::move(m));
  return fresh;
}

bool miptex_index::visited_before(const char* name, int& n, std::ostream& log, const std::optional<file_key>& key,
                                  const std::string* full) {
  if (full != nullptr ? files_.add_full(*full, n) : files_.add(name, n)) {
    if (!key) return false;
    const auto [first, fresh] = read_files_.try_emplace({key->device, key->inode}, n);
    if (fresh) newest_read_ = first;
    // The same file under another name (a link, or a hard link): read once.
    if (fresh || first_name(first->second) == files_[n]) return false;
    files_.scratch();
    log << first_name(first->second) << " already visited.\n";
    return true;
  }
  log << files_[n] << " already visited.\n";
  return true;
}

std::string_view miptex_index::first_name(int read_as) const {
  return read_as >= 0 ? std::string_view(files_[read_as]) : gone_names_[static_cast<std::size_t>(-1 - read_as)];
}

void miptex_index::scratch_file() {
  const int last = files_.count() - 1;
  if (newest_read_ && (*newest_read_)->second == last) {
    (*newest_read_)->second = -1 - static_cast<int>(gone_names_.size());
    gone_names_.emplace_back(files_[last]);
    newest_read_.reset();
  }
  files_.scratch();
}

bool miptex_index::read_file(const char* name, std::ostream& log, full_names* names) {
  input_file in;
  if (!in.open(name)) throw failure(could_not_open(name));
  int n = 0;
  std::optional<std::string> made;
  if (names != nullptr && !is_member_name(name)) made = names->of(name);
  // The file opened is the one its name leads to.
  if (visited_before(name, n, log, in.key(), made ? &*made : nullptr)) return true;
  const std::string full = files_[n];
  log << "Analyzing file " << full << " :\n";
  return read_contents(in, name, full.c_str(), n, log, nullptr);
}

bool miptex_index::read_contents(input_file& in, const char* name, const char* full, int n, std::ostream& log,
                                 source_events* recording, const member_run* run, bool last) {
  catalogue_sink catalogue(*this);
  std::optional<recording_sink> record;
  if (recording != nullptr) record.emplace(*recording);
  read_context context(record ? static_cast<source_sink&>(*record) : catalogue, n, in.size(), &in);
  if (recording != nullptr) recording->budget = read_context::budget_of(in.size());
  // What the source spent of its budget goes with its record, when it ends
  // and when it fails.
  struct keep_spending {
    const read_context& context;
    source_events* recording;
    ~keep_spending() {
      if (recording != nullptr) recording->spent = context.spent();
    }
  } keep{context, recording};
  // Without a visitor no pixels are read: directories and headers only.
  // Nor when recording: the catalogue reads the new ones again.
  if (visitor_ == nullptr) in.read_small(true);
  bounded_reader whole(in, 0, in.size());
  bool identified = true;
  switch (kind_of(full)) {
    case source_kind::bsp: identified = read_bsp(context, whole, log); break;
    case source_kind::dst: identified = read_dst(context, whole, log); break;
    case source_kind::pak: identified = read_pak(context, whole, log, 1, {full, {}}, run); break;
    case source_kind::zip: identified = read_zip(context, whole, log, 1, {full, {}}); break;
    case source_kind::wad2: identified = read_wad2(context, whole, log); break;
    case source_kind::palette: read_palette_file(context, whole, log); break;
    case source_kind::idx: {
      context.no_source();  // an IDX is no source itself: the files it names take its place
      std::optional<idx_contents> idx = ::read_idx(whole, log);
      identified = idx.has_value();
      if (idx && recording != nullptr) {
        recording->idx = std::make_unique<idx_contents>(std::move(*idx));
        recording->add(source_events::kind::merge_idx);
      } else if (idx) {
        merge(*idx, log);
      }
      break;
    }
    default:
      log << "Can't identify file type for " << name;
      context.no_source();
      identified = false;
  }
  if (last) log << "\n";
  if (context.damaged_members()) {
    if (recording != nullptr)
      recording->damaged_members = true;
    else
      ++damaged_sources_;
  }
  return identified;
}

outcome miptex_index::get(const miptex_id& id, miptex& out) const {
  const auto found = map_.find(id);
  if (found == map_.end()) return failure("Miptexture is not in the index.");
  const char* name = files_[found->second.file];
  const outcome direct = read_at(name, files_.place(found->second.file), found->second.offset, id, out);
  if (direct || is_member_name(name)) return direct;
  // A level stripped since it was indexed keeps the texture whole in its
  // DST, beside it, when it held the one copy its run kept.
  const std::string dst = with_extension(name, ".bsp", ".dst");
  const int32 at = dst.empty() ? -1 : place_in_dst(dst, id);
  if (at >= 0 && read_at(dst.c_str(), {}, at, id, out)) return {};
  return direct;
}

int32 miptex_index::place_in_dst(const std::string& name, const miptex_id& id) const {
  const auto& places = fetching_->places_in(name, [&](std::map<miptex_id, int32>& found) {
    miptex_index kept;  // what the DST keeps whole, read as a source
    std::ostringstream unheard;
    try {
      kept.read_file(name.c_str(), unheard);
    } catch (const failure&) {
      // What was read before the damage is all there is to fetch from.
    }
    for (const auto& [kept_id, where] : kept.entries()) found.emplace(kept_id, where.offset);
  });
  const auto found = places.find(id);
  return found == places.end() ? -1 : found->second;
}

namespace {

// The miptexture `id` at the stream's position, checked.
outcome read_here(std::istream& in, const miptex_id& id, miptex& out) {
  try {
    miptex m(in, id == miptex_id::palette_id);
    if (!m.is_valid()) return failure("No valid miptexture where the index says.");
    if (static_cast<miptex_id>(m) != id) return failure("Another miptexture lies where the index says.");
    // What callers hash and copy is what the identity needs, byte for byte.
    if (!m.is_whole()) return failure("No valid miptexture where the index says.");
    out = std::move(m);
    return {};
  } catch (const failure& f) {
    return f;
  }
}

}  // namespace

outcome miptex_index::read_at(const char* name, const member_place& place, int32 offset, const miptex_id& id,
                              miptex& out) const {
  if (is_member_name(name))
    return fetching_->members.read(name, place, [&](std::istream* in) -> outcome {
      if (in == nullptr) return failure(std::string("Could not inflate the archive member ") + name);
      in->clear();
      in->seekg(offset);
      return read_here(*in, id, out);
    });
  fetch_state::fetcher fetcher(*fetching_);
  input_file* file = fetcher.files().open(name);
  if (file == nullptr) return failure(std::string("Could not open ") + name + ": " + last_system_reason() + ".");
  // A record mostly lies as WAD2 files lay it out, the header then the four
  // levels: the read that reaches it takes that much, not a window of the
  // buffer's size, which read two or three times the bytes of most textures.
  if (id != miptex_id::palette_id) file->plan_records({offset}, miptex::header_size + mip_geometry(id).total);
  file->clear();
  file->seekg(offset);
  return read_here(*file, id, out);
}

void miptex_index::recheck_cached_files() const { fetching_->recheck(); }

std::istream* miptex_index::open_to_read(int number, input_file& file, long long& size) const {
  const char* name = files_[number];
  if (!is_member_name(name)) {
    const bool opened = file.open(name);
    size = opened ? file.size() : -1;
    return &file;
  }
  std::istream* member = fetching_->members.open(name, files_.place(number));
  size = member != nullptr ? stream_length(*member) : -1;
  return member;
}
