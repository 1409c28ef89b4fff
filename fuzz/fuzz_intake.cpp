// Outside bytes as a source of the kind the first byte picks, named alone
// and in its folder: read in its turn and through the workers' recording,
// the log, the catalogue, the file list and the textures a visitor is handed
// must be the same.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "index/source_events.hpp"

namespace {

struct kept : miptex_visitor {
  std::vector<std::string>& seen;
  explicit kept(std::vector<std::string>& into) : seen(into) {}
  void operator()(miptex m) override {
    std::ostringstream bytes;
    m.write_bytes(bytes);
    seen.push_back(bytes.str());
  }
};

struct intake {
  std::string log;
  bool read_all = false;
  bool identified = false;
  std::vector<std::string> files;
  std::vector<std::pair<miptex_id, location>> entries;
  std::vector<std::string> visited;
  bool operator==(const intake&) const = default;
};

intake read_with(const std::vector<const char*>& names, unsigned workers) {
  intake r;
  miptex_index index;
  index.set_visitor(std::make_unique<kept>(r.visited));
  std::ostringstream log;
  r.read_all = read_sources_in_order(index, names, log, workers, nullptr, &r.identified);
  r.log = log.str();
  for (int k = 0; k < index.files().count(); ++k) r.files.push_back(index.files()[k]);
  r.entries.assign(index.entries().begin(), index.entries().end());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const names[] = {"in/a.bsp", "in/a.pak", "in/a.wad", "in/a.zip",
                                      "in/a.pk3", "in/a.idx", "in/palette.lmp", "in/a.dst"};
  const char* name = names[data[0] % (sizeof names / sizeof names[0])];
  fuzz::scratch here;
  std::error_code ec;
  std::filesystem::remove_all("in", ec);
  std::filesystem::create_directory("in", ec);
  fuzz::write_file(name, data + 1, size - 1);
  const std::vector<const char*> sources = {name, "in"};
  if (!(read_with(sources, 1) == read_with(sources, 2))) std::abort();
  return 0;
}
