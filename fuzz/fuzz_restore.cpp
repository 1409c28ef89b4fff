// Outside bytes restored as a DST file through the fixed index.
#include "conversion_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::scratch here;
  fuzz::make_folder("restore");
  fuzz::write_file("restore/in.dst", data, size);
  fuzz::convert("restore/in.dst", "restore/in.bsp", false);
  return 0;
}
