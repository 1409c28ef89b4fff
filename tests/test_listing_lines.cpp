// The lines of a listing, byte for byte, for identities and locations at
// the edges of what an IDX can hold, merged from entries in any order.
#include "support.hpp"

namespace {

TEST(ListingLines, EdgeIdentitiesAndLocationsInAnyOrderListSortedAndExact) {
  support::scratch_folder here;
  const std::string a = here.full("a.wad"), b = here.full("b.wad");
  // Out of order, with a repeated identity whose first location stays.
  support::write_file("all.idx", build::idx({a, b}, {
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
