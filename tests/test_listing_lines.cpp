// The lines of a listing, byte for byte, for identities and locations at
// the edges of what an IDX can hold, merged from entries in any order.
#include "support.hpp"

namespace {

struct entry {
  std::string name;  // up to 16 bytes; 16 leaves no NUL
  std::int32_t width, height, file, offset;
};

build::bytes idx_file(const std::vector<std::string>& files, const std::vector<entry>& entries) {
  build::bytes b = {'t', 'C', 'R', 'N'};
  build::put32(b, static_cast<std::int32_t>(files.size()));
  for (const auto& f : files) {
    b.insert(b.end(), f.begin(), f.end());
    b.push_back(0);
  }
  build::put32(b, static_cast<std::int32_t>(entries.size()));
  for (const auto& e : entries) {
    build::put_name(b, e.name, 16);
    build::put32(b, e.width);
    build::put32(b, e.height);
    build::put32(b, e.file);
    build::put32(b, e.offset);
  }
  return b;
}

TEST(ListingLines, EdgeIdentitiesAndLocationsInAnyOrderListSortedAndExact) {
  support::scratch_folder here;
  const std::string a = here.full("a.wad"), b = here.full("b.wad");
  // Out of order, with a repeated identity whose first location stays.
  support::write_file("all.idx", idx_file({a, b}, {
                                                      {"zz", 8, 8, 1, 2147483647},
                                                      {"abcdefghijklmnop", 8192, 8192, 0, 0},
                                                      {"", 8, 8, 0, 12},
                                                      {"zz", 8, 8, 0, 99},
                                                      {"Zz", 16, -8, 1, -5},
                                                      {"palette", 256, 3, 0, 1234567},
                                                  }));
  const auto r = support::run({"-list", "all.idx"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, support::banner + "Analyzing file " + here.full("all.idx") +
                       " :\n"
                       "Opening IDX file which indexes 2 files and 6 miptextures.\n"
                       "\n"
                       "Indexed 2 files:\n"
                       "#1: " + a + "\n"
                       "#2: " + b + "\n"
                       "\n"
                       "Found 5 miptextures in all:\n"
                       "\n"
                       "\"\" (8x8) at 12 in file #1\n"
                       "\"Zz\" (16x-8) at -5 in file #2\n"
                       "\"abcdefghijklmnop\" (8192x8192) at 0 in file #1\n"
                       "\"palette\" (256x3) at 1234567 in file #1\n"
                       "\"zz\" (8x8) at 2147483647 in file #2\n");
}

}  // namespace
