// Damaged sources read by the catalogue: cut at every boundary of a level,
// a WAD2 and a PAK, each gives its message; what was read before the damage
// stays, and one run goes on with every source, these and the hostile-input
// rows that give their whole log.
#include <algorithm>
#include <sstream>

#include "hostile_cases.hpp"
#include "index/miptex_index.hpp"
#include "index/numbered_view.hpp"
#include "support.hpp"

namespace {

using build::bytes;
using build::cut;
using build::miptex_lump_start;
using support::analyzing;
using support::make_id;
using support::position_of;
using support::read_source;
using support::scratch_folder;
using hostile::bad_bsp;
using hostile::dir_bsp;
using hostile::dir_pak;
using hostile::dir_wad;
using hostile::error;
using hostile::plural;

// Cut points: every boundary and the bytes around it, within the file.
std::vector<long long> near(const std::vector<long long>& boundaries, long long size) {
  std::vector<long long> points;
  for (long long b : boundaries)
    for (long long c = b - 2; c <= b + 2; ++c)
      if (c >= 0 && c < size) points.push_back(c);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}


// A miptexture record of `w` x `h` cut `kept` bytes after its start: the
// identity cut is no texture (the stream has failed), offsets or levels 0
// to 2 cut cannot be reached, level 3 cut is no texture again.
std::string record_cut(long long kept, int w, int h, const std::string& unreadable) {
  if (kept < 24) return unreadable;
  if (kept < 40 + w * h + w * h / 4 + w * h / 16) return "Bad offset in miptexture!";
  return unreadable;
}

// An archive of `kind` cut inside its 12-byte header: the magic cut is no
// archive of that kind, the counts cut are a failure.
std::string header_cut(long long kept, const std::string& kind) {
  if (kept < 4) return "Invalid " + kind + " file header.\n\n";
  return error(kind + " file header is cut short.");
}

struct damaged {
  std::string name;
  bytes data;
  std::string log;  // what follows "Analyzing file ... :\n"
};

void add_bsp_cuts(std::vector<damaged>& cases) {
  build::bsp level;
  level.slots = {build::miptex_record("cut_a", 16, 16, 11), build::miptex_record("cut_b", 8, 8, 12)};
  const bytes whole = level.build();
  const long long lump = miptex_lump_start(whole);
  const long long s0 = lump + 4 + 8, s1 = s0 + 380, e1 = s1 + 125;
  std::vector<long long> boundaries = {0, 4, 124, lump, lump + 4, e1, static_cast<long long>(whole.size())};
  for (long long s : {s0, s1})
    for (long long off : {0, 24, 40}) boundaries.push_back(s + off);
  for (long long off : {256, 256 + 64, 256 + 64 + 16}) boundaries.push_back(s0 + 40 + off);
  for (long long off : {64, 64 + 16, 64 + 16 + 4}) boundaries.push_back(s1 + 40 + off);
  const std::string open2 = "Opening BSP file with 2 miptextures.\n";
  for (long long c : near(boundaries, static_cast<long long>(whole.size()))) {
    std::string log;
    if (c == 0)
      log = bad_bsp + "\n";
    else if (c < 124)
      log = error("BSP file header is cut short.");
    else if (c < lump + 4)  // the count itself is cut: what was read of it
      log = "Opening BSP file with " + plural(c > lump ? 2 : 0, "miptexture") + ".\n" + error(dir_bsp);
    else if (c < s0)
      log = open2 + error(dir_bsp);
    else if (c < s1)
      log = open2 + error(record_cut(c - s0, 16, 16, "Could not read miptexture."));
    else if (c < e1)
      log = open2 + error(record_cut(c - s1, 8, 8, "Could not read miptexture."));
    else
      log = open2 + "Found 2 new miptextures.\n\n";
    cases.push_back({"bsp_cut_" + std::to_string(c) + ".bsp", cut(whole, c), log});
  }
}

void add_wad_cuts(std::vector<damaged>& cases) {
  // As written by tools: the directory last, so any cut loses it.
  const bytes usual = build::wad2({build::texture_lump("wad_a", 16, 16, 21), {"palette", build::palette(22), 64}});
  for (long long c : near({0, 4, 12, 12 + 380, 12 + 380 + 768}, static_cast<long long>(usual.size()))) {
    std::string log;
    if (c < 12)
      log = header_cut(c, "WAD2");
    else
      log = "Opening WAD2 file with 2 lumps.\n" + error(dir_wad);
    cases.push_back({"wad_cut_" + std::to_string(c) + ".wad", cut(usual, c), log});
  }
  // The directory first: the lumps before the cut are read.
  const bytes first = build::wad2({build::texture_lump("wad_b", 16, 16, 23), build::texture_lump("wad_c", 8, 8, 24),
                                   {"palette", build::palette(25), 64}},
                                  build::directory_at::start);
  const long long l0 = 12 + 3 * 32, l1 = l0 + 380, l2 = l1 + 125, end = l2 + 768;
  std::vector<long long> boundaries = {0, 4, 12, l0, l1, l2, end};
  for (long long off : {24, 40, 40 + 256, 40 + 256 + 64, 40 + 256 + 64 + 16}) boundaries.push_back(l0 + off);
  for (long long off : {24, 40, 40 + 64, 40 + 64 + 16, 40 + 64 + 16 + 4}) boundaries.push_back(l1 + off);
  const std::string open3 = "Opening WAD2 file with 3 lumps.\n";
  const std::string lump_cut = "Could not read WAD2 lump.";
  for (long long c : near(boundaries, end)) {
    std::string log;
    if (c < 12)
      log = header_cut(c, "WAD2");
    else if (c < l0)
      log = open3 + error(dir_wad);
    else if (c < l1)
      log = open3 + error(record_cut(c - l0, 16, 16, lump_cut));
    else if (c < l2)
      log = open3 + error(record_cut(c - l1, 8, 8, lump_cut));
    else
      log = open3 + error(lump_cut);
    cases.push_back({"wadfirst_cut_" + std::to_string(c) + ".wad", cut(first, c), log});
  }
}

void add_pak_cuts(std::vector<damaged>& cases) {
  const bytes usual = build::pak({{"a.bsp", bytes(200, 1)}});
  for (long long c : near({0, 4, 12, 212}, static_cast<long long>(usual.size()))) {
    std::string log;
    if (c < 12)
      log = header_cut(c, "PAK");
    else
      log = "Opening PAK file with 1 file.\n" + error(dir_pak);
    cases.push_back({"pak_cut_" + std::to_string(c) + ".pak", cut(usual, c), log});
  }

  build::bsp level;
  level.slots = {build::miptex_record("pak_a", 8, 8, 31)};
  const bytes bsp = level.build();
  const bytes wad = build::wad2({build::texture_lump("pak_b", 8, 8, 32)});
  const bytes palette = build::palette(33);
  const bytes first = build::pak({{"maps/m.bsp", bsp}, {"t.wad", wad}, {"gfx/palette.lmp", palette}}, build::directory_at::start);
  const long long m0 = 12 + 3 * 64, m1 = m0 + static_cast<long long>(bsp.size()),
                  m2 = m1 + static_cast<long long>(wad.size()), end = m2 + 768;
  const long long lump = m0 + miptex_lump_start(bsp), record = lump + 8;
  const std::vector<long long> boundaries = {
      0,           4,           12,           m0, m0 + 4, m0 + 124, lump,          lump + 4, record,
      record + 24, record + 40, record + 125, m1, m1 + 4, m1 + 12,  m1 + 12 + 125, m2,       end};
  const std::string open3 = "Opening PAK file with 3 files.\n";
  const std::string found_bsp =
      "Found BSP file maps/m.bsp (" + std::to_string(bsp.size()) + " bytes) at " + std::to_string(m0) + ".\n";
  const std::string found_wad =
      "Found WAD2 file t.wad (" + std::to_string(wad.size()) + " bytes) at " + std::to_string(m1) + ".\n";
  const std::string found_pal = "Found gfx/palette.lmp (768 bytes) at " + std::to_string(m2) + ".\n";
  const std::string bsp_read = "Opening BSP file with 1 miptexture.\nFound 1 new miptexture.\n";
  const std::string member_cut = "Could not read PAK member.";
  for (long long c : near(boundaries, end)) {
    std::string log;
    if (c < 12)
      log = header_cut(c, "PAK");
    else if (c < m0)
      log = open3 + error(dir_pak);
    else if (c == m0)  // nothing of the level is there
      log = open3 + found_bsp + bad_bsp + error(member_cut);
    else if (c < m0 + 124)
      log = open3 + found_bsp + error("BSP file header is cut short.");
    else if (c < lump + 4)
      log = open3 + found_bsp + "Opening BSP file with " + plural(c > lump ? 1 : 0, "miptexture") + ".\n" +
            error(dir_bsp);
    else if (c < record)
      log = open3 + found_bsp + "Opening BSP file with 1 miptexture.\n" + error(dir_bsp);
    else if (c < record + 125)
      log = open3 + found_bsp + "Opening BSP file with 1 miptexture.\n" +
            error(record_cut(c - record, 8, 8, "Could not read miptexture."));
    else if (c < m1 + 4)  // the rest of the level is not read, or the WAD2's magic is cut
      log = open3 + found_bsp + bsp_read + found_wad + "Invalid WAD2 file header.\n" + error(member_cut);
    else if (c < m1 + 12)
      log = open3 + found_bsp + bsp_read + found_wad + error("WAD2 file header is cut short.");
    else if (c < m2)
      log = open3 + found_bsp + bsp_read + found_wad + "Opening WAD2 file with 1 lump.\n" + error(dir_wad);
    else
      log = open3 + found_bsp + bsp_read + found_wad + "Opening WAD2 file with 1 lump.\n" +
            "Found 1 new miptexture.\n" + found_pal + error(member_cut);
    cases.push_back({"pakfirst_cut_" + std::to_string(c) + ".pak", cut(first, c), log});
  }
}

// The hostile-input rows that give the whole log of their source, each in a
// folder of its own (palettes must be named palette.lmp).
std::vector<damaged> logged_rows() {
  std::vector<damaged> rows;
  for (auto&& part : {hostile::bsp_cases(), hostile::pak_cases(), hostile::wad2_cases(), hostile::palette_cases()})
    for (const hostile::hostile_case& c : part)
      if (!c.log.empty())
        rows.push_back({"row" + std::to_string(rows.size()) + "/" + c.files.front().first, c.files.front().second,
                        c.log});
  return rows;
}

// The cut sources, each cut near every boundary of its parts.
std::vector<damaged> damaged_cases() {
  std::vector<damaged> cases;
  add_bsp_cuts(cases);
  add_wad_cuts(cases);
  add_pak_cuts(cases);
  return cases;
}


TEST(DamagedSources, EachGivesItsMessage) {
  scratch_folder here;
  for (const damaged& c : damaged_cases()) {
    SCOPED_TRACE(c.name);
    support::write_file(c.name, c.data);
    miptex_index index;
    EXPECT_EQ(read_source(index, c.name), analyzing(here, c.name) + c.log);
  }
}

// A source cut inside its second texture keeps the first.
// A level or WAD2 stored in a PAK is read within its member: an offset that
// points past the member's end, at the next member's bytes, fails as the
// same offset past the end of a loose file does, and nothing of the next
// member is taken for the level's own.
TEST(DamagedSources, ALevelOrWadInAPakIsReadWithinItsMember) {
  scratch_folder here;
  const bytes outside = build::miptex_record("outside", 16, 16, 7);
  build::bsp level;
  level.slots = {build::miptex_record("inside", 16, 16, 1)};
  bytes bsp = level.build();
  const long long lump = miptex_lump_start(bsp);
  // The slot points at the first byte after the level.
  build::set32(bsp, static_cast<std::size_t>(lump + 4), static_cast<int32>(static_cast<long long>(bsp.size()) - lump));
  bytes wad = build::wad2({build::texture_lump("inside", 16, 16, 1)});
  build::set32(wad, wad.size() - 32, static_cast<int32>(wad.size()));  // the lump at the first byte after the WAD2
  struct packed {
    const char* member;
    bytes data;
    const char* message;
  };
  for (const packed& c : {packed{"a.bsp", bsp, "Could not read miptexture."},
                          packed{"a.wad", wad, "Could not read WAD2 lump."}}) {
    SCOPED_TRACE(c.member);
    support::write_file(c.member, c.data);
    miptex_index loose;
    EXPECT_NE(read_source(loose, c.member).find(error(c.message)), std::string::npos);
    const std::string pak_name = std::string(c.member) + ".pak";
    support::write_file(pak_name, build::pak({{c.member, c.data}, {"b.lmp", outside}}));
    miptex_index packed_index;
    const std::string log = read_source(packed_index, pak_name);
    EXPECT_NE(log.find(error("PAK member " + std::string(c.member) + ": " + c.message)), std::string::npos) << log;
    EXPECT_EQ(packed_index.entries().count(make_id("outside", 16, 16)), 0u) << "another member's texture taken";
  }
}

TEST(DamagedSources, WhatWasReadBeforeTheDamageStays) {
  scratch_folder here;
  build::bsp level;
  level.slots = {build::miptex_record("kept", 8, 8, 1), build::miptex_record("lost", 16, 16, 2)};
  const bytes whole = level.build();
  support::write_file("cut.bsp", cut(whole, position_of(whole, build::miptex_record("lost", 16, 16, 2)) + 30));
  const auto r = support::run({"-list", "cut.bsp"});
  EXPECT_EQ(r.out, support::banner + analyzing(here, "cut.bsp") + "Opening BSP file with 2 miptextures.\n" +
                       "File error: Bad offset in miptexture!\n\n" + "Indexed 1 file:\n#1: " + here.full("cut.bsp") +
                       "\n\nFound 1 miptexture in all:\n\n\"kept\" (8x8) at " +
                       std::to_string(position_of(whole, build::miptex_record("kept", 8, 8, 1))) + " in file #1\n");
  EXPECT_EQ(r.status, 1);
}

// Counts and sizes come from the damaged file; nothing may be allocated that
// the file cannot justify.  Not where a sanitizer or a memory checker needs
// more address space than any sane limit.
std::string memory_limit() { return support::address_limit_usable ? "ulimit -v 262144;" : ""; }

TEST(DamagedSources, OneRunGoesOnWithEverySourceAndExitsNormally) {
  scratch_folder here;
  auto cases = damaged_cases();
  for (damaged& row : logged_rows()) cases.push_back(std::move(row));
  build::bsp good;
  good.slots = {build::miptex_record("good", 8, 8, 99)};
  support::write_file("good.bsp", good.build());

  // The program's output is what the index prints for the same sources in
  // the same order, error lines included, and then the listing.
  std::vector<std::string> args = {"-list"};
  miptex_index index;
  std::string expected = support::banner;
  for (const damaged& c : cases) {
    support::write_file(c.name, c.data);
    args.push_back(c.name);
    expected += read_source(index, c.name);
  }
  args.push_back("good.bsp");
  expected += read_source(index, "good.bsp");
  expected += support::summary_of(expected);
  std::ostringstream listing;
  write_text(numbered_view(index), listing);
  expected += listing.str();

  const auto r = support::run(args, memory_limit() + " timeout 60");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.out.find("\"good\" (8x8) at "), std::string::npos);
}

// A PAK whose entries all point at one nested PAK of many entries: little
// data, read again and again.
TEST(DamagedSources, EntriesThatAllPointAtOneMemberEndTheSource) {
  scratch_folder here;
  std::vector<std::pair<std::string, bytes>> filler(65536, {"x", {}});
  const bytes inner = build::pak(filler);
  std::vector<std::pair<std::string, bytes>> entries(300, {"inner.pak", {}});
  entries[0].second = inner;
  bytes outer = build::pak(entries);
  const std::size_t dir = static_cast<std::size_t>(build::get32(outer, 4));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    build::set32(outer, dir + 64 * k + 56, 12);
    build::set32(outer, dir + 64 * k + 60, static_cast<int32>(inner.size()));
  }
  support::write_file("loop.pak", outer);
  build::bsp good;
  good.slots = {build::miptex_record("good", 8, 8, 99)};
  support::write_file("good.bsp", good.build());

  const auto r = support::run({"-list", "loop.pak", "good.bsp"}, "timeout 60");
  EXPECT_EQ(r.status, 1);
  const std::string failure = "File error: Source refers to the same data too many times.\n\n";
  const auto at = r.out.find(failure);
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
  const std::string start = support::banner + analyzing(here, "loop.pak") + "Opening PAK file with 300 files.\n";
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  EXPECT_EQ(r.out.substr(at + failure.size(), analyzing(here, "good.bsp").size()), analyzing(here, "good.bsp"));
}

}  // namespace
