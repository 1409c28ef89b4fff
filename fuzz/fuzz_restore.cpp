// Outside bytes restored as a DST file through the fixed index.
//
// Two kinds of input.  Most are DST files as they are.  One that begins with
// 'L' keeps a good DST made here from a fixed level and changes only its
// layout record: the byte after 'L' says how many bytes to cut from the
// record's end, and the rest is XORed over it (bytes past its end are
// appended).  Either way a restored file must be the very file the record
// names: its SHA-256 the record's, and for 'L' inputs the fixed level itself;
// restored without a record, a level with the DST's BSPX lumps.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../tests/builders.hpp"
#include "../tests/dst_support.hpp"
#include "conversion_common.hpp"
#include "utility/digest.hpp"

namespace {

struct layout_fixture {
  build::bytes level, dst;
  std::size_t record_at = 0, entry_at = 0;  // the record's body and its directory entry
};

// A level with a removed and a kept texture, an empty slot, bytes between
// its lumps and a BSPX lump, stripped through the fixed index.
const layout_fixture& fixture() {
  static const layout_fixture made = [] {
    layout_fixture f;
    build::bsp level;
    level.slots = {build::miptex_record("wall", 16, 16, 1), {}, build::miptex_record("door", 8, 8, 5)};
    level.lumps[14].insert(level.lumps[14].end(), {0, 0, 7});
    f.level = level.build();
    const std::size_t end = f.level.size();
    f.level.resize((end + 3) / 4 * 4, 0);
    f.level.insert(f.level.end(), {'B', 'S', 'P', 'X'});
    build::put32(f.level, 1);
    build::put_name(f.level, "LIT", 24);
    build::put32(f.level, static_cast<std::int32_t>(f.level.size() + 8));
    build::put32(f.level, 6);
    f.level.insert(f.level.end(), {1, 2, 3, 4, 5, 6});
    fuzz::make_folder("layout");
    fuzz::write_file("layout/fixed.bsp", f.level.data(), f.level.size());
    if (!fuzz::convert("layout/fixed.bsp", "layout/fixed.dst", true)) std::abort();
    f.dst = levels::whole_file("layout/fixed.dst");
    const auto dir = levels::bspx_directory(f.dst, 8);
    if (dir.empty() || dir.back().name != levels::layout_name) std::abort();
    f.record_at = static_cast<std::size_t>(dir.back().offset);
    const std::size_t block = (levels::bodies_end(f.dst, 8) + 3) / 4 * 4;
    f.entry_at = block + 8 + 32 * (dir.size() - 1);
    return f;
  }();
  return made;
}

// The SHA-256 a DST's layout record names, when it has one.
bool named_digest(const build::bytes& dst, sha256::digest& digest) {
  const auto dir = levels::bspx_directory(dst, 8);
  for (const auto& e : dir) {
    if (e.name != levels::layout_name) continue;
    if (e.offset < 0 || e.size < 40 || static_cast<std::size_t>(e.offset) + static_cast<std::size_t>(e.size) > dst.size())
      return false;
    std::memcpy(digest.data(), dst.data() + e.offset + 8, digest.size());
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::scratch here;
  fuzz::make_folder("restore");
  build::bytes dst;
  const build::bytes* exact = nullptr;
  bool unchanged = false;  // the record as it was made: it must restore
  if (size >= 2 && data[0] == 'L') {
    unchanged = data[1] == 0 && std::all_of(data + 2, data + size, [](std::uint8_t b) { return b == 0; });
    const layout_fixture& f = fixture();
    build::bytes record(f.dst.begin() + static_cast<std::ptrdiff_t>(f.record_at), f.dst.end());
    unchanged = unchanged && size - 2 <= record.size();
    record.resize(record.size() - std::min<std::size_t>(data[1], record.size()));
    for (std::size_t k = 2; k < size; ++k) {
      if (k - 2 < record.size())
        record[k - 2] ^= data[k];
      else
        record.push_back(data[k]);
    }
    dst.assign(f.dst.begin(), f.dst.begin() + static_cast<std::ptrdiff_t>(f.record_at));
    build::append(dst, record);
    build::set32(dst, f.entry_at + 28, static_cast<std::int32_t>(record.size()));
    exact = &f.level;
  } else {
    dst.assign(data, data + size);
  }
  fuzz::write_file("restore/in.dst", dst.data(), dst.size());
  if (!fuzz::convert("restore/in.dst", "restore/in.bsp", false)) {
    if (unchanged) std::abort();
    return 0;
  }

  const build::bytes restored = levels::whole_file("restore/in.bsp");
  if (exact != nullptr && restored != *exact) std::abort();
  sha256::digest named{};
  if (named_digest(dst, named)) {
    sha256 hash;
    hash.update(restored.data(), restored.size());
    if (hash.finish() != named) std::abort();
  } else {
    fuzz::compare_blocks("restore/in.dst", 8, "restore/in.bsp", 0);
  }
  return 0;
}
