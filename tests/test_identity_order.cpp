// The order of miptexture identities, which is the order of every listing
// and IDX file: the name's bytes unsigned up to its first NUL (a proper
// prefix first, case mattering), then width, then height.
#include <algorithm>
#include <cstring>

#include "support.hpp"
#include "qstructs/miptex.hpp"

namespace {

using support::make_id;

// Bytes after the terminator are not part of the name (BSP files hold
// leftovers of longer names there).
miptex_id id(const char* name, int w, int h, const char* after_nul = "") {
  return make_id(std::string(name) + '\0' + after_nul, w, h);
}

miptex_id full_name(const char (&sixteen)[17], int w, int h) { return make_id(std::string(sixteen, 16), w, h); }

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
  // A second chain: signed sizes, unsigned bytes, prefixes, 16-byte names.
  {
    const std::string sixteen(16, 'z');
    // Ascending.
    const std::vector<miptex_id> ids = {
        make_id("", 8, 8),
        make_id("*water0", 64, 64),   // 0x2A
        make_id("+0button", 16, 16),  // 0x2B
        make_id("WALL1", 64, 64),     // 0x57
        make_id("wall", 8, 8),        // a proper prefix comes first
        make_id("wall", 16, 8),
        make_id("wall1", -8, 8),  // widths and heights are signed
        make_id("wall1", 8, -8),
        make_id("wall1", 8, 8),
        make_id("wall1", 64, 64),
        make_id("wall1", 64, 128),
        make_id("wall1", 128, 16),
        make_id("wall1a", 8, 8),
        make_id("wall1\xff", 8, 8),  // bytes compare unsigned
        make_id(sixteen, 16, 8),     // no terminator: the width decides, by value
        make_id(sixteen, 264, 8),
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_FALSE(ids[i] < ids[i]) << ids[i];
      EXPECT_TRUE(ids[i] == ids[i]) << ids[i];
      for (std::size_t j = i + 1; j < ids.size(); ++j) {
        SCOPED_TRACE(testing::PrintToString(ids[i]) + " before " + testing::PrintToString(ids[j]));
        EXPECT_TRUE(ids[i] < ids[j]);
        EXPECT_FALSE(ids[j] < ids[i]);
        EXPECT_FALSE(ids[i] == ids[j]);
      }
    }
  
    // Names that differ only after their terminator are one name.
    miptex_id a = make_id(std::string("wall\0abc", 8), 64, 64);
    miptex_id b = make_id(std::string("wall\0xyz", 8), 64, 64);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "before clean()" : "after clean()");
      EXPECT_TRUE(a == b);
      EXPECT_FALSE(a < b);
      EXPECT_FALSE(b < a);
      a.clean();
      b.clean();
    }
    EXPECT_EQ(std::memcmp(a.name, b.name, 16), 0);
    EXPECT_EQ(a.name_view(), "wall");
  }
  // Leftover bytes after the NUL make no other identity.
  EXPECT_FALSE(id("wall", 8, 8, "x") < id("wall", 8, 8, "y"));
  EXPECT_FALSE(id("wall", 8, 8, "y") < id("wall", 8, 8, "x"));
  EXPECT_TRUE(id("wall", 8, 8, "x") == id("wall", 8, 8, "y"));
}

}  // namespace
