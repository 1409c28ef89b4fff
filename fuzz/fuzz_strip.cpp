// Outside bytes stripped as a BSP level through the fixed index.  A level
// that strips without a fault must restore without one: to the very same
// file when the DST holds a layout record; and without the record (as a
// reader that knows nothing of it restores it) to the same level: the same
// version, the same fourteen other lumps byte for byte, slot for slot the
// same miptextures with the same pixels, and the same BSPX lumps after the
// last lump, in the DST and in the restored level.
#include <cstdio>
#include <vector>

#include "../tests/dst_support.hpp"
#include "bsp-dst/layout_record.hpp"
#include "conversion_common.hpp"
#include "qstructs/bsp_header.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

namespace {

// The bytes of a lump; a lump of size 0 has none, wherever its offset points.
std::vector<char> bytes_at(input_file& in, long long offset, long long size) {
  std::vector<char> b(static_cast<std::size_t>(size));
  if (size == 0) return b;
  in.clear();
  in.seekg(offset);
  in.read(b.data(), size);
  if (in.fail()) std::abort();
  return b;
}

std::vector<int32> slot_offsets(input_file& in, long long lump_start) {
  in.clear();
  in.seekg(lump_start);
  bounded_reader whole(in);
  int32 count = 0;
  whole.read(count);
  std::vector<int32> slots(static_cast<std::size_t>(count));
  for (int32& s : slots) whole.read(s);
  if (in.fail()) std::abort();
  return slots;
}

miptex texture_at(input_file& in, long long at) {
  in.clear();
  in.seekg(at);
  try {
    return miptex(in, false);
  } catch (const failure&) {
    std::abort();
  }
}

void compare_levels(const char* original_name, const char* restored_name) {
  input_file original, restored;
  if (!original.open(original_name) || !restored.open(restored_name)) std::abort();
  bsp_header a, b;
  bounded_reader whole_original(original), whole_restored(restored);
  read_image(a, whole_original);
  read_image(b, whole_restored);
  if (original.fail() || restored.fail() || a.version != b.version) std::abort();
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    const bsp_entry &x = a.entry[i], &y = b.entry[i];
    if (i != bsp_header::miptex_entry) {
      if (x.size != y.size || bytes_at(original, x.offset, x.size) != bytes_at(restored, y.offset, y.size))
        std::abort();
      continue;
    }
    if ((x.size == 0) != (y.size == 0)) std::abort();
    if (x.size == 0) continue;
    const auto p = slot_offsets(original, x.offset), q = slot_offsets(restored, y.offset);
    if (p.size() != q.size()) std::abort();
    for (std::size_t k = 0; k < p.size(); ++k) {
      if ((p[k] == -1) != (q[k] == -1)) std::abort();
      if (p[k] == -1) continue;
      const miptex s = texture_at(original, static_cast<long long>(x.offset) + p[k]);
      const miptex t = texture_at(restored, static_cast<long long>(y.offset) + q[k]);
      if (!s.same_as(t)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::scratch here;
  fuzz::make_folder("strip");
  fuzz::make_folder("back");
  fuzz::write_file("strip/in.bsp", data, size);
  if (!fuzz::convert("strip/in.bsp", "strip/in.dst", true)) return 0;
  ::unlink("back/in.dst");
  if (std::rename("strip/in.dst", "back/in.dst") != 0) std::abort();
  const build::bytes dst = levels::whole_file("back/in.dst");
  const auto block = levels::bspx_directory(dst, 8);
  if (!fuzz::convert("back/in.dst", "back/in.bsp", false)) std::abort();
  if (!block.empty() && block.back().name == levels::layout_name &&
      levels::whole_file("back/in.bsp") != build::bytes(data, data + size))
    std::abort();
  // The DST without its record.
  const build::bytes plain = levels::without_layout(dst, build::bytes(data, data + size));
  // A level whose own bytes end as a record's seal does cannot be told from
  // a DST whose record was hidden: without its record such a DST is refused,
  // never restored unchecked, and there is nothing to compare.
  if (plain.size() >= layout_record::seal_size &&
      layout_record::seal_ends(plain.data() + plain.size() - layout_record::seal_size))
    return 0;
  fuzz::write_file("back/plain.dst", plain.data(), plain.size());
  if (!fuzz::convert("back/plain.dst", "back/plain.bsp", false)) std::abort();
  compare_levels("strip/in.bsp", "back/plain.bsp");
  fuzz::compare_blocks("strip/in.bsp", 0, "back/plain.dst", 8);
  fuzz::compare_blocks("strip/in.bsp", 0, "back/plain.bsp", 0);
  return 0;
}
