// The catalogue over real data: the levels, WADs and palette of the corpus,
// read loose and packed into PAKs (one nested in another).
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "index/miptex_index.hpp"
#include "index/numbered_view.hpp"
#include "support.hpp"
#include "utility/messages.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;

// The sources in the order they are read: the levels, the WADs, gfx.wad
// and the palette, each with its name inside the packed copy.
std::vector<std::pair<fs::path, std::string>> corpus_sources() {
  std::vector<std::pair<fs::path, std::string>> sources;
  for (const char* folder : {"maps", "wads"}) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(support::corpus() / folder)) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    for (const auto& p : found) sources.emplace_back(p, std::string(folder) + "/" + p.filename().string());
  }
  sources.emplace_back(support::corpus() / "gfx" / "gfx.wad", "gfx/gfx.wad");
  sources.emplace_back(support::corpus() / "gfx" / "palette.lmp", "gfx/palette.lmp");
  return sources;
}

// The whole file in one read (the corpus is large enough for reading it
// byte by byte to show in a debug build).
bytes slurp(const fs::path& path) {
  bytes data(static_cast<std::size_t>(fs::file_size(path)));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  EXPECT_TRUE(in.good()) << path;
  return data;
}

std::string read_sources(miptex_index& index, const std::vector<std::string>& names) {
  std::string log;
  for (const auto& name : names) log += support::read_source(index, name);
  return log;
}


// Reads the record at each recorded location again, straight from the file,
// keeping one stream for each file.
class rereader {
 public:
  explicit rereader(const miptex_index& index) : index_(index) {}
  miptex at(const miptex_id& id) {
    const location where = index_.entries().at(id);
    auto& in = streams_[where.file];
    if (!in) in = std::make_unique<std::ifstream>(index_.files()[where.file], std::ios::binary);
    in->clear();
    in->seekg(where.offset);
    return miptex(*in, id == miptex_id::palette_id);
  }

 private:
  const miptex_index& index_;
  std::map<int, std::unique_ptr<std::ifstream>> streams_;
};

TEST(CorpusCatalogue, LooseAndPackedGiveTheSameTexturesAtTheirRecordedPlaces) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const auto sources = corpus_sources();
  ASSERT_EQ(sources.size(), 124u + 16u + 2u);
  std::vector<std::string> names;
  for (const auto& s : sources) names.push_back(s.first.string());
  const fs::path maps = fs::canonical(support::corpus() / "maps");

  miptex_index loose;
  const std::string loose_log = read_sources(loose, names);
  EXPECT_EQ(loose_log.find("File error: "), std::string::npos) << loose_log;
  // lq1m1.bsp is a BSP2 level.
  EXPECT_NE(loose_log.find("Analyzing file " + (maps / "lq1m1.bsp").string() +
                           " :\nOpening BSP file with 132 miptextures.\n"),
            std::string::npos);
  EXPECT_EQ(support::count_of(loose_log, "Analyzing file "), sources.size()) << "each source read once";
  EXPECT_GT(loose.entries().size(), 1000u);
  EXPECT_EQ(loose.entries().count(miptex_id::palette_id), 1u);

  // The same file under other names is read once.
  fs::create_directory_symlink(maps, "linked");
  for (const std::string& other :
       {(support::corpus() / "maps/../maps/e1m1.bsp").string(), std::string("linked/e1m1.bsp")}) {
    std::ostringstream log;
    const auto before = loose.entries();
    loose.read_file(other.c_str(), log);
    EXPECT_EQ(log.str(), (maps / "e1m1.bsp").string() + " already visited.\n") << other;
    EXPECT_EQ(loose.entries(), before);
  }

  // The same files packed: the levels in a PAK of their own, inside a PAK
  // that holds it, the WADs and the palette.
  std::vector<std::pair<std::string, bytes>> levels, outer;
  for (const auto& [path, member] : sources) {
    auto& into = member.rfind("maps/", 0) == 0 ? levels : outer;
    into.emplace_back(member, slurp(path));
  }
  outer.insert(outer.begin(), {"id1/maps.pak", build::pak(levels)});
  levels.clear();
  support::write_file("packed.pak", build::pak(outer));
  const auto lq1m1_size = fs::file_size(maps / "lq1m1.bsp");
  outer.clear();

  miptex_index packed;
  const std::string packed_log = read_sources(packed, {"packed.pak"});
  EXPECT_EQ(packed_log.find("File error: "), std::string::npos) << packed_log.substr(0, 4000);
  // The line after a member's "Found" line.
  auto after = [&](const std::string& found) {
    const auto at = packed_log.find(found);
    if (at == std::string::npos) return std::string("(not found)");
    const auto next = packed_log.find('\n', at) + 1;
    return packed_log.substr(next, packed_log.find('\n', next) + 1 - next);
  };
  EXPECT_EQ(after("Found BSP file maps/lq1m1.bsp (" + std::to_string(lq1m1_size) + " bytes) at "),
            "Opening BSP file with 132 miptextures.\n");
  EXPECT_EQ(after("Found gfx/palette.lmp (768 bytes) at "), "Found 1 new palette.\n");
  EXPECT_EQ(after("Found rare nested PAK file id1/maps.pak ("), "Opening PAK file with 124 files.\n");
  ASSERT_EQ(packed.files().count(), 1);

  std::vector<miptex_id> loose_ids, packed_ids;
  for (const auto& e : loose.entries()) loose_ids.push_back(e.first);
  for (const auto& e : packed.entries()) packed_ids.push_back(e.first);
  EXPECT_EQ(loose_ids, packed_ids) << "the same identities, loose and packed";

  // Every location holds a valid record of its identity; read in the same
  // order, loose and packed name the same record.
  rereader from_loose(loose), from_packed(packed);
  int checked = 0;
  for (const miptex_id& id : loose_ids) {
    SCOPED_TRACE(::testing::Message() << id);
    try {
      const miptex a = from_loose.at(id);
      ASSERT_TRUE(a.is_valid());
      EXPECT_EQ(static_cast<miptex_id>(a), id);
      if (!packed.has(id)) continue;
      const miptex b = from_packed.at(id);
      ASSERT_TRUE(b.is_valid());
      EXPECT_TRUE(b.same_as(a));
      ++checked;
    } catch (const failure& thrown) {
      const char* message = thrown.what();
      ADD_FAILURE() << message;
    }
  }
  EXPECT_EQ(checked, static_cast<int>(loose_ids.size()));
  EXPECT_EQ(loose.entries().at(miptex_id::palette_id).offset, 0);
}

// The program itself over the loose corpus prints what the index prints.
TEST(CorpusCatalogue, ListCommandOverTheLooseCorpus) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  std::vector<std::string> args = {"-list"}, names;
  for (const auto& s : corpus_sources()) names.push_back(s.first.string());
  args.insert(args.end(), names.begin(), names.end());
  miptex_index index;
  std::string expected = support::banner + read_sources(index, names);
  std::ostringstream listing;
  write_text(numbered_view(index), listing);
  expected += listing.str();

  const auto r = support::run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == expected) << "the program's listing differs from the index's";
  EXPECT_NE(r.out.find("\nFound " + std::to_string(index.entries().size()) + " miptextures in all:\n\n"),
            std::string::npos);
}

}  // namespace
