// Hostile inputs: files made to break a reader (the sources' cases are in
// hostile_cases.hpp, the DST's here).  Each gives its message and exit
// status (the tables of docs/robustness.md are made from these cases),
// and none makes the program crash, hang, or allocate more than the input's
// size justifies: every case runs again under a 1 GiB address-space limit
// and must print the same.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "bsp-dst/dst.hpp"
#include "dst_support.hpp"
#include "hostile_cases.hpp"
#include "index/miptex_index.hpp"
#include "support.hpp"
#include "utility/messages.hpp"

namespace {

using build::bytes;
using build::cut;
using support::count_of;
using namespace hostile;

using support::address_limit;
using support::address_limit_usable;

// Archives whose entries all point at the same data cost work for every
// entry read, so reading ends after work in proportion to the file's size:
// before, a 32 KB PAK nested 31 levels with 16 entries a level printed
// 1.4 GB and ran for seconds, and PAK entries pointing at one BSP of empty
// slots read its whole directory once for each entry.
TEST(Hostile, EntriesPointingAtTheSameDataEndInProportionToTheFileSize) {
  support::scratch_folder here;
  bytes nested = build::pak({});
  for (int level = 0; level < 31; ++level) nested = pak_of_same_member("m.pak", nested, 16);
  support::write_file("wide.pak", nested);
  const auto wide = support::run({"-list", "wide.pak"});
  EXPECT_EQ(wide.status, 1);
  EXPECT_NE(wide.out.find("File error: Source refers to the same data too many times.\n"), std::string::npos);
  EXPECT_LT(wide.out.size(), 8u << 20) << "output out of proportion to a " << nested.size() << "-byte file";

  build::bsp empty_slots;
  empty_slots.slots.assign(256 * 1024, bytes());  // 1 MB of slots, every one -1
  support::write_file("shared.pak", pak_of_same_member("maps/e1m1.bsp", empty_slots.build(), 4096));
  const auto shared = support::run({"-list", "shared.pak"});
  EXPECT_EQ(shared.status, 1);
  EXPECT_NE(shared.out.find("File error: Source refers to the same data too many times.\n"), std::string::npos);
  EXPECT_LE(count_of(shared.out, "Found BSP file"), 3u) << "the slot directory was read again and again";
}

// ---- the table --------------------------------------------------------------

// Runs the case in a folder of its own, and again in another under the
// address-space limit: the same output, the same status.  A row with a log
// is read in process as well, and must log exactly that.
void check(const hostile_case& c) {
  SCOPED_TRACE(c.input);
  support::scratch_folder here;
  std::vector<std::string> prefixes = {""};
  if (address_limit_usable) prefixes.push_back(address_limit);
  std::string first_output;
  for (std::size_t k = 0; k < prefixes.size(); ++k) {
    // Two names of one length: the full names printed differ in them only.
    const auto folder = here.path() / (k == 0 ? "plain" : "limit");
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    for (const auto& [name, data] : c.files) support::write_file(name, data);
    if (k == 0 && !c.log.empty()) {
      miptex_index index;
      const std::string& name = c.files.front().first;
      EXPECT_EQ(support::read_source(index, name),
                "Analyzing file " + std::filesystem::canonical(name).string() + " :\n" + c.log)
          << "in process";
    }
    const auto r = support::run(c.args, prefixes[k]);
    EXPECT_NE(r.out.find(c.printed), std::string::npos)
        << (k == 0 ? "" : "under the address-space limit: ") << r.out.substr(0, 3000);
    EXPECT_EQ(r.status, c.status) << prefixes[k];
    if (k == 0) {
      first_output = r.out;
      for (std::size_t at = first_output.find("/plain/"); at != std::string::npos; at = first_output.find("/plain/"))
        first_output.replace(at, 7, "/limit/");
    } else {
      EXPECT_EQ(r.out, first_output) << "the limit changed what was printed";
    }
  }
}

// A DST made by the program from level(), with "wall" taken out: the slots
// are r, k, -1, k.
struct dst_fixture {
  bytes index = build::wad2({build::texture_lump("wall", 16, 16, 1)});
  bytes dst;
  std::size_t section = 0;  // offset of the miptexture section
  std::vector<std::int32_t> slots;
};

const dst_fixture& dst_made() {
  static const dst_fixture made = [] {
    dst_fixture f;
    // Made in a folder of its own inside the calling test's folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directories("dst-fixture");
    std::filesystem::current_path("dst-fixture");
    support::write_file("index.wad", f.index);
    support::write_file("x.bsp", level());
    const auto r = support::run({"-dst", "index.wad", "x.bsp"});
    EXPECT_EQ(r.status, 0) << r.out;
    f.dst = support::read_file("x.dst");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all("dst-fixture");
    f.section = static_cast<std::size_t>(build::get32(f.dst, 8 + 20));
    for (int k = 0; k < build::get32(f.dst, f.section); ++k)
      f.slots.push_back(build::get32(f.dst, f.section + 4 + 4 * static_cast<std::size_t>(k)));
    return f;
  }();
  return made;
}

std::vector<hostile_case> dst_cases() {
  const dst_fixture& f = dst_made();
  const bytes& d = f.dst;
  const auto as_dst = [&](bytes b) {
    return std::vector<std::pair<std::string, bytes>>{{"x.dst", std::move(b)}, {"index.wad", f.index}};
  };
  // The index holding a palette too: an r record could fetch it.
  const bytes with_palette = build::wad2({build::texture_lump("wall", 16, 16, 1), {"palette", build::palette(), 64}});
  const auto as_dst_beside_palette = [&](bytes b) {
    return std::vector<std::pair<std::string, bytes>>{{"x.dst", std::move(b)}, {"index.wad", with_palette}};
  };
  const auto as_bsp = [&](bytes b) {
    return std::vector<std::pair<std::string, bytes>>{{"x.bsp", std::move(b)}, {"index.wad", f.index}};
  };
  const std::vector<std::string> restore = {"-bsp", "index.wad", "x.dst"};
  const std::vector<std::string> strip = {"-dst", "index.wad", "x.bsp"};
  const std::string failed_dst = "\nThere were errors converting:\n  x.dst\n";
  const std::string failed_bsp = "\nThere were errors converting:\n  x.bsp\n";
  const std::size_t r_record = f.section + static_cast<std::size_t>(f.slots[0]);
  const std::size_t k_record = f.section + static_cast<std::size_t>(f.slots[1]);
  // The layout record, the last lump of the DST's block.
  const auto layout_at = static_cast<std::size_t>(levels::bspx_directory(d, 8).back().offset);
  // Its directory entry, the block's only one.
  const std::size_t layout_entry = levels::last_entry_at(d);
  bytes tagged = d;
  tagged[r_record] = 'x';
  bytes palette_named = d;
  const bytes palette_id = levels::id_image("palette", 256, 3);
  std::copy(palette_id.begin(), palette_id.end(), palette_named.begin() + static_cast<std::ptrdiff_t>(r_record + 1));
  const auto flipped = [](bytes b, std::size_t at, unsigned char mask) {
    b[at] ^= mask;
    return b;
  };
  const bytes l = level();
  const std::string open_dst = "Opening DST file with 4 miptextures.\n";
  return {
      {"DST: wrong magic", as_dst(with32(d, 4, 0x21212121)), restore,
       "Converting x.dst to x.bsp.\nFile error: Bad DST file header.\n" + failed_dst, 1},
      {"DST: cut inside the magic", as_dst(cut(d, 5)), restore, "File error: Bad DST file header.\n" + failed_dst, 1},
      {"DST: cut inside the header", as_dst(cut(d, 100)), restore,
       "File error: Source file is corrupt.\n\n" + failed_dst, 1},
      {"DST: cut inside a lump before the miptextures", as_dst(cut(d, 134)), restore,
       "File error: Bad size or offset in source file.\n\n" + failed_dst, 1},
      {"DST: cut inside the slot directory", as_dst(cut(d, f.section + 6)), restore,
       "Restoring miptexure section with 4 entries.\nFile error: Could not read miptexture directory!\n\n" +
           failed_dst,
       1},
      {"DST: cut inside an r record", as_dst(cut(d, r_record + 10)), restore,
       "File error: Defective DST file.\n" + failed_dst, 1},
      {"DST: cut inside a k record's level offsets", as_dst(cut(d, k_record + 30)), restore,
       "Replacing \"wall\" (16x16)\nFile error: Bad offset in miptexture!\n" + failed_dst, 1},
      {"DST: cut inside a k record's level 3", as_dst(cut(d, k_record + 1 + 40 + 2688 + 10)), restore,
       "Keeping \"bad in old BSP\" (0x0)\nFile error: Defective DST file.\n" + failed_dst, 1},
      {"DST: an unknown tag", as_dst(tagged), restore,
       "Restoring miptexure section with 4 entries.\nFile error: Defective DST file.\n" + failed_dst, 1},
      {"DST: slot count -1", as_dst(with32(d, f.section, -1)), restore,
       "Restoring miptexure section with -1 entries.\nFile error: Negative miptexture count in source file!\n\n" +
           failed_dst,
       1},
      {"DST: slot count 2147483647", as_dst(with32(d, f.section, 0x7fffffff)), restore,
       "File error: Could not read miptexture directory!\n\n" + failed_dst, 1},
      {"DST: slot offset -1000 (before the start)", as_dst(with32(d, f.section + 4, -1000)), restore,
       "File error: Bad miptexture offset in source file!\n\n" + failed_dst, 1},
      // Bodies that do not stand back to back in header order from 132:
      // nothing that writes DST files made them.
      {"DST: lump size -1", as_dst(with32(d, 8 + 8, -1)), restore,
       "File error: Defective DST file.\n" + failed_dst, 1},
      {"DST: lump offset -1 (before the start)", as_dst(with32(d, 8 + 4, -1)), restore,
       "File error: Defective DST file.\n" + failed_dst, 1},
      {"DST: lump offset + size passes 2^31", as_dst(with32(with32(d, 8 + 4, 0x7fffff00), 8 + 8, 0x7fffff00)),
       restore, "File error: Defective DST file.\n" + failed_dst, 1},
      {"DST: miptextures entry size zeroed", as_dst(with32(d, 8 + 4 + 8 * 2 + 4, 0)), restore,
       "Converting x.dst to x.bsp.\nFile error: Defective DST file.\n" + failed_dst, 1},
      {"DST: bytes after the last body", as_dst(concat(levels::without_layout(d), {0, 0, 0, 0, 'B', 'S', 'P', 'X'})), restore,
       "File error: Source file holds data after its last lump, which would be lost.\n\n" + failed_dst, 1},
      // The layout record: any change fails the file, never gives another.
      // Its seal refuses a changed byte; the rows resealed show the checks
      // behind it.
      {"DST: layout record of another format (resealed)", as_dst(levels::resealed(with32(d, layout_at, 3))), restore,
       "File error: Defective DST file.\n" + failed_dst, 1},
      {"DST: layout record's piece count 2147483647 (resealed)",
       as_dst(levels::resealed(with32(d, layout_at + 52, 0x7fffffff))), restore,
       "File error: Defective DST file.\n" + failed_dst, 1},
      {"DST: layout record cut short (its BSPX lump runs past the end)", as_dst(cut(d, d.size() - 1)), restore,
       "File error: Source file holds data after its last lump, which would be lost.\n\n" + failed_dst, 1},
      {"DST: a byte of the layout record's SHA-256 changed (resealed)",
       as_dst(levels::resealed(with32(d, layout_at + 8, 0))), restore,
       "File error: Restored file is not the one that was stripped: its SHA-256 differs.\n" + failed_dst, 1},
      {"DST: the removed texture's CRC-32 changed (resealed)", as_dst(levels::resealed(with32(d, layout_at + 48, 0))),
       restore,
       "Replacing \"wall\" (16x16)\nFile error: Miptexture \"wall\" (16x16) in the index has other pixels than the "
       "one removed.\n" + failed_dst,
       1},
      {"DST: a byte of the layout record changed under its seal", as_dst(flipped(d, layout_at + 60, 0x04)), restore,
       "Converting x.dst to x.bsp.\nFile error: Defective DST file.\n" + failed_dst, 1},
      // A record the directory no longer names is still found by its seal.
      {"DST: a bit of the layout record's name flipped", as_dst(flipped(d, layout_entry, 0x01)), restore,
       "Converting x.dst to x.bsp.\nFile error: Defective DST file.\n" + failed_dst, 1},
      {"DST: the NUL after the layout record's name made a letter", as_dst(flipped(d, layout_entry + 15, 0x41)),
       restore, "Converting x.dst to x.bsp.\nFile error: Defective DST file.\n" + failed_dst, 1},
      {"DST: BSPX lump count 0 (the record's entry left out)", as_dst(with32(d, layout_entry - 4, 0)), restore,
       "Converting x.dst to x.bsp.\nFile error: Defective DST file.\n" + failed_dst, 1},
      // The palette's identity names no texture a level holds.
      {"DST: an r record naming the palette (\"palette\" 256x3, which the index holds)", as_dst_beside_palette(palette_named), restore,
       "Replacing \"palette\" (256x3)\nFile error: Defective DST file.\n" + failed_dst, 1},
      {"DST: an r record naming the palette, without a layout record", as_dst_beside_palette(levels::without_layout(palette_named)),
       restore, "Replacing \"palette\" (256x3)\nFile error: Defective DST file.\n" + failed_dst, 1},
      // A DST read as a source: its kept textures count, its removed ones
      // add nothing; damage ends the source as it ends a level's.
      read_row("DST: read by -list as a source", "x.dst", d,
               open_dst + "Found 2 new miptextures.\n\n"),
      read_row("DST: read by -list as a source, wrong magic", "x.dst", with32(d, 4, 0x21212121),
               "Bad DST file header.\n\n"),
      read_row("DST: read by -list as a source, cut inside the header", "x.dst", cut(d, 100),
               error("DST file header is cut short.")),
      read_row("DST: read by -list as a source, an unknown tag", "x.dst", tagged, open_dst + error("Defective DST file.")),
      read_row("DST: read by -list as a source, cut inside a k record's level 3", "x.dst",
               cut(d, k_record + 1 + 40 + 2688 + 10), open_dst + error("Could not read miptexture.")),
      read_row("DST: read by -list as a source, slot count -1", "x.dst", with32(d, f.section, -1),
               "Opening DST file with -1 miptextures.\n" + error("Negative miptexture count in DST file.")),
      read_row("DST: read by -list as a source, slot offset -1000 (before the start)", "x.dst",
               with32(d, f.section + 4, -1000), open_dst + error("Bad offset in DST file.")),
      {"-dst: BSP lump size -1", as_bsp(with32(l, 8, -1)), strip,
       "File error: Bad size or offset in source file.\n\n" + failed_bsp, 1},
      {"-dst: BSP lump size 2147483647", as_bsp(with32(l, 8, 0x7fffffff)), strip,
       "File error: Bad size or offset in source file.\n\n" + failed_bsp, 1},
      {"-dst: BSP lump offset + size passes 2^31", as_bsp(with32(with32(l, 4, 0x7fffff00), 8, 0x7fffff00)), strip,
       "File error: Bad size or offset in source file.\n\n" + failed_bsp, 1},
      {"-dst: BSP slot count -1", as_bsp(with32(l, slot_count_at, -1)), strip,
       "Altering miptexure section with -1 entries.\nFile error: Negative miptexture count in source file!\n\n" +
           failed_bsp,
       1},
      {"-dst: BSP slot count 2147483647", as_bsp(with32(l, slot_count_at, 0x7fffffff)), strip,
       "File error: Could not read miptexture directory!\n\n" + failed_bsp, 1},
      {"-dst: BSP cut inside a lump", as_bsp(cut(l, l.size() - 3)), strip,
       "File error: Bad size or offset in source file.\n\n" + failed_bsp, 1},
  };
}

TEST(Hostile, BspFiles) {
  for (const auto& c : bsp_cases()) check(c);
}
TEST(Hostile, PakFiles) {
  for (const auto& c : pak_cases()) check(c);
}
TEST(Hostile, Wad2Files) {
  for (const auto& c : wad2_cases()) check(c);
}
TEST(Hostile, IdxFiles) {
  for (const auto& c : idx_cases()) check(c);
}
TEST(Hostile, PaletteFiles) {
  for (const auto& c : palette_cases()) check(c);
}
TEST(Hostile, DstFilesAndLevelsToStrip) {
  std::vector<hostile_case> cases;
  {
    support::scratch_folder here;  // where the DST of the cases is made
    cases = dst_cases();
  }
  for (const auto& c : cases) check(c);
}
// ---- cut anywhere, random bytes -------------------------------------------

class counting_visitor : public miptex_visitor {
 public:
  explicit counting_visitor(long long& count) : count_(count) {}
  void operator()(miptex m) override {
    EXPECT_TRUE(m.is_valid());
    ++count_;
  }

 private:
  long long& count_;
};

struct reading {
  bool failed = false;  // a message was thrown
  miptex_index::map_type entries;
  long long visited = 0;
};

// Reads `name` in this process as a source of the command line, with or
// without a visitor; any exception but a thrown message fails the test.
reading read_source(const std::string& name, bool with_visitor) {
  reading r;
  std::ostringstream log;
  miptex_index index;
  if (with_visitor) index.set_visitor(std::make_unique<counting_visitor>(r.visited));
  try {
    index.read_file(name.c_str(), log);
  } catch (const failure&) {
    r.failed = true;
  }
  r.entries = index.entries();
  return r;
}

// Every identity found in a cut file lies where the whole file has it.
void expect_part_of(const reading& part, const reading& whole, std::size_t cut_at) {
  for (const auto& [id, at] : part.entries) {
    const auto found = whole.entries.find(id);
    EXPECT_TRUE(found != whole.entries.end() && found->second.offset == at.offset)
        << "cut at " << cut_at << ": " << id << " at " << at.offset << " is not in the whole file";
  }
}

bytes nested_sample() {
  const bytes inner = build::pak({{"maps/e1m1.bsp", level()}, {"gfx/palette.lmp", build::palette(5)}});
  return build::pak({{"maps/start.bsp", one_texture_level(build::miptex_record("floor", 32, 16, 7))},
                     {"textures.wad", wad()},
                     {"episode.pak", inner}});
}

TEST(Hostile, SourcesCutAtEveryByteGiveAMessageOrPartOfTheirTextures) {
  support::scratch_folder here;
  const std::vector<std::pair<std::string, bytes>> files = {
      {"x.bsp", level()}, {"x.pak", nested_sample()}, {"x.wad", wad()}, {"palette.lmp", build::palette()}};
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    support::write_file(name, data);
    const reading whole = read_source(name, false);
    ASSERT_FALSE(whole.failed);
    ASSERT_FALSE(whole.entries.empty());
    for (std::size_t n = 0; n < data.size(); ++n) {
      support::write_file(name, cut(data, n));
      for (const bool visitor : {false, true}) {
        const reading part = read_source(name, visitor);
        expect_part_of(part, whole, n);
        if (visitor) {
          EXPECT_EQ(part.visited, static_cast<long long>(part.entries.size()));
        }
      }
      if (HasFailure()) return;
    }
  }
}

TEST(Hostile, IdxCutAtEveryByteMergesNothing) {
  support::scratch_folder here;
  support::write_file("data.wad", wad());
  const bytes idx = build::idx({"data.wad"}, build::wad2_entries(wad_lumps));
  for (std::size_t n = 0; n < idx.size(); ++n) {
    support::write_file("x.idx", cut(idx, n));
    for (const bool visitor : {false, true}) {
      const reading part = read_source("x.idx", visitor);
      EXPECT_TRUE(part.entries.empty()) << "cut at " << n;
      EXPECT_EQ(part.visited, 0);
    }
  }
  support::write_file("x.idx", idx);
  const reading whole = read_source("x.idx", true);
  EXPECT_FALSE(whole.failed);
  EXPECT_EQ(whole.visited, 2);
}

// Converts in this process as "-dst" or "-bsp" does one file; true only for
// a complete, successful conversion.
bool convert(const std::string& source, bool to_dst, const miptex_index& index) {
  std::ostringstream log;
  const std::string destination = source.substr(0, source.size() - 4) + (to_dst ? ".dst" : ".bsp");
  std::filesystem::remove(destination);
  return convert_file(log, source.c_str(), to_dst, index).converted;
}

TEST(Hostile, LevelsAndDstsCutAtEveryByteAreNeverConverted) {
  support::scratch_folder here;
  const dst_fixture& f = dst_made();
  support::write_file("index.wad", f.index);
  miptex_index index;
  std::ostringstream log;
  index.read_file("index.wad", log);
  std::filesystem::create_directories("s");
  std::filesystem::create_directories("r");
  const bytes l = level();
  support::write_file("s/x.bsp", l);
  ASSERT_TRUE(convert("s/x.bsp", true, index));
  support::write_file("r/x.dst", f.dst);
  ASSERT_TRUE(convert("r/x.dst", false, index));
  for (std::size_t n = 0; n < l.size(); ++n) {
    support::write_file("s/x.bsp", cut(l, n));
    EXPECT_FALSE(convert("s/x.bsp", true, index)) << "level cut at " << n << " was stripped";
  }
  // Cut at the end of its bodies (or within the padding before its block),
  // a DST is one without a layout record, which restores as the same level.
  const std::size_t bodies_end = levels::bodies_end(f.dst, 8);
  for (std::size_t n = 0; n < f.dst.size(); ++n) {
    support::write_file("r/x.dst", cut(f.dst, n));
    const bool restored = convert("r/x.dst", false, index);
    if (n >= bodies_end && n < (bodies_end + 3) / 4 * 4 + 1)
      EXPECT_TRUE(restored && levels::level_differences(l, support::read_file("r/x.bsp")).empty()) << n;
    else
      EXPECT_FALSE(restored) << "DST cut at " << n << " was restored";
  }
}

bytes random_bytes(std::mt19937& gen, std::size_t n, const bytes& start = {}) {
  bytes b = start;
  while (b.size() < n) b.push_back(static_cast<unsigned char>(gen()));
  return b;
}

struct random_kind {
  std::string name;
  bytes magic;
  std::string refusal;  // printed for random bytes without the magic
  int status;
};
const std::vector<random_kind> random_kinds = {
    {"x.bsp", {29, 0, 0, 0}, "Bad BSP file header (possibly not version 29).\n", 1},
    {"x.pak", {'P', 'A', 'C', 'K'}, "Invalid PAK file header.\n", 1},
    {"x.wad", {'W', 'A', 'D', '2'}, "Invalid WAD2 file header.\n", 1},
    {"x.idx", {'t', 'C', 'R', 'N'}, "IDX file does not begin with \"tCRN\".\n", 1},
    {"x.dst", {'Z', 'a', 'r', 'n', 'o', 'D', 'S', 'T'}, "File error: Bad DST file header.\n", 1},
    {"palette.lmp", {}, "File error: Palette file is not 768 bytes\n", 1},
};
constexpr std::size_t random_sizes[] = {1000, 4096};
constexpr int random_trials = 12;  // files after a valid magic, of each kind

std::vector<std::string> random_args(const random_kind& k) {
  if (k.name == "x.dst") return {"-bsp", "index.wad", k.name};
  return {"-list", k.name};
}

// The cases of random bytes of a fixed size, drawn from `gen`: without a
// magic, then (for the palette, which has none) of the one size it accepts.
std::vector<hostile_case> random_cases(const random_kind& k, std::mt19937& gen) {
  std::vector<hostile_case> cases;
  for (const std::size_t size : random_sizes)
    cases.push_back({k.name + ": " + std::to_string(size) + " random bytes",
                     {{k.name, random_bytes(gen, size)}, {"index.wad", wad()}},
                     random_args(k),
                     k.refusal,
                     k.status});
  if (k.magic.empty())
    cases.push_back(
        {k.name + ": 768 random bytes", {{k.name, random_bytes(gen, 768)}}, random_args(k), "Added palette.\n", 0});
  return cases;
}

// Random bytes under every extension, through the program: as they are, the
// magic or version is refused; after a valid magic, whatever the bytes say
// ends in a message or in what they hold.  Never a crash, at no size.
TEST(Hostile, RandomBytesUnderEveryExtension) {
  std::mt19937 gen(20261222);
  for (const random_kind& k : random_kinds) {
    SCOPED_TRACE(k.name);
    const bool dst = k.name == "x.dst";
    const auto args = [&] { return random_args(k); };
    for (const hostile_case& c : random_cases(k, gen)) check(c);
    if (k.magic.empty()) continue;
    for (int trial = 0; trial < random_trials; ++trial) {
      support::scratch_folder here;
      support::write_file(k.name, random_bytes(gen, 16 + gen() % 4000, k.magic));
      support::write_file("index.wad", wad());
      const auto r = support::run(args(), address_limit_usable ? address_limit : "");
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
      // The run reached its end: the listing, or the conversion report.
      EXPECT_NE(r.out.find(dst ? "There were errors converting:\n  x.dst\n" : "\nNo miptextures found.\n"),
                std::string::npos)
          << r.out;
    }
  }
}

// ---- the tables of docs/robustness.md ----------------------------------------

// The hostile-input tables of docs/robustness.md are made from the cases
// above, so the two cannot drift apart: every case is a row, and every row
// a case, or a check of a test of its own written out here.  After a change
// to the cases, run this test with TEXCAIRN_UPDATE_DOCS=1 in the environment
// and it writes the tables into the document.

struct table_row {
  std::string input;
  std::string printed;  // the exact text, shown as code
  std::string remark;   // words after it
  std::string status;
};

struct doc_table {
  std::string heading;
  std::vector<table_row> rows;
};

// What a row that is an in-process check too says after what is printed.
const std::string in_process_remark = "(read in process too: its whole log is checked)";

// Moves the cases named `prefix` + input out of `cases`, as rows.
std::vector<table_row> take_rows(std::vector<hostile_case>& cases, const std::string& prefix) {
  std::vector<table_row> rows;
  std::erase_if(cases, [&](const hostile_case& c) {
    if (c.input.rfind(prefix, 0) != 0) return false;
    rows.push_back({c.input.substr(prefix.size()), c.printed, c.log.empty() ? "" : in_process_remark,
                    std::to_string(c.status)});
    return true;
  });
  return rows;
}

std::string as_code(const std::string& text) {
  EXPECT_EQ(text.find('`'), std::string::npos) << "a backtick cannot be shown in a code span: " << text;
  std::string out = "`";
  for (const char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '|')
      out += "\\|";  // a cell ends at a bare bar
    else
      out += c;
  }
  return out + "`";
}

std::string render(const std::vector<doc_table>& tables) {
  std::string out;
  for (const doc_table& t : tables) {
    out += "**" + t.heading + "**\n\n| Input | Printed (exactly, `\\n` a line end) | Status |\n|---|---|---|\n";
    for (const table_row& r : t.rows) {
      std::string printed = r.printed.empty() ? r.remark : as_code(r.printed);
      if (!r.printed.empty() && !r.remark.empty()) printed += " " + r.remark;
      out += "| " + r.input + " | " + printed + " | " + r.status + " |\n";
    }
    out += "\n";
  }
  return out;
}

std::vector<doc_table> hostile_tables() {
  std::vector<hostile_case> cases;
  {
    support::scratch_folder here;  // where the DST of the cases is made
    for (auto&& part : {bsp_cases(), pak_cases(), wad2_cases(), idx_cases(), palette_cases(), dst_cases()})
      cases.insert(cases.end(), part.begin(), part.end());
  }
  std::vector<table_row> bsp = take_rows(cases, "BSP: "), pak = take_rows(cases, "PAK: "),
                         wad2 = take_rows(cases, "WAD2: "), idx = take_rows(cases, "IDX: "),
                         palette = take_rows(cases, "palette.lmp: "), dst = take_rows(cases, "DST: "),
                         strip = take_rows(cases, "-dst: "), random_rows;
  for (const hostile_case& c : cases) ADD_FAILURE() << "no table has a place for the case " << c.input;
  // Checked by Hostile.EntriesPointingAtTheSameDataEndInProportionToTheFileSize.
  pak.push_back({"4096 entries pointing at one BSP of 262,144 empty slots",
                 "File error: Source refers to the same data too many times.\n", "after at most 3 readings of the BSP",
                 "1"});
  std::mt19937 gen(1);  // the rows need the names and messages only
  for (const random_kind& k : random_kinds) {
    auto drawn = random_cases(k, gen);
    const auto rows = take_rows(drawn, "");
    random_rows.insert(random_rows.end(), rows.begin(), rows.end());
  }
  random_rows.push_back(
      {"each kind: " + std::to_string(random_trials) +
           " files of up to 4 KB random bytes after a valid magic (BSP: version 29)",
       "",
       "a message of these tables or what the bytes hold; "
       "the listing or the conversion report always follows",
       "0 or 1"});
  return {
      {"BSP levels (`-list x.bsp`; the level holds four slots: three textures and an empty one)", bsp},
      {"PAK archives (`-list x.pak`)", pak},
      {"WAD2 archives (`-list x.wad`)", wad2},
      {"IDX files (`-list x.idx`; \"gathered\" rows: `-wad2 out.wad x.idx`)", idx},
      {"Palettes (`-list palette.lmp`)", palette},
      {"DST files (`-bsp index.wad x.dst`; the rows read as a source: `-list x.dst`)", dst},
      {"Levels to strip (`-dst index.wad x.bsp`)", strip},
      {"Random bytes under every extension (`-list`, and `-bsp index.wad x.dst` for .dst)", random_rows},
  };
}

TEST(Hostile, TablesOfTheRobustnessDocumentAreTheCases) {
  support::expect_robustness_table("hostile-inputs", render(hostile_tables()), "the hostile-input tables");
}

}  // namespace
