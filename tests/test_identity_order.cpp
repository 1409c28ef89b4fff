// The order of miptexture identities, which is the order of every listing
// and IDX file: the name's bytes unsigned up to its first NUL (a proper
// prefix first, case mattering), then width, then height.
#include <algorithm>
#include <cstring>

#include "support.hpp"
#include "qstructs/miptex.hpp"

namespace {

miptex_id id(const char* name, int w, int h, const char* after_nul = "") {
  miptex_id m{};
  std::memcpy(m.name, name, std::strlen(name));
  // Bytes after the terminator are not part of the name (BSP files hold
  // leftovers of longer names there).
  std::memcpy(m.name + std::strlen(name) + 1, after_nul, std::strlen(after_nul));
  m.width = w;
  m.height = h;
  return m;
}

miptex_id full_name(const char (&sixteen)[17], int w, int h) {
  miptex_id m{};
  std::memcpy(m.name, sixteen, 16);
  m.width = w;
  m.height = h;
  return m;
}

TEST(IdentityOrder, NameBytesUnsignedPrefixFirstThenWidthThenHeight) {
  const std::vector<miptex_id> ascending = {
      id("", 8, 8),
      id("*lava1", 64, 64),
      id("+0slip", 64, 64),
      id("WALL", 64, 64),
      id("wall", 8, 8, "zzzz"),
      id("wall", 16, 8),
      id("wall", 16, 16, "A"),
      id("wall1", 8, 8),
      full_name("wall1_6789abcdeA", 8, 8),
      full_name("wall1_6789abcdef", 8, 8),
      id("wall\x7f", 8, 8),
      id("wall\x80", 8, 8),
      id("wall\xff", 8, 8),
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(std::to_string(i) + " against " + std::to_string(j));
      EXPECT_EQ(ascending[i] < ascending[j], i < j);
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
    }
  }
  // Leftover bytes after the NUL make no other identity.
  EXPECT_FALSE(id("wall", 8, 8, "x") < id("wall", 8, 8, "y"));
  EXPECT_FALSE(id("wall", 8, 8, "y") < id("wall", 8, 8, "x"));
  EXPECT_TRUE(id("wall", 8, 8, "x") == id("wall", 8, 8, "y"));
}

}  // namespace
