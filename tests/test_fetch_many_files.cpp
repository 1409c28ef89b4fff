// Stripping and restoring fetch every indexed miptexture from its file; the
// files are kept open between fetches, a bounded number of them.  Levels
// whose textures come from more files than are kept, in changing order,
// must still be stripped of all of them and restored byte for byte.

#include "support.hpp"

namespace {

std::string two_digits(int k) { return std::string(1, static_cast<char>('0' + k / 10)) + static_cast<char>('0' + k % 10); }

TEST(FetchManyFiles, TexturesFromMoreFilesThanAreKeptOpenAllStripAndRestore) {
  support::scratch_folder here;
  constexpr int wads = 40;
  std::vector<std::string> idx_args = {"-idx", "all.idx"};
  std::vector<build::bytes> records;
  for (int k = 0; k < wads; ++k) {
    const std::string name = "tex" + two_digits(k);
    records.push_back(build::normalised_record(name, 16, 16, static_cast<unsigned>(k + 1)));
    support::write_file("w" + two_digits(k) + ".wad", build::wad2({{name, records.back()}}));
    idx_args.push_back("w" + two_digits(k) + ".wad");
  }
  ASSERT_EQ(support::run(idx_args).status, 0);

  // In order, backwards, and leaping between the two ends.
  std::vector<std::vector<int>> orders(3);
  for (int k = 0; k < wads; ++k) {
    orders[0].push_back(k);
    orders[1].push_back(wads - 1 - k);
    orders[2].push_back(k % 2 == 0 ? k / 2 : wads - 1 - k / 2);
  }
  std::vector<build::bytes> originals;
  std::vector<std::string> dst_args = {"-dst", "all.idx"}, bsp_args = {"-bsp", "all.idx"};
  for (std::size_t n = 0; n < orders.size(); ++n) {
    build::bsp level;
    for (int k : orders[n]) level.slots.push_back(records[static_cast<std::size_t>(k)]);
    originals.push_back(level.build());
    const std::string name = "level" + std::to_string(n);
    support::write_file(name + ".bsp", originals.back());
    dst_args.push_back(name + ".bsp");
    bsp_args.push_back(name + ".dst");
  }

  const auto stripped = support::run(dst_args);
  ASSERT_EQ(stripped.status, 0) << stripped.out;
  std::size_t removed = 0;
  for (std::size_t at = 0; (at = stripped.out.find("Removing \"tex", at)) != std::string::npos; ++at) ++removed;
  EXPECT_EQ(removed, orders.size() * wads) << stripped.out;
  EXPECT_EQ(stripped.out.find("Keeping"), std::string::npos) << stripped.out;

  for (std::size_t n = 0; n < orders.size(); ++n)
    std::filesystem::rename("level" + std::to_string(n) + ".bsp", "level" + std::to_string(n) + ".orig");
  const auto restored = support::run(bsp_args);
  ASSERT_EQ(restored.status, 0) << restored.out;
  for (std::size_t n = 0; n < orders.size(); ++n) {
    SCOPED_TRACE("level" + std::to_string(n));
    EXPECT_EQ(support::read_file("level" + std::to_string(n) + ".bsp"), originals[n]);
  }
}

}  // namespace
