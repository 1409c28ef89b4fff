#include "index/read_context.hpp"

#include <utility>

#include "index/miptex_index.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

namespace {

// Every directory entry read costs a unit.  Entries take at least 4 bytes
// (a BSP slot), so the entries of a file whose directories do not overlap
// cost at most a quarter of its length; a small allowance is added.
constexpr long long base_budget = 64 * 1024;

}  // namespace

read_context::read_context(miptex_index& index, int file, long long length, input_file* planned)
    : index_(index),
      file_(file),
      own_budget_(base_budget + (length > 0 ? length / 4 : 0)),
      budget_(&own_budget_),
      planned_(planned) {}

read_context::read_context(read_context& outer, int file)
    : index_(outer.index_), file_(file), own_budget_(0), budget_(outer.budget_), planned_(nullptr) {}

std::size_t read_context::recorded() const { return index_.size(); }

void read_context::spend(long long units) {
  *budget_ -= units;
  if (*budget_ < 0) throw failure("Source refers to the same data too many times.");
}

bool read_context::afford(long long units) {
  if (units > *budget_) return false;
  *budget_ -= units;
  return true;
}

bool read_context::add_file(const std::string& name, int& n) { return index_.files_.add(name.c_str(), n); }

void read_context::plan_headers(std::vector<long long> starts) {
  if (planned_ != nullptr) planned_->plan_records(std::move(starts), miptex::header_size);
}

bool read_context::take(bounded_reader& in, long long at, bool palette, miptex_id& id) {
  const long long start = in.position();
  const bool valid = miptex::probe(in, palette, id);
  if (!valid) return false;
  const location where(file_, to_offset32(at, "Miptexture lies beyond 2 GiB in its file."));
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

bool read_context::take(miptex m, const miptex_id& id, int32 offset) {
  return index_.record(std::move(m), id, location(file_, offset));
}
