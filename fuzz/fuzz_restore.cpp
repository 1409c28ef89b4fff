// Outside bytes restored as a DST file through the fixed index.  A DST that
// restores without a fault gives a level with the same BSPX lumps.
#include "conversion_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::scratch here;
  fuzz::make_folder("restore");
  fuzz::write_file("restore/in.dst", data, size);
  if (fuzz::convert("restore/in.dst", "restore/in.bsp", false))
    fuzz::compare_blocks("restore/in.dst", 8, "restore/in.bsp", 0);
  return 0;
}
