// Outside bytes read as the source file in.zip, with and without a visitor;
// every texture catalogued is then fetched again from where it was found
// (stored members in place, compressed ones through the member cache).
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::read_source("in.zip", data, size);
  fuzz::scratch here;
  miptex_index index;
  try {
    index.read_file("in.zip", fuzz::log());
  } catch (const failure&) {
  }
  for (const auto& [id, at] : index.entries()) {
    miptex m;
    if (index.get(id, m) && static_cast<miptex_id>(m) != id) std::abort();
  }
  return 0;
}
