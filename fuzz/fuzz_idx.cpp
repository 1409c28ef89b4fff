// Outside bytes read as an IDX source without a visitor: the file is taken
// on trust, so none of the files it names is opened.
#include "fuzz_common.hpp"
#include "index/numbered_view.hpp"
#include "utility/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::scratch here;
  fuzz::write_file("in.idx", data, size);
  miptex_index index;
  try {
    index.read_file("in.idx", fuzz::log());
  } catch (const failure&) {
  }
  // Whatever was merged must list and write out again.
  const numbered_view view(index);
  write_text(view, fuzz::log());
  write_idx(view, fuzz::log());
  return 0;
}
