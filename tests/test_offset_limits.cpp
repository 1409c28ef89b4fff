// Every position a file records is a signed 32-bit value: the limits at
// 2 GiB, and views whose counts and sizes reach past what 32 bits hold.
#include <fstream>
#include <sstream>

#include "index/miptex_index.hpp"
#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"
#include "support.hpp"
#include "utility/messages.hpp"

namespace {

using build::bytes;

constexpr long long two_gib = 1LL << 31;

TEST(OffsetLimits, PositionsUpTo2GiBMinusOneAreRecordedAndNoFurther) {
  struct limit_case {
    long long position;
    bool fits;
  };
  for (const limit_case c : {limit_case{0, true}, limit_case{two_gib - 1, true}, limit_case{two_gib, false},
                             limit_case{two_gib + 12, false}, limit_case{-1, false}, limit_case{1LL << 40, false}}) {
    SCOPED_TRACE(c.position);
    if (c.fits) {
      EXPECT_EQ(to_offset32(c.position, "too far"), static_cast<int32>(c.position));
    } else {
      try {
        to_offset32(c.position, "too far");
        ADD_FAILURE() << "no failure";
      } catch (const failure& f) {
        EXPECT_STREQ(f.what(), "too far");
      }
    }
  }
}

// A view of a small stream said to end far away: counts and sizes near and
// past 2 GiB are weighed in 64 bits, never wrapped.
TEST(OffsetLimits, ViewsWeighCountsAndSizesBeyond2GiBWithoutWrapping) {
  std::istringstream in(std::string(64, 'x'));
  const bounded_reader small(in, 0, 64);
  EXPECT_TRUE(small.holds(0, 64));
  EXPECT_FALSE(small.holds(1, 64));
  EXPECT_FALSE(small.holds(two_gib - 1, 2));
  EXPECT_FALSE(small.holds(32, two_gib * 2));
  EXPECT_FALSE(small.holds(-1, 1));
  EXPECT_FALSE(small.holds_smaller(0, 64)) << "all of the view is not smaller than it";
  EXPECT_TRUE(small.holds_smaller(1, 63));
  EXPECT_FALSE(small.holds_smaller(two_gib - 1, two_gib - 1));

  const bounded_reader big(in, 0, 4 * two_gib);
  EXPECT_TRUE(big.holds(two_gib - 1, two_gib + 1));
  EXPECT_FALSE(big.holds(3 * two_gib, two_gib + 1));
  // A member at the largest offset a directory can give, as large as an
  // entry can say: its view ends where its holder does.
  const bounded_reader member = small.sub(two_gib - 1, two_gib - 1);
  EXPECT_EQ(member.base(), two_gib - 1);
  EXPECT_EQ(member.extent(), 0);
  EXPECT_EQ(small.sub(8, -1).extent(), 0) << "a negative size holds nothing";

  // The largest count of the largest entries: refused before anything is allocated.
  bounded_reader reading(in, 0, 64);
  reading.seek(0);
  EXPECT_THROW(reading.read_array(two_gib - 1, 64, "too many"), failure);
  EXPECT_THROW(reading.expect_room(two_gib - 1, 4, "too many"), failure);
  EXPECT_NO_THROW(reading.expect_room(16, 4, "too many"));
  EXPECT_THROW(reading.expect_room(17, 4, "too many"), failure);
}

// A WAD2 stored in a PAK just below 2 GiB (a sparse file: the gap takes no
// room on disk): its texture lies past 2 GiB in the PAK, where no location
// can record it.
TEST(OffsetLimits, ATextureBeyond2GiBInItsFileIsRefused) {
  support::scratch_folder here;
  const bytes wad = build::wad2({build::texture_lump("far", 16, 16)});
  const long long member_at = two_gib - 4;  // its lump at 12 lies at 2 GiB + 8
  bytes head = build::pak({{"far.wad", {}}}, build::directory_at::start);
  build::set32(head, 12 + 56, static_cast<int32>(member_at));
  build::set32(head, 12 + 60, static_cast<int32>(wad.size()));
  {
    std::ofstream out("far.pak", std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.seekp(member_at);
    out.write(reinterpret_cast<const char*>(wad.data()), static_cast<std::streamsize>(wad.size()));
    ASSERT_TRUE(out.good()) << "no room for a sparse file of 2 GiB here";
  }
  miptex_index index;
  std::ostringstream log;
  index.read_file("far.pak", log);
  EXPECT_NE(log.str().find("File error: PAK member far.wad: Miptexture lies beyond 2 GiB in its file.\n"),
            std::string::npos)
      << log.str();
  EXPECT_TRUE(index.entries().empty());
}

}  // namespace
