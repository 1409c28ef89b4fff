// Outside bytes read as the source file in.dst, with and without a visitor.
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::read_source("in.dst", data, size);
  return 0;
}
