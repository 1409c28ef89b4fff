// File names (full names, extensions, suffixes), fixed-width name fields and
// count phrases.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support.hpp"
#include "utility/howmany.hpp"
#include "qstructs/image.hpp"
#include "utility/names.hpp"

namespace {

namespace fs = std::filesystem;

std::string full_name(const std::string& name) { return get_full_name(name.c_str()); }

// ---- get_full_name ---------------------------------------------------------

struct name_case {
  std::string name;
  std::string full;  // expected; a leading "Q" stands for the quake folder
};

TEST(FullName, FolderPartCanonicalFilePartAsGiven) {
  support::scratch_folder here;
  fs::create_directories("games/quake/id1/maps");
  fs::create_directories("games/quake/locked/inner");
  fs::create_directory_symlink("id1/maps", "games/quake/link");
  fs::create_directory_symlink("gone", "games/quake/dangling");
  support::write_file("games/quake/id1/maps/e1m1.bsp", {1});
  fs::create_symlink("e1m1.bsp", "games/quake/id1/maps/alias.bsp");
  fs::current_path("games/quake");
  const std::string q = fs::canonical(".").string();
  // A folder that cannot be entered keeps its own path (as root the folder
  // can be entered and resolves to the same name).
  fs::permissions("locked", fs::perms::none);

  const std::vector<name_case> cases = {
      {"e1m1.bsp", "Q/e1m1.bsp"},
      {"id1/maps/e1m1.bsp", "Q/id1/maps/e1m1.bsp"},
      {"./id1/maps/e1m1.bsp", "Q/id1/maps/e1m1.bsp"},
      {"../quake/id1/maps/e1m1.bsp", "Q/id1/maps/e1m1.bsp"},
      {"id1/./maps/../maps/e1m1.bsp", "Q/id1/maps/e1m1.bsp"},
      {q + "/id1/maps/e1m1.bsp", "Q/id1/maps/e1m1.bsp"},
      // A backslash is an ordinary character of a file name here.
      {"id1\\maps\\e1m1.bsp", "Q/id1\\maps\\e1m1.bsp"},
      {"id1/maps/E1M1.BSP", "Q/id1/maps/E1M1.BSP"},
      {"ID1/maps/e1m1.bsp", "Q/ID1/maps/e1m1.bsp"},
      // Symbolic links in the folder part are resolved, "..": after them.
      {"link/e1m1.bsp", "Q/id1/maps/e1m1.bsp"},
      {"link/../e1m1.bsp", "Q/id1/e1m1.bsp"},
      // The file part is kept as given, a link too.
      {"id1/maps/alias.bsp", "Q/id1/maps/alias.bsp"},
      // Folders that cannot be entered keep their own path, made absolute
      // with "." and ".." resolved.
      {"nowhere/e1m1.bsp", "Q/nowhere/e1m1.bsp"},
      {"../quake/nowhere/./e1m1.bsp", "Q/nowhere/e1m1.bsp"},
      {"nowhere/deeper/../../id1/e1m1.bsp", "Q/id1/e1m1.bsp"},
      {"dangling/e1m1.bsp", "Q/dangling/e1m1.bsp"},
      {"id1/maps/e1m1.bsp/e1m1.bsp", "Q/id1/maps/e1m1.bsp/e1m1.bsp"},
      {"locked/inner/e1m1.bsp", "Q/locked/inner/e1m1.bsp"},
      {"/texcairn-absent-a/id1/pak0.pak", "/texcairn-absent-a/id1/pak0.pak"},
      {"/texcairn-absent-b/id1/../id1/pak0.pak", "/texcairn-absent-b/id1/pak0.pak"},
      {"/e1m1.bsp", "/e1m1.bsp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.full[0] == 'Q' ? q + c.full.substr(1) : c.full;
    EXPECT_EQ(full_name(c.name), expected);
  }
  // Made one after another by one full_names, as a folder's files are: the
  // same names, whether the folder of each is that of the name before.
  full_names names;
  for (const auto& c : cases)
    for (const auto& again : {c.name, c.name})
      EXPECT_EQ(names.of(again.c_str()), full_name(again)) << again;
  EXPECT_EQ(fs::current_path().string(), q) << "the current folder is left as it was";
  fs::permissions("locked", fs::perms::owner_all);
}

// Makes `levels` nested folders of 200-character names below the current
// folder, entering each by its own name (the whole name is longer than the
// system takes in one call), and returns their relative name ending in "/".
// The current folder is the same afterwards.
std::string make_deep_folder(int levels) {
  const fs::path start = fs::current_path();
  const std::string part(200, 'd');
  std::string relative;
  for (int i = 0; i < levels; ++i) {
    if (::mkdir(part.c_str(), 0755) != 0 || ::chdir(part.c_str()) != 0) break;
    relative += part + "/";
  }
  fs::current_path(start);
  return relative;
}

bool enter_stepwise(const std::string& relative) {
  std::istringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (::chdir(part.c_str()) != 0) return false;
  return true;
}

TEST(FullName, NamesLongerThanTheSystemsPathLimit) {
  support::scratch_folder here;
  const std::string deep = make_deep_folder(25);
  if (deep.size() < 25 * 201) GTEST_SKIP() << "this system refused the deep folders";
  const std::string top = fs::canonical(".").string();
  const std::string deep_full = top + "/" + deep;  // ends in "/"
  ASSERT_GT(deep_full.size(), 4096u);
  // Failures show the deep folder as "<deep>/".
  auto shown = [&](std::string s) {
    for (std::size_t at; (at = s.find(deep_full)) != std::string::npos;) s.replace(at, deep_full.size(), "<deep>/");
    return s;
  };
  auto expect_full = [&](const std::string& name, const std::string& expected) {
    SCOPED_TRACE(shown(name));
    EXPECT_EQ(shown(full_name(name)), shown(expected));
  };

  expect_full(deep + "e1m1.bsp", deep_full + "e1m1.bsp");
  expect_full(deep + "nowhere/../E1M1.BSP", deep_full + "E1M1.BSP");

  ASSERT_TRUE(enter_stepwise(deep));
  fs::create_directory("real");
  fs::create_directory_symlink("real", "link");
  fs::create_directory_symlink(top, "to-top");
  expect_full("e1m1.bsp", deep_full + "e1m1.bsp");
  expect_full("./e1m1.bsp", deep_full + "e1m1.bsp");
  expect_full("../" + std::string(200, 'd') + "/e1m1.bsp", deep_full + "e1m1.bsp");
  expect_full("real/e1m1.bsp", deep_full + "real/e1m1.bsp");
  // The same folder reached through a link is the same folder, however long
  // its name.
  expect_full("link/e1m1.bsp", deep_full + "real/e1m1.bsp");
  expect_full("link/../e1m1.bsp", deep_full + "e1m1.bsp");
  expect_full("to-top/./" + std::string(200, 'd') + "/../e1m1.bsp", top + "/e1m1.bsp");
  expect_full("nowhere/e1m1.bsp", deep_full + "nowhere/e1m1.bsp");
  expect_full("link/nowhere/../e1m1.bsp", deep_full + "link/e1m1.bsp");

  // The whole program: one file under three names deep down is read once,
  // and listed under its whole full name.
  build::bsp level;
  level.slots = {build::miptex_record("wall", 8, 8)};
  support::write_file("real/e1m1.bsp", level.build());
  const auto r = support::run({"-list", "real/e1m1.bsp", "link/e1m1.bsp", "./link/../real/e1m1.bsp"});
  const std::string full = deep_full + "real/e1m1.bsp";
  EXPECT_EQ(r.status, 0) << shown(r.out);
  EXPECT_NE(r.out.find("Analyzing file " + full + " :\n"), std::string::npos) << shown(r.out);
  EXPECT_NE(r.out.find(full + " already visited.\n" + full + " already visited.\n"), std::string::npos)
      << shown(r.out);
  EXPECT_NE(r.out.find("Indexed 1 file:\n#1: " + full + "\n"), std::string::npos) << shown(r.out);
}

// ---- has_extension, ends_with ------------------------------------------------

struct extension_case {
  const char* name;
  const char* ext;
  bool expected;
};

TEST(Extension, TakenFromTheLastDotOfTheFilePart) {
  const std::vector<extension_case> cases = {
      {"E1M1.BSP", ".bsp", true},
      {"e1m1.Bsp", ".bsp", true},
      {"maps/e1m1.bsp", ".bsp", true},
      {"e1m1.bsp.old", ".bsp", false},
      {"e1m1.old.bsp", ".bsp", true},
      {"./e1m1.bsp", ".bsp", true},
      {"../maps/e1m1.bsp", ".bsp", true},
      {"/games/quake1.06/id1/e1m1.bsp", ".bsp", true},
      {"/home/me/.quake/id1/pak0.pak", ".pak", true},
      {"maps\\e1m1.bsp", ".bsp", true},
      {"C:\\QUAKE1.06\\ID1\\PAK0.PAK", ".pak", true},
      {"quake1.06\\id1\\pak0", ".pak", false},
      {"e1m1.bs", ".bsp", false},
      {"e1m1.bspx", ".bsp", false},
      {"e1m1bsp", ".bsp", false},
      {"e1m1", ".bsp", false},
      // A file part without a dot has the extension "."; a folder's dot
      // does not lend it one.
      {"e1m1", ".", true},
      {"quake1.06/e1m1", ".", true},
      {"quake1.06\\e1m1", ".", true},
      {"e1m1.", ".", true},
      {"e1m1.bsp", ".", false},
      {"", ".", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + c.ext);
    EXPECT_EQ(has_extension(c.name, c.ext), c.expected);
  }
}

#ifndef NDEBUG
TEST(ExtensionDeathTest, AnExtensionWithoutItsDotIsAProgrammingError) {
  EXPECT_DEATH(has_extension("e1m1.bsp", "bsp"), "");
}
#endif

TEST(EndsWith, CaseIgnoredAndNoSeparatorNeeded) {
  const std::vector<extension_case> cases = {
      {"gfx/palette.lmp", "palette.lmp", true},
      {"PALETTE.LMP", "palette.lmp", true},
      {"oldpalette.lmp", "palette.lmp", true},
      {"palette.lmp", "palette.lmp", true},
      {"alette.lmp", "palette.lmp", false},
      {"palette.lmp.bak", "palette.lmp", false},
      {"palette.lm", "palette.lmp", false},
      {"", "palette.lmp", false},
      {"anything", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + c.ext);
    EXPECT_EQ(ends_with(c.name, c.ext), c.expected);
  }
}

// The whole program chooses its reader by the extension of each source's
// own file part, whatever the folders above it are called.
TEST(Extension, SourcesInDottedFoldersAreRecognised) {
  support::scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("wall", 8, 8)};
  build::bsp other;
  other.slots = {build::miptex_record("floor", 16, 16)};
  support::write_file("quake1.06/id1/maps/e1m1.old.bsp", level.build());
  support::write_file(".quake/id1/pak0.pak", build::pak({{"maps/e1m2.bsp", other.build()}}));
  support::write_file("quake1.06/id1/maps/e1m1.bsp.old", level.build());
  fs::current_path("quake1.06/id1/maps");
  const auto r = support::run({"-list", "../maps/e1m1.old.bsp", "../../../.quake/id1/pak0.pak", "e1m1.bsp.old"});
  EXPECT_EQ(r.status, 1) << "a named source read as nothing fails\n" << r.out;
  EXPECT_NE(r.out.find("Can't identify file type for e1m1.bsp.old\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Can't identify file type for .."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Indexed 2 files:\n#1: " + here.full("quake1.06/id1/maps/e1m1.old.bsp") + "\n#2: " +
                       here.full(".quake/id1/pak0.pak") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"floor\" (16x16) at "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"wall\" (8x8) at "), std::string::npos) << r.out;
}

// ---- zero_fill -------------------------------------------------------------

TEST(ZeroFill, ClearsEverythingAfterTheFirstNulWithinTheField) {
  struct fill_case {
    std::string before;  // 10 bytes; the field is the first 8
    std::string after;
  };
  using namespace std::string_literals;
  const std::vector<fill_case> cases = {
      {"AB\0CD\0EF"s + "GH", "AB\0\0\0\0\0\0"s + "GH"},
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},                     // no NUL: unchanged
      {"\0BCDEFGHIJ"s, "\0\0\0\0\0\0\0\0IJ"s},          // NUL first
      {"ABCDEFG\0IJ"s, "ABCDEFG\0IJ"s},                 // NUL last
      {"AbC\0\0\0\0\0IJ"s, "AbC\0\0\0\0\0IJ"s},         // already clean; case kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    std::string field = c.before;
    zero_fill(field.data(), 8);
    EXPECT_EQ(field, c.after);
  }
  std::string untouched = "AB\0CD"s;
  zero_fill(untouched.data(), 0);
  EXPECT_EQ(untouched, "AB\0CD"s);
}

// ---- howmany ---------------------------------------------------------------

TEST(HowMany, SingularAndPluralSections) {
  struct phrase_case {
    const char* phrase;
    long long number;
    const char* text;
  };
  const std::vector<phrase_case> cases = {
      {"Altering miptexure section with % entr[y](ies).\n", 1, "Altering miptexure section with 1 entry.\n"},
      {"Altering miptexure section with % entr[y](ies).\n", 3, "Altering miptexure section with 3 entries.\n"},
      {"Altering miptexure section with % entr[y](ies).\n", 0, "Altering miptexure section with 0 entries.\n"},
      {"Altering miptexure section with % entr[y](ies).\n", -1, "Altering miptexure section with -1 entries.\n"},
      {"Indexed % file(s):\n", 1, "Indexed 1 file:\n"},
      {"Indexed % file(s):\n", 2, "Indexed 2 files:\n"},
      {"Found % new miptexture(s).\n", 0, "Found 0 new miptextures.\n"},
      {"Found % new miptexture(s).\n", -5, "Found -5 new miptextures.\n"},
      {"\nFound % miptexture(s) in all:\n\n", 1, "\nFound 1 miptexture in all:\n\n"},
      // The number is written inside a hidden section too.
      {"[%]", 2, "2"},
      {"[%]", 1, "1"},
      {"(%)", 1, "1"},
      // Marks are not matched: either closing mark ends either section.
      {"a(b]c", 1, "ac"},
      {"a[b)c", 2, "ac"},
      {"a(b(c)d", 1, "ad"},
      {"(s", 1, ""},
      {"%%", 1234567890123LL, "12345678901231234567890123"},
      {"", 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.phrase)) + " with " + std::to_string(c.number));
    std::ostringstream out;
    out << howmany(c.phrase, c.number);
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
