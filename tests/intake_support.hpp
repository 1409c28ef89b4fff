// Sources read into a fresh catalogue by the intake of a run, on a given
// number of workers, and everything the reading gives: for the tests and the
// fuzz target that hold reading in its turn and through the workers'
// recording the same.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "index/miptex_index.hpp"
#include "index/miptex_visitor.hpp"
#include "index/source_events.hpp"

namespace intake {

// Each texture a visitor is handed, as its bytes.
struct kept_textures : miptex_visitor {
  std::vector<std::string>& seen;
  explicit kept_textures(std::vector<std::string>& into) : seen(into) {}
  void operator()(miptex m) override {
    std::ostringstream bytes;
    m.write_bytes(bytes);
    seen.push_back(bytes.str());
  }
};

struct result {
  std::string log;
  bool read_all = false;
  bool identified = false;
  std::vector<std::string> files;
  std::vector<std::pair<miptex_id, location>> entries;
  std::vector<std::string> visited;
  bool operator==(const result&) const = default;
};

// `names` read as the command line's sources on `workers` workers (1: each
// in its turn, more: recorded on the workers), a visitor taking the new
// textures when `visit`.
inline result read_with(const std::vector<const char*>& names, unsigned workers, bool visit) {
  result r;
  miptex_index index;
  if (visit) index.set_visitor(std::make_unique<kept_textures>(r.visited));
  std::ostringstream log;
  r.read_all = read_sources_in_order(index, names, log, workers, nullptr, &r.identified);
  r.log = log.str();
  for (int k = 0; k < index.files().count(); ++k) r.files.push_back(index.files()[k]);
  r.entries.assign(index.entries().begin(), index.entries().end());
  return r;
}

}  // namespace intake
