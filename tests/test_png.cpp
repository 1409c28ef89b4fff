// -png: the file names, the pictures read back with libpng, catalogue.json
// against the listing, the printed text, and the faults: names that exist,
// folders that cannot be made, a full disk, no palette, textures that can no
// longer be fetched, a name that appears while the folder is made, signals,
// and what a killed run leaves.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <cctype>
#include <map>
#include <random>
#include <sstream>

#include "gallery/picture_batches.hpp"
#include "gallery/picture_names.hpp"
#include "gallery/text_forms.hpp"
#include "png_support.hpp"
#include "support.hpp"
#include "utility/output_file.hpp"
#include "utility/publication_policy.hpp"
#include "utility/staged_folder.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;
using nlohmann::json;

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

build::wad_lump palette_lump() { return {"palette", build::palette(), 64}; }

// Whatever the run left beside the folder: hidden staging folders above all.
std::set<std::string> left_in(const fs::path& folder) { return pngtest::names_in(folder); }

struct name_case {
  std::string name;
  int width, height;
  std::string file;
};

TEST(Png, FileNamesAreSafeAndDistinctIgnoringCase) {
  support::scratch_folder here;
  const std::vector<name_case> cases = {
      {"*water0", 16, 16, "#water0~2.png"},  // "*" is "#", and "#water0" came first
      {"#water0", 16, 16, "#water0.png"},
      {"{grate", 16, 16, "%7Bgrate.png"},
      {"+0button", 16, 16, "+0button.png"},
      {"+abutton", 16, 16, "+abutton.png"},
      {"caf\xE9", 8, 8, "caf%E9.png"},
      {"a b/c.d%~:", 8, 8, "a%20b%2Fc%2Ed%25%7E%3A.png"},
      {"..", 8, 8, "%2E%2E.png"},
      {"WALL", 8, 8, "WALL.png"},
      {"Wall", 8, 8, "Wall~2.png"},
      {"wall", 8, 8, "wall~3.png"},
      {"door", 16, 16, "door_16x16.png"},
      {"door", 16, 32, "door_16x32.png"},
      {"door_16x16", 8, 8, "door_16x16~2.png"},  // reads like a size added
      {"abcdefghijklmnop", 8, 8, "abcdefghijklmnop.png"},  // 16 bytes, no terminator
      {"x-y_z+9", 8, 8, "x-y_z+9.png"},
  };
  std::vector<build::wad_lump> lumps = {palette_lump()};
  unsigned seed = 1;
  for (const auto& c : cases) lumps.push_back(build::texture_lump(c.name, c.width, c.height, seed++));
  support::write_file("t.wad", build::wad2(lumps));
  const auto r = support::run({"-png", "out", "t.wad"});
  ASSERT_EQ(r.status, 0) << r.out;

  const json catalogue = json::parse(support::read_text("out/catalogue.json"));
  std::map<std::string, std::string> png_of;  // name, width and height -> file
  for (const auto& t : catalogue["textures"])
    png_of[t["name"].get<std::string>() + " " + t["width"].dump() + "x" + t["height"].dump()] = t["png"];
  std::set<std::string> expected = {"index.html", "catalogue.json"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expected.insert(c.file);
    EXPECT_EQ(png_of[latin1_to_utf8(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height)], c.file);
  }
  EXPECT_EQ(pngtest::names_in("out"), expected);
}

// Whatever bytes the names hold, every file name is made of safe characters
// only, none is "." or "..", no two are equal ignoring case, and the JSON
// text of a name turns back into its bytes.
TEST(Png, AnyNamesGiveSafeDistinctFileNames) {
  std::mt19937 random(14);
  miptex_index::map_type entries;
  const std::string letters = "aAbB*#_%.~";
  for (int k = 0; k < 4000; ++k) {
    miptex_id id{};
    const int length = static_cast<int>(random() % 17);
    for (int i = 0; i < length; ++i) {
      // Half the names from a few letters, so that many clash.
      const bool few = k % 2 == 0;
      id.name[i] = few ? letters[random() % letters.size()] : static_cast<char>(1 + random() % 255);
    }
    id.width = 8 * static_cast<int>(1 + random() % 3);
    id.height = 8;
    entries.emplace(id, location(0, k));
  }
  picture_names names(entries);
  std::set<std::string> folded_names;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const std::string file = names.next(it);
    SCOPED_TRACE(file);
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(file.substr(file.size() - 4), ".png");
    for (const char c : file.substr(0, file.size() - 4))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string("_-+#%~").find(c) != std::string::npos);
    std::string folded = file;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(folded_names.insert(folded).second) << "two names equal ignoring case";

    const std::string text = json(latin1_to_utf8(it->first.name_view())).dump();
    std::string back;
    const std::string utf8 = json::parse(text).get<std::string>();
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      back.push_back(b < 0x80 ? utf8[i] : static_cast<char>(((b & 0x03) << 6) | (utf8[++i] & 0x3F)));
    }
    EXPECT_EQ(back, std::string(it->first.name_view()));
  }
}

// Names are bytes; the page is UTF-8 HTML and links to the files by URL.
TEST(Png, NamesBecomeTextAttributesAndUrls) {
  struct text_case {
    std::string bytes, page, url;
  };
  const std::vector<text_case> cases = {
      {"plain_1", "plain_1", "plain_1"},
      {"a<b>&'\"", "a&lt;b&gt;&amp;&#39;&quot;", "a%3Cb%3E%26%27%22"},
      {"caf\xE9", "caf\xC3\xA9", "caf%E9"},               // Latin-1, then UTF-8
      {"\x01\x1F\x7F", "\xE2\x90\x81\xE2\x90\x9F\xE2\x90\xA1", "%01%1F%7F"},  // shown as symbols
      {"#water0~2.png", "#water0~2.png", "%23water0~2.png"},  // no fragment
      {"100%25.png", "100%25.png", "100%2525.png"},
      {"x:y.png", "x:y.png", "x%3Ay.png"},                    // no scheme
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(html_text(latin1_to_utf8(c.bytes)), c.page);
    EXPECT_EQ(url_path(c.bytes), c.url);
  }
  // File names are kept when they are UTF-8, and read as Latin-1 otherwise.
  EXPECT_EQ(file_name_text("/q/\xC3\xA9t\xC3\xA9.wad"), "/q/\xC3\xA9t\xC3\xA9.wad");
  for (const std::string bad : {"\xE9t\xE9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_utf8(bad));
    EXPECT_EQ(file_name_text(bad), latin1_to_utf8(bad));
  }
  EXPECT_TRUE(is_utf8("\xF0\x9F\x98\x80 \xE2\x82\xAC"));
}

// The pictures: indexed colour of 8 bits with the catalogue's palette, the
// pixel indices of level 0 exactly, index 255 see-through in "{" textures only.
TEST(Png, PicturesKeepThePaletteAndThePixelIndices) {
  support::scratch_folder here;
  const bytes colours = build::palette(7);
  support::write_file("gfx/palette.lmp", colours);
  support::write_file("t.wad", build::wad2({build::texture_lump("{grate", 32, 16, 4),
                                            build::texture_lump("*lava1", 64, 64, 9)}));
  // A second palette later in the sources is not the one used.
  support::write_file("other.wad", build::wad2({{"palette", build::palette(99), 64}}));
  const auto r = support::run({"-png", "out", "gfx/palette.lmp", "t.wad", "other.wad"});
  ASSERT_EQ(r.status, 0) << r.out;

  struct expected_picture {
    std::string file;
    int width, height;
    unsigned seed;
    bool transparent;
  };
  for (const expected_picture& e : {expected_picture{"%7Bgrate.png", 32, 16, 4, true},
                                    expected_picture{"#lava1.png", 64, 64, 9, false}}) {
    SCOPED_TRACE(e.file);
    const auto png = pngtest::read_png(fs::path("out") / e.file);
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.width, static_cast<png_uint_32>(e.width));
    EXPECT_EQ(png.height, static_cast<png_uint_32>(e.height));
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.palette, colours);
    bytes level0;
    for (int i = 0; i < e.width * e.height; ++i) level0.push_back(build::pixel(e.seed, 0, i));
    EXPECT_EQ(png.indices, level0);
    if (e.transparent) {
      ASSERT_EQ(png.alpha.size(), 256u);
      for (int i = 0; i < 255; ++i) EXPECT_EQ(png.alpha[static_cast<std::size_t>(i)], 255) << i;
      EXPECT_EQ(png.alpha[255], 0);
    } else {
      EXPECT_TRUE(png.alpha.empty());
    }
  }
}

// catalogue.json holds what -list prints of the same sources: the files by
// the same numbers (a source that holds nothing new is left out of both),
// every texture with its place, and where the palette lies.
TEST(Png, CatalogueJsonMatchesTheListing) {
  support::scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("brick", 16, 16, 1), build::miptex_record("caf\xE9", 8, 8, 2)};
  support::write_file("a.pak", build::pak({{"maps/a.bsp", level.build()}, {"gfx/palette.lmp", build::palette()}}));
  support::write_file("copy.wad", build::wad2({build::texture_lump("brick", 16, 16, 1)}));  // nothing new
  support::write_file("b.wad", build::wad2({build::texture_lump("brick", 32, 16, 3),
                                            build::texture_lump("Zed", 8, 8, 4)}));
  const std::vector<std::string> sources = {"a.pak", "copy.wad", "b.wad"};
  std::vector<std::string> args = {"-png", "out"};
  args.insert(args.end(), sources.begin(), sources.end());
  ASSERT_EQ(support::run(args).status, 0);
  std::vector<std::string> list_args = {"-list"};
  list_args.insert(list_args.end(), sources.begin(), sources.end());
  const auto listing = support::run(list_args);
  ASSERT_EQ(listing.status, 0);

  const json catalogue = json::parse(support::read_text("out/catalogue.json"));
  // The listing's files, then the PAK's members that hold textures, each by
  // its member name, with the file on disk and the byte it starts at.
  std::string files;
  std::size_t listed_files = 0;
  std::vector<std::string> members;
  for (const auto& f : catalogue["files"]) {
    const std::string name = f["name"];
    if (!f.contains("archive")) {
      files += "#" + f["number"].dump() + ": " + name + "\n";
      ++listed_files;
    } else {
      members.push_back(name);
    }
  }
  files = "Indexed " + std::to_string(listed_files) + " files:\n" + files;
  const std::string listed = listing.out.substr(listing.out.find("Indexed "));
  EXPECT_EQ(listed.substr(0, listed.find("\n\nFound")), files.substr(0, files.size() - 1));
  EXPECT_EQ(members, (std::vector<std::string>{here.full("a.pak") + "//maps/a.bsp", here.full("a.pak") + "//gfx/palette.lmp"}));

  // The listing's lines, the palette's taken out, are the textures in order,
  // a member's place counted again from the start of its archive.
  auto line = [&](const std::string& name, const json& width, const json& height, const json& place) {
    const json& file = catalogue["files"][place["file"].get<std::size_t>() - 1];
    const bool member = file.contains("archive");
    const long long offset = place["offset"].get<long long>() + (member ? file["start"].get<long long>() : 0);
    return "\"" + name + "\" (" + width.dump() + "x" + height.dump() + ") at " + std::to_string(offset) +
           " in file #" + (member ? file["archive"] : place["file"]).dump();
  };
  std::vector<std::string> listed_lines;
  std::istringstream in(listed.substr(listed.find("in all:\n\n") + 9));
  for (std::string l; std::getline(in, l);) listed_lines.push_back(l);
  const std::string palette_line = line("palette", 256, 3, catalogue["palette"]);
  const auto palette_at = std::find(listed_lines.begin(), listed_lines.end(), palette_line);
  ASSERT_NE(palette_at, listed_lines.end()) << palette_line;
  listed_lines.erase(palette_at);
  std::vector<std::string> json_lines;
  for (const auto& t : catalogue["textures"]) {
    std::string name;  // back to the bytes: every character is one of U+0000 to U+00FF
    const std::string utf8 = t["name"];
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      name.push_back(b < 0x80 ? utf8[i] : static_cast<char>(((b & 0x03) << 6) | (utf8[++i] & 0x3F)));
    }
    json_lines.push_back(line(name, t["width"], t["height"], t));
  }
  EXPECT_EQ(json_lines, listed_lines);
  EXPECT_EQ(catalogue["textures"][3]["name"], std::string("caf\xC3\xA9"));  // the byte 0xE9 as U+00E9
  EXPECT_EQ(catalogue["textures"][0]["png"], "Zed.png");
}

TEST(Png, PrintsItsProgressLikeTheOtherCommands) {
  support::scratch_folder here;
  support::write_file("t.wad", build::wad2({palette_lump(), build::texture_lump("wall", 16, 16, 1)}));
  build::bsp level;
  level.slots = {build::miptex_record("floor", 8, 8, 2)};
  support::write_file("a.bsp", level.build());
  const auto r = support::run({"-png", "out", "t.wad", "missing.bsp", "a.bsp"});
  EXPECT_EQ(r.out, support::banner +
                       "Making pictures: out\n"
                       "Analyzing file " + here.full("t.wad") + " :\n"
                       "Opening WAD2 file with 2 lumps.\n"
                       "Found 2 new miptextures.\n"
                       "\n"
                       "File error: Could not open missing.bsp: No such file or directory.\n"
                       "\n"
                       "Analyzing file " + here.full("a.bsp") + " :\n"
                       "Opening BSP file with 1 miptexture.\n"
                       "Found 1 new miptexture.\n"
                       "\n"
                       "Wrote 2 pictures.\n"
                       "Open " + here.full("out") + "/index.html to browse them.\n"
                       "Done.\n");
  // A source that could not be read is an error of the run; the folder is
  // made of the others.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pngtest::names_in("out"),
            (std::set<std::string>{"index.html", "catalogue.json", "floor.png", "wall.png"}));
  EXPECT_EQ(left_in("."), (std::set<std::string>{"a.bsp", "out", "t.wad"}));

  fs::remove_all("out");
  const auto one = support::run({"-png", "out", "a.bsp", "t.wad"});
  EXPECT_EQ(one.status, 0);
  EXPECT_TRUE(contains(one.out, "\nWrote 2 pictures.\nOpen " + here.full("out") + "/index.html to browse them.\nDone.\n"))
      << one.out;
}

// ---- faults -----------------------------------------------------------------

TEST(PngFaults, AFolderNameThatExistsIsNeverTouched) {
  support::scratch_folder here;
  support::write_file("t.wad", build::wad2({palette_lump(), build::texture_lump("wall", 16, 16, 1)}));
  for (const std::string form : {"folder", "empty folder", "file", "link to nothing", "made just before"}) {
    SCOPED_TRACE(form);
    fs::remove_all("out");
    std::string prefix;
    if (form == "folder") support::write_file("out/keep.txt", {'k'});
    if (form == "empty folder") fs::create_directory("out");
    if (form == "file") support::write_file("out", {'k'});
    if (form == "link to nothing") fs::create_symlink("target", "out");
    if (form == "made just before") prefix = "mkdir out;";
    const auto r = support::run({"-png", "out", "t.wad"}, prefix);
    EXPECT_EQ(r.out, support::banner + "Making pictures: out\nError: Folder out already exists.\n");
    EXPECT_EQ(r.status, 1);
    if (form == "folder") {
      EXPECT_EQ(pngtest::names_in("out"), std::set<std::string>{"keep.txt"});
    } else if (form == "file") {
      EXPECT_EQ(support::read_file("out"), bytes{'k'});
    } else if (form == "link to nothing") {
      EXPECT_FALSE(fs::exists("target"));
    } else {
      EXPECT_TRUE(fs::is_empty("out"));
    }
    EXPECT_EQ(left_in("."), (std::set<std::string>{"out", "t.wad"}));
  }
}

TEST(PngFaults, AFolderThatCannotBeMadeGivesTheSystemsReason) {
  support::scratch_folder here;
  support::write_file("t.wad", build::wad2({palette_lump(), build::texture_lump("wall", 16, 16, 1)}));
  support::write_file("afile", {'k'});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing/out", "No such file or directory"},
      {"afile/out", "Not a directory"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    const auto r = support::run({"-png", name, "t.wad"});
    EXPECT_EQ(r.out, support::banner + "Making pictures: " + name + "\nError: Folder " + name +
                         " could not be created: " + reason + ".\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(left_in("."), (std::set<std::string>{"afile", "t.wad"}));
}

// A full disk (the file-size limit of the child, SIGXFSZ ignored so that the
// write fails with EFBIG) while a picture is written, and while the page is:
// the run says which file, and leaves nothing, not even the staging folder.
TEST(PngFaults, AFullDiskLeavesNoFolder) {
  support::scratch_folder here;
  const std::string full_disk = "trap '' XFSZ; ulimit -f 8;";
  // 128 x 128 of indices that never repeat in a row: far more than 4 KB of PNG.
  support::write_file("big.wad", build::wad2({palette_lump(), build::texture_lump("big", 128, 128, 1)}));
  // A small picture, but a page longer than 4 KB.
  support::write_file("small.wad", build::wad2({palette_lump(), build::texture_lump("small", 8, 8, 1)}));
  // Among many small pictures, big ones early in a batch, later in it and
  // in later batches: the first in identity order is the one named, however
  // the workers meet them.
  std::vector<build::wad_lump> many = {palette_lump()};
  for (int k = 0; k < 60; ++k) {
    const std::string name = (k < 10 ? "a0" : "a") + std::to_string(k);
    const bool big = k == 5 || k == 9 || k == 37 || k == 38;
    many.push_back(build::texture_lump(name, big ? 128 : 8, big ? 128 : 8, static_cast<unsigned>(k)));
  }
  support::write_file("many.wad", build::wad2(many));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"big.wad", "Error: Could not write out/big.png: File too large\n"},
      {"small.wad", "Error: Could not write out/index.html: File too large\n"},
      {"many.wad", "Error: Could not write out/a05.png: File too large\n"},
  };
  for (const auto& [source, message] : cases) {
    SCOPED_TRACE(source);
    const auto r = support::run({"-png", "out", source}, full_disk);
    EXPECT_TRUE(contains(r.out, message)) << r.out;
    EXPECT_EQ(r.out.find("Could not write"), r.out.rfind("Could not write")) << r.out;
    EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(left_in("."), (std::set<std::string>{"big.wad", "many.wad", "small.wad"}));
  }
}

// A worker writes the pictures it holds in one turn: a file that cannot be
// created (its name taken) ends the turn there, named as the first failure,
// with the pictures before it written whole and none after it created.
TEST(PngFaults, APictureThatCannotBeCreatedEndsItsWorkersTurn) {
  support::scratch_folder here;
  staged_folder folder;
  ASSERT_EQ(folder.begin("out"), 0);
  ::close(folder.create_file("b.png"));
  const picture_sequence::batch batch = {{{}, "a.png"}, {{}, "b.png"}, {{}, "c.png"}, {{}, "d.png"}};
  held_pictures held;
  held.add(0, {'a', 'a'});
  held.add(1, {'b'});
  held.add(3, {'d'});
  creating_turns turns{2};
  held_pictures::failed failed{};
  EXPECT_FALSE(held.write(folder, batch, turns, failed));
  EXPECT_EQ(failed.place, 1u);
  EXPECT_EQ(failed.err, EEXIST);
  EXPECT_TRUE(held.empty());
  const auto staged = left_in(".");
  ASSERT_EQ(staged.size(), 1u);
  const fs::path in = *staged.begin();
  EXPECT_EQ(left_in(in), (std::set<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(support::read_file(in / "a.png"), (bytes{'a', 'a'}));
  EXPECT_TRUE(support::read_file(in / "b.png").empty());

  // What is held next is written from its own start.
  held.add(2, {'c', 'c', 'c'});
  held.add(3, {'d'});
  EXPECT_TRUE(held.write(folder, batch, turns, failed));
  EXPECT_EQ(support::read_file(in / "c.png"), (bytes{'c', 'c', 'c'}));
  EXPECT_EQ(support::read_file(in / "d.png"), bytes{'d'});
}

TEST(PngFaults, NoPaletteAmongTheSources) {
  support::scratch_folder here;
  support::write_file("t.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  auto r = support::run({"-png", "out", "t.wad"});
  EXPECT_EQ(r.out, support::banner +
                       "Making pictures: out\n"
                       "Analyzing file " + here.full("t.wad") + " :\n"
                       "Opening WAD2 file with 1 lump.\n"
                       "Found 1 new miptexture.\n"
                       "\n"
                       "Process error: No palette among the sources (searched: t.wad): add a palette.lmp, "
                       "or a WAD2 with a lump named palette.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(left_in("."), std::set<std::string>{"t.wad"});

  // The sources as given, a folder by its name, the first eight of many.
  std::filesystem::create_directory("maps");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"t.wad", "maps/", "missing.bsp"}, "t.wad, maps/, missing.bsp"},
      {{"1.wad", "2.wad", "3.wad", "4.wad", "5.wad", "6.wad", "7.wad", "8.wad"},
       "1.wad, 2.wad, 3.wad, 4.wad, 5.wad, 6.wad, 7.wad, 8.wad"},
      {{"1.wad", "2.wad", "3.wad", "4.wad", "5.wad", "6.wad", "7.wad", "8.wad", "9.wad", "t.wad"},
       "1.wad, 2.wad, 3.wad, 4.wad, 5.wad, 6.wad, 7.wad, 8.wad and 2 more"},
  };
  for (const auto& [sources, searched] : cases) {
    SCOPED_TRACE(searched);
    std::vector<std::string> args = {"-png", "out"};
    args.insert(args.end(), sources.begin(), sources.end());
    r = support::run(args);
    const std::string line = "Process error: No palette among the sources (searched: " + searched +
                             "): add a palette.lmp, or a WAD2 with a lump named palette.\n";
    ASSERT_GE(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(left_in("."), (std::set<std::string>{"t.wad", "maps"}));
  }
}

// Through an IDX the textures are fetched from the files it names: every
// one that no longer reads as indexed is reported, and no folder is made.
TEST(PngFaults, TexturesThatCannotBeFetchedLeaveNoFolder) {
  support::scratch_folder here;
  support::write_file("palette.lmp", build::palette());
  support::write_file("data.wad", build::wad2({build::texture_lump("door", 16, 16, 1),
                                               build::texture_lump("wall", 16, 16, 2)}));
  ASSERT_EQ(support::run({"-idx", "data.idx", "palette.lmp", "data.wad"}).status, 0);
  support::write_file("data.wad", build::wad2({build::texture_lump("gate", 16, 16, 1),
                                               build::texture_lump("wall", 16, 16, 2)}));
  const auto r = support::run({"-png", "out", "data.idx"});
  EXPECT_TRUE(contains(r.out, "Error: Could not read miptexture \"door\" (16x16) from " + here.full("data.wad") +
                                  ".\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Done.")) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(left_in("."), (std::set<std::string>{"data.idx", "data.wad", "palette.lmp"}));

  // The palette is read again too.
  support::write_file("palette.lmp", {1, 2, 3});
  const auto cut = support::run({"-png", "out", "data.idx"});
  EXPECT_TRUE(contains(cut.out, "Error: Could not read the palette from " + here.full("palette.lmp") + ".\n"))
      << cut.out;
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(left_in("."), (std::set<std::string>{"data.idx", "data.wad", "palette.lmp"}));
}

// A run ended by a signal (SIGTERM from kill, SIGHUP when its terminal goes)
// removes the folder it was making, then ends by that signal.
TEST(PngFaults, ASignalLeavesNoFolder) {
  support::scratch_folder here;
  std::vector<build::wad_lump> lumps = {palette_lump()};
  for (int k = 0; k < 20000; ++k) lumps.push_back(build::texture_lump("t" + std::to_string(k), 8, 8, k));
  support::write_file("many.wad", build::wad2(lumps));
  for (const std::string signal : {"TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    // Started in the background, stopped once the hidden folder holds pictures.
    const std::string script = support::quote(TEXCAIRN_BINARY) + " -png out many.wad > log.txt & pid=$!; "
                               "for i in $(seq 1 200); do "
                               "  [ \"$(ls .out.part-*/ 2>/dev/null | wc -l)\" -gt 10 ] && break; sleep 0.05; done; "
                               "kill -" + signal + " $pid; wait $pid; echo $? > status.txt";
    ASSERT_EQ(std::system(("bash -c " + support::quote(script)).c_str()), 0);
    const std::string status = support::read_text("status.txt");
    EXPECT_EQ(status, signal == "TERM" ? "143\n" : "129\n") << support::read_text("log.txt");
    EXPECT_FALSE(contains(support::read_text("log.txt"), "Done.")) << "the run ended before the signal came";
    fs::remove("status.txt");
    fs::remove("log.txt");
    EXPECT_EQ(left_in("."), std::set<std::string>{"many.wad"});
  }
}

// The folder is put in place by a rename that never replaces: a name that
// appears while the folder is made (here an empty folder, which a plain
// rename would replace) wins, and the staged folder goes.
TEST(PngFaults, ANameThatAppearsMeanwhileIsNotReplaced) {
  support::scratch_folder here;
  staged_folder folder;
  ASSERT_EQ(folder.begin("out"), 0);
  const int fd = folder.create_file("a.png");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_all(fd, "png", 3), 0);
  ::close(fd);
  EXPECT_EQ(left_in(".").size(), 1u) << "the staging folder";
  fs::create_directory("out");
  EXPECT_EQ(folder.commit(), EEXIST);
  EXPECT_TRUE(fs::is_empty("out"));
  EXPECT_EQ(left_in("."), std::set<std::string>{"out"});

  // Without a rival the folder takes the name, with the permission bits of
  // a new folder.
  fs::remove("out");
  staged_folder second;
  ASSERT_EQ(second.begin("out/"), 0);
  ASSERT_EQ(second.commit(), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat("out", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
  EXPECT_EQ(left_in("."), std::set<std::string>{"out"});
}

// Every output under a temporary name is registered for the ending
// signals: two staged folders and a named temporary of one process all go.
TEST(PngFaults, ASignalRemovesEveryStagedOutputOfTheRun) {
  support::scratch_folder here;
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, SIG_DFL);
    publication_policy policy;
    policy.named_temporaries_only = true;
    install_publication_policy(policy);
    staged_folder one, two;
    output_file three;
    if (one.begin("one") != 0 || two.begin("two") != 0 || three.create("three") != 0) ::_exit(1);
    ::close(one.create_file("a.png"));
    ::close(two.create_file("b.png"));
    three << "bytes";
    three.flush();
    if (left_in(".").size() != 3) ::_exit(2);
    ::raise(SIGTERM);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(left_in("."), std::set<std::string>{});
}

// SIGKILL leaves the hidden folder, which nothing can remove then.  The
// next -png for the same name names it on a line of its own and changes
// nothing else: the leftover stays, and the rest of the log is as without
// it.  A hidden folder whose run is alive, or that is for another name, is
// not named.
TEST(PngFaults, AFolderLeftByAKilledRunIsNamedByTheNextRun) {
  support::scratch_folder here;
  std::vector<build::wad_lump> lumps = {palette_lump()};
  for (int k = 0; k < 20000; ++k) lumps.push_back(build::texture_lump("t" + std::to_string(k), 8, 8, k));
  support::write_file("many.wad", build::wad2(lumps));
  support::write_file("small.wad", build::wad2({palette_lump(), build::texture_lump("wall", 16, 16, 1)}));
  const std::string script = support::quote(TEXCAIRN_BINARY) + " -png out many.wad > /dev/null & pid=$!; "
                             "for i in $(seq 1 200); do "
                             "  [ \"$(ls .out.part-*/ 2>/dev/null | wc -l)\" -gt 10 ] && break; sleep 0.05; done; "
                             "kill -KILL $pid; wait $pid; echo $pid > pid.txt";
  ASSERT_EQ(std::system(("bash -c " + support::quote(script)).c_str()), 0);
  std::string killed = support::read_text("pid.txt");
  killed.pop_back();
  fs::remove("pid.txt");
  fs::remove("many.wad");
  const auto leftovers = left_in(".");
  ASSERT_EQ(leftovers.size(), 2u) << "small.wad and the killed run's folder";
  const std::string left = *leftovers.begin();
  ASSERT_EQ(left.rfind(".out.part-" + killed + "-", 0), 0u) << left;
  EXPECT_EQ(left.size(), std::string(".out.part-" + killed + "-XXXXXX").size()) << left;
  const auto pictures_left = left_in(left);
  // Alive (this process), and for another name.
  fs::create_directory(".out.part-" + std::to_string(::getpid()) + "-abcdef");
  fs::create_directory(".other.part-" + killed + "-abcdef");
  fs::create_directory("sub");
  fs::create_directory("sub/.out.part-" + killed + "-abcdef");

  const auto r = support::run({"-png", "out", "small.wad"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string note = "Note: " + left + " was left by a run that ended before it could remove it.\n";
  ASSERT_TRUE(contains(r.out, "Making pictures: out\n" + note)) << r.out;
  EXPECT_EQ(r.out.find("Note:"), r.out.rfind("Note:")) << "one note only:\n" << r.out;
  EXPECT_EQ(left_in(left), pictures_left) << "the leftover is left as it was";
  const auto in_sub = support::run({"-png", "sub/out", "small.wad"});
  EXPECT_TRUE(contains(in_sub.out, "Making pictures: sub/out\nNote: sub/.out.part-" + killed +
                                       "-abcdef was left by a run that ended before it could remove it.\n"))
      << in_sub.out;

  // The same run without any leftover.
  fs::remove_all("out");
  fs::remove_all(left);
  const auto clean = support::run({"-png", "out", "small.wad"});
  std::string without_note = r.out;
  without_note.erase(without_note.find(note), note.size());
  EXPECT_EQ(without_note, clean.out);
}

}  // namespace
