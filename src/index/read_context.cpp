#include "index/read_context.hpp"

#include <utility>

#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

namespace {

// Every directory entry read costs a unit.  Entries take at least 4 bytes
// (a BSP slot), so the entries of a file whose directories do not overlap
// cost at most a quarter of its length; a small allowance is added.
constexpr long long base_budget = 64 * 1024;

}  // namespace

read_context::read_context(source_sink& sink, int file, long long length, input_file* planned)
    : sink_(sink),
      file_(file),
      own_budget_(budget_of(length)),
      budget_(&own_budget_),
      budget_of_source_(own_budget_),
      damaged_(&own_damaged_),
      planned_(planned) {}

read_context::read_context(read_context& outer, int file)
    : sink_(outer.sink_),
      file_(file),
      own_budget_(0),
      budget_(outer.budget_),
      budget_of_source_(outer.budget_of_source_),
      damaged_(outer.damaged_),
      in_member_(true),
      planned_(nullptr) {}

void read_context::spend(long long units) {
  *budget_ -= units;
  if (*budget_ >= 0) return;
  sink_.budget_refused();
  throw source_failure("Source refers to the same data too many times.");
}

void read_context::member_failed(std::ostream& log, const std::string& member, const std::string& why) {
  // A reader's message may end in a line end of its own; the line keeps one.
  const std::string reason = !why.empty() && why.back() == '\n' ? why.substr(0, why.size() - 1) : why;
  say_file_error(log, member + ": " + reason);
  *damaged_ = true;
  sink_.member_damaged();
}

// A source of 4000 bytes gets 65536 + 1000 = 66536 units; an empty one gets the allowance alone.
long long read_context::budget_of(long long length) { return base_budget + (length > 0 ? length / 4 : 0); }

bool read_context::afford(long long units) {
  // A part of a PAK decides with the whole budget: where the whole would
  // have decided otherwise, the parts together spend more than the budget,
  // and the source is read in its turn (source_events::append).
  if (units > *budget_) {
    sink_.budget_refused();
    return false;
  }
  *budget_ -= units;
  return true;
}

void read_context::plan_headers(std::vector<long long> starts) {
  if (planned_ != nullptr) planned_->plan_records(std::move(starts), miptex::header_size);
}

bool read_context::take(bounded_reader& in, long long at, bool palette, miptex_id& id) {
  const long long start = in.position();
  const bool valid = miptex::probe(in, palette, id);
  if (!valid) return false;
  const location where(file_, to_offset32(at, "Miptexture lies beyond 2 GiB in its file."));
  return sink_.take(in, start, palette, id, where, in_member_);
}

bool read_context::take(miptex m, const miptex_id& id, int32 offset) {
  return sink_.take(std::move(m), id, location(file_, offset));
}
