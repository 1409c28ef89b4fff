// -wad2 and -idx over real levels, WADs and PAKs, checked against a reading
// of the same files made here independently; and an IDX of 100,000 entries.
#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "support.hpp"
#include "wad2_idx_support.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;
using build::get32;
using support::banner;
using support::count_of;

// The files here run to tens of megabytes: read them in one go.
bytes read_file(const fs::path& path) {
  // A path that cannot be opened gives an empty vector: the size is asked for only when the stream
  // is good, since file_size would throw on a missing file, and the read then does nothing.
  std::ifstream in(path, std::ios::binary);
  bytes b(in ? static_cast<std::size_t>(fs::file_size(path)) : 0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}
using support::run;
using support::write_file;

// Name up to its first NUL (at most 16 bytes), width, height; std::string
// orders bytes as unsigned, as the program orders names.
using identity = std::tuple<std::string, std::int32_t, std::int32_t>;

// Folds the 26 ASCII letters and leaves other bytes alone, so the result does not depend on the
// locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The suffix must be given in lower case, as only the name is folded. It is a plain match at the
// end: "GFX/Palette.LMP" matches "palette.lmp".
bool named(const std::string& name, const std::string& suffix) {
  const std::string n = lower(name);
  return n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The full name the program gives a file: its folder made canonical.
std::string full_name(const fs::path& p) { return (fs::canonical(fs::absolute(p).parent_path()) / p.filename()).string(); }

// Every miptexture and palette of a set of sources, in the order a reader
// meets them, keeping the first occurrence of each identity.
class first_occurrences {
 public:
  // Position of a first occurrence: the number of the source, and the offset from the start of
  // that source's file, even for a texture deep inside a PAK.
  struct found {
    int source;
    std::int32_t offset;
  };

  // Call once per source, in command-line order, because an identity stays with the first source
  // that holds it. The kind is chosen by name, and the bytes need to live only as long as the
  // call. Every reader takes the base of its data, 0 for a loose file.
  void read_source(int source, const bytes& f, const std::string& name) {
    source_ = source;
    file_ = &f;
    if (named(name, ".bsp")) bsp(0);
    else if (named(name, ".pak")) pak(0);
    else if (named(name, ".wad")) wad2(0);
    else if (named(name, "palette.lmp") && f.size() == 768) palette(0);
  }

  std::vector<build::wad_lump> lumps;  // as the WAD2 writer should write them
  // Sorted by identity, while lumps keeps the order of encounter; add() grows both together, so
  // their sizes agree.
  std::map<identity, found> where;

 private:
  // Works in long long so that sums of 32-bit offsets from the file cannot wrap. Negative
  // positions fail, and the end of the whole file is the bound, even for a member of a PAK.
  bool fits(long long at, long long count) const {
    return at >= 0 && count >= 0 && at + count <= static_cast<long long>(file_->size());
  }
  // emplace leaves an existing entry as it was, so a later duplicate changes neither the map nor
  // the lumps.
  void add(const identity& id, long long at, build::wad_lump lump) {
    if (!where.emplace(id, found{source_, static_cast<std::int32_t>(at)}).second) return;
    lumps.push_back(std::move(lump));
  }
  // All palettes share one identity, 256 colours of 3 bytes, hence 768 bytes; a second palette is
  // dropped even when its colours differ.
  void palette(long long at) {
    if (!fits(at, 768)) return;
    add({"palette", 256, 3}, at, {"palette", bytes(file_->begin() + at, file_->begin() + at + 768), 64});
  }
  // A record with its pixels in the four places its offsets give.
  void texture(long long at) {
    // Rebuilds the record with its four levels in sequence, wherever the source put them. Any
    // early return leaves the identity free, so a later complete copy can still become the first
    // occurrence.
    const bytes& f = *file_;
    if (!fits(at, 40)) return;
    std::string name(reinterpret_cast<const char*>(&f[static_cast<std::size_t>(at)]), 16);
    // A name that fills all 16 bytes has no NUL: find then gives npos and substr keeps the whole
    // of it.
    name = name.substr(0, name.find('\0'));
    const std::int32_t w = get32(f, static_cast<std::size_t>(at + 16)), h = get32(f, static_cast<std::size_t>(at + 20));
    // A multiple of 8 halves three times without remainder, 8 to 4, 2 and 1, as four levels need.
    // The upper limit keeps width times height at 67,108,864 or less, well within 32 bits.
    auto dimension = [](std::int32_t n) { return n >= 8 && n <= 8192 && n % 8 == 0; };
    if (!dimension(w) || !dimension(h)) return;
    std::int32_t level_at[4];
    bool all_zero = true;
    for (int l = 0; l < 4; ++l) {
      level_at[l] = get32(f, static_cast<std::size_t>(at + 24 + 4 * l));
      all_zero = all_zero && level_at[l] == 0;
    }
    if (all_zero) return;  // pixels kept outside the level
    bytes lump;
    build::put_name(lump, name, 16);
    build::put32(lump, w);
    build::put32(lump, h);
    // The pixels follow 16 bytes of name, 8 of dimensions and 16 of offsets, which makes 40. Each
    // level is rounded up to 16 bytes: for 8x8 the sizes 64, 16, 4 and 1 give offsets 40, 104, 120
    // and 136.
    std::int32_t written = 40;
    for (int l = 0; l < 4; ++l) {
      build::put32(lump, written);
      written += (build::level_size(w, h, l) + 15) & ~15;
    }
    for (int l = 0; l < 4; ++l) {
      // Level offsets count from the start of the record, not from the start of the file or of the
      // texture lump.
      const long long from = at + level_at[l], n = build::level_size(w, h, l);
      if (!fits(from, n)) return;
      lump.insert(lump.end(), f.begin() + from, f.begin() + from + n);
      // Zero padding up to the offset already written for the next level: 4 bytes of pixels gain
      // 12, 64 gain none.
      lump.resize(lump.size() + static_cast<std::size_t>(((n + 15) & ~15) - n), 0);
    }
    add({name, w, h}, at, {name, std::move(lump)});
  }
  void bsp(long long base) {
    const bytes& f = *file_;
    // A version and fifteen lump entries of 8 bytes: 4 + 15 * 8 = 124. The third entry, at 4 + 2 *
    // 8 = 20, is that of the miptextures, its offset first and its length at 24.
    if (!fits(base, 124)) return;
    const std::int32_t version = get32(f, static_cast<std::size_t>(base));
    if (version != 29 && version != 0x32505342 && version != 0x42535032) return;  // 29, "BSP2", "2PSB" 
    const long long lump = base + get32(f, static_cast<std::size_t>(base + 20));
    if (get32(f, static_cast<std::size_t>(base + 24)) == 0 || !fits(lump, 4)) return;
    const std::int32_t count = get32(f, static_cast<std::size_t>(lump));
    // The count comes from the file, so the bounds check also ends the loop when the slot table
    // would run past the end.
    for (std::int32_t k = 0; k < count && fits(lump + 4 + 4 * k, 4); ++k) {
      const std::int32_t slot = get32(f, static_cast<std::size_t>(lump + 4 + 4 * k));
      // A slot of -1 holds no texture; other slots count from the start of the miptexture lump.
      if (slot != -1) texture(lump + slot);
    }
  }
  void wad2(long long base) {
    const bytes& f = *file_;
    if (!fits(base, 12) || std::memcmp(&f[static_cast<std::size_t>(base)], "WAD2", 4) != 0) return;
    const std::int32_t count = get32(f, static_cast<std::size_t>(base + 4));
    const long long directory = base + get32(f, static_cast<std::size_t>(base + 8));
    for (std::int32_t k = 0; k < count; ++k) {
      const auto e = static_cast<std::size_t>(directory + 32 * k);
      const long long at = base + get32(f, e);
      // Two bytes are read as one number, so that a lump matches only if the byte after its type
      // is zero: 68 followed by 1 gives 324 and is skipped.
      const int type = f[e + 12] + 256 * f[e + 13];
      if (type == 68) texture(at);
      if (type == 64) palette(at);
    }
  }
  void pak(long long base) {
    const bytes& f = *file_;
    if (!fits(base, 12) || std::memcmp(&f[static_cast<std::size_t>(base)], "PACK", 4) != 0) return;
    const long long directory = base + get32(f, static_cast<std::size_t>(base + 4));
    // The header gives the directory's length in bytes, at 64 per member: 256 bytes are 4 members.
    const std::int32_t count = get32(f, static_cast<std::size_t>(base + 8)) / 64;
    for (std::int32_t k = 0; k < count; ++k) {
      const auto e = static_cast<std::size_t>(directory + 64 * k);
      std::string name(reinterpret_cast<const char*>(&f[e]), 56);
      name = name.substr(0, name.find('\0'));
      // Adding the base here makes the offset absolute. For a PAK inside a PAK, the recursive call
      // receives this position as its base, so what it finds is still located in the outermost
      // file.
      const long long at = base + get32(f, e + 56);
      const std::int32_t size = get32(f, e + 60);
      if (named(name, ".bsp")) bsp(at);
      else if (named(name, ".pak")) pak(at);
      else if (named(name, ".wad")) wad2(at);
      else if (named(name, "palette.lmp") && size == 768) palette(at);
    }
  }

  // Set by read_source() for the readers below it, which take only a position.
  int source_ = 0;
  const bytes* file_ = nullptr;
};

std::string printed(const identity& id) {
  return "\"" + std::get<0>(id) + "\" (" + std::to_string(std::get<1>(id)) + "x" + std::to_string(std::get<2>(id)) + ")";
}

// The listing of a WAD2 laid out as build::wad2 lays it out.
std::string wad2_listing(const std::string& full, const std::vector<build::wad_lump>& lumps) {
  // The map puts the identities in listing order and, through emplace, keeps the first lump of
  // each. A palette has no header to take dimensions from, so its identity is fixed; a texture's
  // are at bytes 16 and 20.
  std::map<identity, std::int32_t> at;
  for (std::size_t k = 0; k < lumps.size(); ++k) {
    const bool palette = lumps[k].type == 64;
    const identity id = palette ? identity{"palette", 256, 3}
                                : identity{lumps[k].name, get32(lumps[k].data, 16), get32(lumps[k].data, 20)};
    at.emplace(id, wad2idx::wad_lump_offset(lumps, k));
  }
  std::string text = "Indexed 1 file:\n#1: " + full + "\n\nFound " + std::to_string(at.size()) +
                     " miptextures in all:\n\n";
  for (const auto& [id, offset] : at) text += printed(id) + " at " + std::to_string(offset) + " in file #1\n";
  return text;
}

// The same list of sources goes to the program and to first_occurrences. The lumps of the latter
// predict the WAD2, and its map predicts the IDX; the two outputs are then read back and compared
// with each other.
TEST(Wad2IdxRealData, LevelsWadsPaletteAndPaksGatherAndIndexTheFirstOccurrences) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const fs::path corpus = support::corpus();
  auto member = [&](const std::string& name, const fs::path& from) { return std::pair{name, read_file(from)}; };
  // The PAKs come first, so that they hold first occurrences of their own;
  // the inner PAK also carries the BSP2 level.
  write_file("first.pak", build::pak({member("maps/start.bsp", corpus / "maps/start.bsp"),
                                      member("gfx/palette.lmp", corpus / "gfx/palette.lmp"),
                                      member("maps/e1m1.bsp", corpus / "maps/e1m1.bsp"),
                                      member("textures/lq_metal.wad", corpus / "wads/lq_metal.wad")}));
  write_file("inner.pak", build::pak({member("maps/lq1m1.bsp", corpus / "maps/lq1m1.bsp"),
                                      member("maps/e3m1.bsp", corpus / "maps/e3m1.bsp"),
                                      member("wads/lq_tech.wad", corpus / "wads/lq_tech.wad")}));
  write_file("outer.pak", build::pak({member("maps/e2m1.bsp", corpus / "maps/e2m1.bsp"),
                                      member("maps/inner.pak", "inner.pak")}));
  // From here on its members can be reached only through the copy inside outer.pak.
  fs::remove("inner.pak");

  std::vector<std::string> sources = {"first.pak", "outer.pak"};
  std::vector<fs::path> found;
  for (const char* folder : {"maps", "wads"})
    for (const auto& e : fs::directory_iterator(corpus / folder)) found.push_back(e.path());
  // Directory iteration has no set order, and the order decides which occurrence is first, so it
  // is fixed before either side reads the list.
  std::sort(found.begin(), found.end());
  for (const auto& p : found) sources.push_back(p.string());
  sources.push_back((corpus / "gfx/gfx.wad").string());
  sources.push_back((corpus / "gfx/palette.lmp").string());

  first_occurrences expected;
  for (std::size_t k = 0; k < sources.size(); ++k) expected.read_source(static_cast<int>(k), read_file(sources[k]), sources[k]);
  // An IDX numbers only the files it uses. Sources start at -1, those with a first occurrence are
  // marked 0, and the loop below numbers these in order: if 0, 1 and 3 are used, they become 0, 1
  // and 2.
  std::vector<int> number(sources.size(), -1);
  std::vector<std::string> used;
  for (const auto& [id, at] : expected.where) number[static_cast<std::size_t>(at.source)] = 0;
  for (std::size_t k = 0; k < sources.size(); ++k)
    if (number[k] == 0) {
      number[k] = static_cast<int>(used.size());
      used.push_back(full_name(sources[k]));
    }
  ASSERT_TRUE(expected.where.count({"palette", 256, 3}));
  ASSERT_EQ(expected.where.at({"palette", 256, 3}).source, 0) << "the palette is first met inside first.pak";
  ASSERT_EQ(number[1], 1) << "outer.pak holds first occurrences";
  std::vector<wad2idx::idx_entry> entries;
  // Walking the map yields the entries already sorted by identity.
  for (const auto& [id, at] : expected.where)
    entries.push_back({std::get<0>(id), std::get<1>(id), std::get<2>(id), number[static_cast<std::size_t>(at.source)], at.offset});

  auto command = [&](std::vector<std::string> front) {
    front.insert(front.end(), sources.begin(), sources.end());
    return front;
  };
  const auto wad2 = run(command({"-wad2", "sources.wad"}));
  EXPECT_EQ(wad2.status, 0);
  EXPECT_EQ(wad2.out.find("File error"), std::string::npos) << wad2.out;
  EXPECT_TRUE(wad2.out.ends_with("\nDone.\n"));
  const bytes written = read_file("sources.wad");
  EXPECT_TRUE(written == build::wad2(expected.lumps))
      << "sources.wad (" << written.size() << " bytes) is not the " << expected.lumps.size() << " first occurrences";

  // The program itself reads back the identities, the palette among them.
  const auto back = run({"-list", "sources.wad"});
  EXPECT_TRUE(wad2idx::listing_section(back.out) == wad2_listing(here.full("sources.wad"), expected.lumps))
      << back.out.substr(0, 400);

  const auto listed = run(command({"-list"}));
  ASSERT_EQ(listed.status, 0);
  const auto idx = run(command({"-idx", "sources.idx"}));
  EXPECT_EQ(idx.status, 0);
  EXPECT_TRUE(read_file("sources.idx") == build::idx(used, entries))
      << "sources.idx differs from the expected " << used.size() << " files and " << entries.size() << " entries";

  const auto from_idx = run({"-list", "sources.idx"});
  EXPECT_EQ(from_idx.status, 0);
  const std::string section = wad2idx::listing_section(listed.out);
  // Without this, two empty sections would compare equal and the next check would prove nothing.
  ASSERT_FALSE(section.empty());
  EXPECT_TRUE(wad2idx::listing_section(from_idx.out) == section) << from_idx.out.substr(0, 400);

  const auto fetched = run({"-wad2", "fetched.wad", "sources.idx"});
  EXPECT_EQ(fetched.status, 0) << fetched.out;
  EXPECT_EQ(count_of(fetched.out, "\nOpening indexed file: "), used.size());
  // Equality covers the order of the lumps too: the entries of the IDX are sorted by identity,
  // whereas the first WAD2 follows the order of encounter.
  EXPECT_TRUE(read_file("fetched.wad") == written) << "-wad2 from the IDX wrote other bytes";
}

// A WAD2 of 100,000 distinct textures through -idx, -list and -wad2.  Names
// are a permutation, so identity order is not the order in the file.
TEST(Wad2IdxScale, HundredThousandTexturesThroughIdxListAndWad2) {
  support::scratch_folder here;
  constexpr int count = 100000;
  std::vector<build::wad_lump> source, written;
  std::vector<wad2idx::idx_entry> entries;
  source.reserve(count);
  written.reserve(count);
  for (int k = 0; k < count; ++k) {
    // 7919 shares no factor with 100,000, so no number repeats, and the largest product,
    // 791,892,081, fits an int. For k = 13, 102,947 leaves 2947.
    std::string name = std::to_string((k * 7919) % count);
    // Zeros bring every name to seven characters, as in "m002947", so that sorting the text sorts
    // the numbers.
    name = "m" + std::string(6 - name.size(), '0') + name;
    source.push_back(build::texture_lump(name, 8, 8, static_cast<unsigned>(k)));
    written.push_back(wad2idx::written_texture(name, 8, 8, static_cast<unsigned>(k)));
    // Lumps follow the 12-byte header back to back, 40 bytes of record header and 64 + 16 + 4 + 1
    // of pixels each, so the second lies at 137.
    entries.push_back({name, 8, 8, 0, 12 + 125 * k});
  }
  // Names are distinct and dimensions equal, so the name alone gives identity order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  write_file("big.wad", build::wad2(source));
  const std::string full = here.full("big.wad");

  const auto idx = run({"-idx", "big.idx", "big.wad"});
  EXPECT_EQ(idx.status, 0) << idx.out;
  EXPECT_TRUE(read_file("big.idx") == build::idx({full}, entries)) << "big.idx is not as expected";

  const auto listed = run({"-list", "big.idx"});
  std::string listing = "Indexed 1 file:\n#1: " + full + "\n\nFound 100000 miptextures in all:\n\n";
  for (const auto& e : entries) listing += "\"" + e.name + "\" (8x8) at " + std::to_string(e.offset) + " in file #1\n";
  EXPECT_TRUE(listed.out == banner + "Analyzing file " + here.full("big.idx") +
                                " :\nOpening IDX file which indexes 1 file and 100000 miptextures.\n\n" + listing)
      << listed.out.substr(0, 400);

  const auto wad2 = run({"-wad2", "out.wad", "big.idx"});
  EXPECT_EQ(wad2.status, 0);
  EXPECT_EQ(count_of(wad2.out, "\nOpening indexed file: "), 1u);
  EXPECT_EQ(count_of(wad2.out, "\nVisiting "), static_cast<std::size_t>(count));
  EXPECT_TRUE(wad2.out.ends_with("\nDone.\n"));
  // The index lists the textures by name, so this holds only if fetching goes back to their order
  // in big.wad.
  EXPECT_TRUE(read_file("out.wad") == build::wad2(written)) << "out.wad is not the 100000 textures in file order";
}

}  // namespace
