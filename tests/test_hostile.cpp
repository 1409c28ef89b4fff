// Hostile inputs: files made to break a reader.  Each gives its message and
// exit status (the README's table lists them), and none makes the program
// crash, hang, or allocate more than the input's size justifies.
#include "idx_builder.hpp"
#include "support.hpp"

namespace {

using build::bytes;

bytes pak_of_same_member(const std::string& member_name, const bytes& member, int copies) {
  // One body, and `copies` directory entries that all point at it.
  bytes b = {'P', 'A', 'C', 'K'};
  build::put32(b, static_cast<std::int32_t>(12 + member.size()));
  build::put32(b, 64 * copies);
  build::append(b, member);
  for (int k = 0; k < copies; ++k) {
    build::put_name(b, member_name, 56);
    build::put32(b, 12);
    build::put32(b, static_cast<std::int32_t>(member.size()));
  }
  return b;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Archives whose entries all point at the same data cost work for every
// entry read, so reading ends after work in proportion to the file's size:
// before, a 32 KB PAK nested 31 levels with 16 entries a level printed
// 1.4 GB and ran for seconds, and PAK entries pointing at one BSP of empty
// slots read its whole directory once for each entry.
TEST(Hostile, EntriesPointingAtTheSameDataEndInProportionToTheFileSize) {
  support::scratch_folder here;
  bytes nested = build::pak({});
  for (int level = 0; level < 31; ++level) nested = pak_of_same_member("m.pak", nested, 16);
  support::write_file("wide.pak", nested);
  const auto wide = support::run({"-list", "wide.pak"});
  EXPECT_EQ(wide.status, 1);
  EXPECT_NE(wide.out.find("File error: Source refers to the same data too many times.\n"), std::string::npos);
  EXPECT_LT(wide.out.size(), 8u << 20) << "output out of proportion to a " << nested.size() << "-byte file";

  build::bsp empty_slots;
  empty_slots.slots.assign(256 * 1024, bytes());  // 1 MB of slots, every one -1
  support::write_file("shared.pak", pak_of_same_member("maps/e1m1.bsp", empty_slots.build(), 4096));
  const auto shared = support::run({"-list", "shared.pak"});
  EXPECT_EQ(shared.status, 1);
  EXPECT_NE(shared.out.find("File error: Source refers to the same data too many times.\n"), std::string::npos);
  EXPECT_LE(count_of(shared.out, "Found BSP file"), 3u) << "the slot directory was read again and again";
}

}  // namespace
