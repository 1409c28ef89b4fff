// Outside bytes as a source of the kind the first byte picks, named alone
// and in its folder: read in its turn and through the workers' recording,
// the log, the catalogue, the file list and the textures a visitor is handed
// must be the same.
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "intake_support.hpp"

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
  if (!(intake::read_with(sources, 1, true) == intake::read_with(sources, 2, true))) std::abort();
  return 0;
}
