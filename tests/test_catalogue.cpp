// The miptexture catalogue in process: what it records of the sources it
// read, the files it keeps, and get() reading a recorded texture again.
#include <sstream>

#include "index/miptex_index.hpp"
#include "index/numbered_view.hpp"
#include "support.hpp"

namespace {

using build::bytes;
using support::make_id;
using support::position_of;
using support::read_source;
using support::scratch_folder;

miptex from_bytes(const bytes& record, bool palette = false) {
  std::istringstream in(std::string(record.begin(), record.end()));
  return miptex(in, palette);
}

TEST(Catalogue, TheNumberedViewDropsUnusedFilesAndRenumbersTheRest) {
  scratch_folder here;
  build::bsp a, empty, c;
  a.slots = {build::miptex_record("wall", 16, 16, 1)};
  empty.slots = {build::miptex_record("odd", 7, 8, 2)};  // invalid: nothing recorded
  c.slots = {build::miptex_record("wall", 16, 16, 3), build::miptex_record("zinc", 8, 8, 4)};
  const bytes c_bytes = c.build();
  support::write_file("a.bsp", a.build());
  support::write_file("empty.bsp", empty.build());
  support::write_file("c.bsp", c_bytes);
  support::write_file("notes.txt", {'h', 'i'});

  miptex_index index;
  for (const char* name : {"a.bsp", "notes.txt", "empty.bsp", "c.bsp"}) read_source(index, name);
  // The unknown file left the list again at once; empty.bsp stays in the catalogue.
  ASSERT_EQ(index.files().count(), 3);
  const location zinc_before = index.entries().at(make_id("zinc", 8, 8));
  EXPECT_EQ(zinc_before.file, 2);
  EXPECT_EQ(zinc_before.offset, position_of(c_bytes, build::miptex_record("zinc", 8, 8, 4)));
  const location wall = index.entries().at(make_id("wall", 16, 16));
  EXPECT_EQ(wall.file, 0) << "the first occurrence wins";

  // The view numbers the used files afresh; the catalogue stays as it is.
  const numbered_view view(index);
  ASSERT_EQ(view.files().count(), 2);
  EXPECT_EQ(std::string(view.files()[0]), here.full("a.bsp"));
  EXPECT_EQ(std::string(view.files()[1]), here.full("c.bsp"));
  EXPECT_EQ(view.numbered(index.entries().at(make_id("zinc", 8, 8))), location(1, zinc_before.offset));
  EXPECT_EQ(view.numbered(index.entries().at(make_id("wall", 16, 16))), wall);
  EXPECT_EQ(index.files().count(), 3);
  EXPECT_EQ(index.entries().at(make_id("zinc", 8, 8)), zinc_before);

  // Nothing changes when every file is used.
  miptex_index used;
  read_source(used, "a.bsp");
  read_source(used, "c.bsp");
  const numbered_view same(used);
  EXPECT_EQ(same.files().count(), 2);
  EXPECT_EQ(same.numbered(used.entries().at(make_id("zinc", 8, 8))), location(1, zinc_before.offset));

  // An index with no entries drops every file.
  miptex_index nothing;
  read_source(nothing, "empty.bsp");
  read_source(nothing, "notes.txt");
  EXPECT_EQ(nothing.files().count(), 1);
  EXPECT_EQ(numbered_view(nothing).files().count(), 0);
}

TEST(Catalogue, GetRereadsTheRecordedTexture) {
  scratch_folder here;
  const bytes wall = build::miptex_record("wall", 16, 16, 1);
  const bytes floor = build::miptex_record("floor", 32, 16, 2);
  build::bsp level;
  level.slots = {wall, floor};
  support::write_file("a.bsp", level.build());
  build::bsp other;
  other.slots = {build::miptex_record("sky", 8, 8, 5)};
  support::write_file("b.bsp", other.build());

  miptex_index index;
  read_source(index, "a.bsp");
  read_source(index, "b.bsp");
  miptex got;
  ASSERT_TRUE(index.get(make_id("wall", 16, 16), got));
  EXPECT_TRUE(got.same_as(from_bytes(wall)));
  ASSERT_TRUE(index.get(make_id("floor", 32, 16), got));
  EXPECT_TRUE(got.same_as(from_bytes(floor)));

  // Not recorded (another size of a recorded name): false, the target untouched.
  miptex kept = got;
  const outcome missing = index.get(make_id("floor", 16, 32), kept);
  ASSERT_FALSE(missing);
  EXPECT_STREQ(missing.reason().what(), "Miptexture is not in the index.");
  EXPECT_TRUE(kept.same_as(got));
  EXPECT_FALSE(index.get(miptex_id::palette_id, kept));
  EXPECT_TRUE(kept.same_as(got));

  // The file changed since it was indexed: another identity lies at the
  // recorded place of "wall", while "floor" is still where it was.  Cached
  // files are checked again once each time a conversion moves on to the
  // next file.
  level.slots = {build::miptex_record("wal2", 16, 16, 1), floor};
  support::write_file("a.bsp", level.build());
  index.recheck_cached_files();
  const outcome changed = index.get(make_id("wall", 16, 16), kept);
  ASSERT_FALSE(changed);
  EXPECT_STREQ(changed.reason().what(), "Another miptexture lies where the index says.");
  EXPECT_TRUE(kept.same_as(got));
  EXPECT_TRUE(index.get(make_id("floor", 32, 16), got));
  EXPECT_TRUE(index.get(make_id("sky", 8, 8), got));

  // The file was deleted: false, also right after reading from it.
  ASSERT_TRUE(index.get(make_id("floor", 32, 16), got));
  std::filesystem::remove("a.bsp");
  index.recheck_cached_files();
  EXPECT_FALSE(index.get(make_id("floor", 32, 16), kept));
  EXPECT_TRUE(index.get(make_id("sky", 8, 8), got));
  EXPECT_FALSE(index.get(make_id("floor", 32, 16), kept));
  std::filesystem::remove("b.bsp");
  index.recheck_cached_files();
  EXPECT_FALSE(index.get(make_id("sky", 8, 8), kept));
}

}  // namespace
