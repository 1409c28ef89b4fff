#include "index/read_context.hpp"

#include <optional>
#include <utility>

#include "index/miptex_index.hpp"
#include "index/source_events.hpp"
#include "utility/howmany.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

namespace {

// Every directory entry read costs a unit.  Entries take at least 4 bytes
// (a BSP slot), so the entries of a file whose directories do not overlap
// cost at most a quarter of its length; a small allowance is added.
constexpr long long base_budget = 64 * 1024;

}  // namespace

read_context::read_context(miptex_index& index, int file, long long length, input_file* planned,
                           source_events* recording)
    : index_(index),
      file_(file),
      own_budget_(budget_of(length)),
      budget_(&own_budget_),
      budget_of_source_(own_budget_),
      damaged_(&own_damaged_),
      planned_(planned),
      recording_(recording) {}

read_context::read_context(read_context& outer, int file)
    : index_(outer.index_),
      file_(file),
      own_budget_(0),
      budget_(outer.budget_),
      budget_of_source_(outer.budget_of_source_),
      damaged_(outer.damaged_),
      in_member_(true),
      planned_(nullptr),
      recording_(outer.recording_) {}

std::size_t read_context::recorded() const { return recording_ != nullptr ? recording_->takes() : index_.size(); }

void read_context::say_found(std::ostream& log, std::size_t before) {
  if (recording_ != nullptr) return recording_->add(source_events::kind::found_textures, {}, 0, false, before);
  log << howmany("Found % new miptexture(s).\n", static_cast<long long>(index_.size() - before));
}

void read_context::say_found_palette(std::ostream& log, std::size_t before) {
  if (recording_ != nullptr) return recording_->add(source_events::kind::found_palette, {}, 0, false, before);
  log << (index_.size() > before ? "Found 1 new palette.\n" : "Found 0 new palettes.\n");
}

void read_context::say_palette_file(std::ostream& log, std::size_t before) {
  if (recording_ != nullptr) return recording_->add(source_events::kind::palette_file, {}, 0, false, before);
  log << (index_.size() > before ? "Added palette.\n\n" : "Palette already in index.\n\n");
}

void read_context::no_source() {
  if (recording_ != nullptr)
    recording_->add(source_events::kind::no_source);
  else
    index_.files_.scratch();
}

void read_context::spend(long long units) {
  *budget_ -= units;
  if (*budget_ >= 0) return;
  if (recording_ != nullptr) recording_->budget_refused = true;
  throw source_failure("Source refers to the same data too many times.");
}

void read_context::member_failed(std::ostream& log, const std::string& member, const std::string& why) {
  // A reader's message may end in a line end of its own; the line keeps one.
  const std::string reason = !why.empty() && why.back() == '\n' ? why.substr(0, why.size() - 1) : why;
  say_file_error(log, member + ": " + reason);
  *damaged_ = true;
  if (recording_ != nullptr) recording_->add(source_events::kind::member_damaged);
}

long long read_context::budget_of(long long length) { return base_budget + (length > 0 ? length / 4 : 0); }

bool read_context::afford(long long units) {
  // A part of a PAK decides with the whole budget: where the whole would
  // have decided otherwise, the parts together spend more than the budget,
  // and the source is read in its turn (source_events::append).
  if (units > *budget_) {
    if (recording_ != nullptr) recording_->budget_refused = true;
    return false;
  }
  *budget_ -= units;
  return true;
}

bool read_context::add_file(const member_path& member, int& n) {
  // Whether the file is new, and its number, are the catalogue's as it
  // stands when the source's turn comes.
  if (recording_ == nullptr) return index_.files_.add(member.name.c_str(), n, member.place);
  recording_->begin_member(member);
  n = -1;
  return true;
}

void read_context::end_file() {
  if (recording_ != nullptr) recording_->end_member();
}

void read_context::plan_headers(std::vector<long long> starts) {
  if (planned_ != nullptr) planned_->plan_records(std::move(starts), miptex::header_size);
}

bool read_context::take(bounded_reader& in, long long at, bool palette, miptex_id& id) {
  const long long start = in.position();
  const bool valid = miptex::probe(in, palette, id);
  if (!valid) return false;
  const location where(file_, to_offset32(at, "Miptexture lies beyond 2 GiB in its file."));
  if (recording_ != nullptr) {
    if (in_member_ && recording_->keep_pixels)
      keep_pixels(in, start, palette, id, where.offset);
    else
      recording_->add(source_events::kind::take, id, where.offset, palette);
    return true;
  }
  if (!index_.visits()) {
    index_.insert(id, where);
    return true;
  }
  if (index_.has(id)) return true;
  in.seek(start);
  miptex m(in, palette);
  if (!m.is_valid()) return false;
  id = m;
  index_.record(std::move(m), id, where);
  return true;
}

void read_context::keep_pixels(bounded_reader& in, long long start, bool palette, const miptex_id& id, int32 offset) {
  // The reader goes on from where the probe left it, as without pixels.
  const long long probed = in.position();
  std::optional<miptex> m;
  try {
    in.seek(start);
    m.emplace(in, palette);
  } catch (const failure&) {
    m.reset();  // said when the catalogue takes it, if it is new
  }
  in.stream().clear();
  in.seek(probed);
  recording_->take_with_pixels(std::move(m), id, offset, palette);
}

bool read_context::take(miptex m, const miptex_id& id, int32 offset) {
  if (recording_ != nullptr) {
    recording_->palette_bytes = std::move(m);
    recording_->add(source_events::kind::take_palette, id, offset, true);
    return true;
  }
  return index_.record(std::move(m), id, location(file_, offset));
}
