// The file list of the catalogue and the locations it records: numbering,
// other names of one file, removal, and the order of locations.
#include <algorithm>
#include <filesystem>

#include "index/filelist.hpp"
#include "index/location.hpp"
#include "support.hpp"

namespace {

using support::scratch_folder;

TEST(FileList, OneEntryPerFileNumberedByPosition) {
  scratch_folder here;
  std::filesystem::create_directory("sub");
  filelist list;
  int n = -1;
  EXPECT_TRUE(list.add("a.bsp", n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(list.add("a.bsp", n));
  EXPECT_EQ(n, 0);
  // Other names of the same file in the same folder.
  for (const char* other : {"./a.bsp", "sub/../a.bsp"}) {
    n = -1;
    EXPECT_FALSE(list.add(other, n)) << other;
    EXPECT_EQ(n, 0) << other;
  }
  // Case matters in full names: A.BSP is another file here.
  EXPECT_TRUE(list.add("A.BSP", n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(list.add("sub/c.bsp", n));
  EXPECT_EQ(n, 2);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(std::string(list[0]), here.full("a.bsp"));
  EXPECT_EQ(std::string(list[2]), here.full("sub/c.bsp"));

  // scratch(i) closes the gap and the later files move down one number.
  list.scratch(0);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(std::string(list[0]), here.full("A.BSP"));
  EXPECT_FALSE(list.add("sub/c.bsp", n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(list.add("a.bsp", n)) << "a removed file can be added again";
  EXPECT_EQ(n, 2);

  // scratch() takes back the last entry only.
  list.scratch();
  ASSERT_EQ(list.count(), 2);
  EXPECT_TRUE(list.add("a.bsp", n));
  EXPECT_EQ(n, 2);

  // retain keeps the flagged files in order, numbered densely.
  list.retain({false, true, true});
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(std::string(list[0]), here.full("sub/c.bsp"));
  EXPECT_EQ(std::string(list[1]), here.full("a.bsp"));
  EXPECT_FALSE(list.add("a.bsp", n));
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(list.add("A.BSP", n));
  EXPECT_EQ(n, 2);

  // Past the first allocation step, every file keeps its number.
  const filelist before = list;
  for (int k = 0; k < 40; ++k) {
    EXPECT_TRUE(list.add(("m" + std::to_string(k) + ".bsp").c_str(), n));
    EXPECT_EQ(n, 3 + k);
  }
  for (int k = 0; k < 40; ++k) {
    EXPECT_FALSE(list.add(("./m" + std::to_string(k) + ".bsp").c_str(), n));
    EXPECT_EQ(n, 3 + k);
  }
  EXPECT_EQ(before.count(), 3) << "a copy is independent of the list";

  list.drop();
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.add("sub/c.bsp", n));
  EXPECT_EQ(n, 0);
}

TEST(Location, OrderedByFileThenSignedOffset) {
  EXPECT_TRUE(location(0, 100) < location(0, 200));
  EXPECT_TRUE(location(0, 200) < location(1, 0));
  EXPECT_FALSE(location(1, 0) < location(0, 200));
  EXPECT_FALSE(location(0, 100) < location(0, 100));
  EXPECT_TRUE(location(-1, 0) < location(0, -5));
  EXPECT_TRUE(location(0, -5) < location(0, 0));
  EXPECT_TRUE(location(2, 7) == location(2, 7));
  EXPECT_FALSE(location(2, 7) == location(7, 2));
  EXPECT_TRUE(location() == location(0, 0));

  std::vector<location> v = {{1, 0}, {0, 300}, {-1, 0}, {0, 4}, {1, -2}};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<location>{{-1, 0}, {0, 4}, {0, 300}, {1, -2}, {1, 0}}));
}

}  // namespace
