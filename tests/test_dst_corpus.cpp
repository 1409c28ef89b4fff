// -dst and -bsp over the real levels: every restored level is the same level
// as its original, BSPX lumps included, and a second cycle gives the first
// restored file again.
#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>

#include "dst_support.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;

// The version-29 levels of the corpus (lq1m1.bsp is BSP2), sorted by name.
std::vector<fs::path> levels29() {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(support::corpus() / "maps"))
    if (e.path().extension() == ".bsp" && e.path().filename() != "lq1m1.bsp") found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

// The levels with BSPX lumps, and the BSP2 level of the corpus.
std::vector<fs::path> modern_levels() {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(support::bspx_corpus()))
    if (e.path().extension() == ".bsp") found.push_back(e.path());
  std::sort(found.begin(), found.end());
  found.push_back(support::corpus() / "maps" / "lq1m1.bsp");
  return found;
}

std::vector<std::string> wads() {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(support::corpus() / "wads")) found.push_back(e.path().string());
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> file_names(const std::vector<fs::path>& level_files) {
  std::vector<std::string> names;
  for (const auto& l : level_files) names.push_back(l.filename());
  return names;
}

std::vector<std::string> in_folder(const std::string& folder, const std::vector<std::string>& names,
                                   const std::string& extension) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(folder + "/" + fs::path(n).replace_extension(extension).string());
  return out;
}

std::vector<std::string> command(const std::string& option, const std::string& index,
                                 const std::vector<std::string>& files) {
  std::vector<std::string> args = {option, index};
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

// Runs a conversion that must succeed for every file.
void convert_all(const std::string& option, const std::string& index, const std::vector<std::string>& files) {
  const auto r = support::run(command(option, index, files));
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  EXPECT_EQ(r.out.find("There were errors converting:"), std::string::npos);
}

void move_all(const std::vector<std::string>& from, const std::string& folder) {
  fs::create_directories(folder);
  for (const auto& f : from) fs::rename(f, fs::path(folder) / fs::path(f).filename());
}

long long total_size(const std::vector<std::string>& files) {
  long long sum = 0;
  for (const auto& f : files) sum += static_cast<long long>(fs::file_size(f));
  return sum;
}

// Copies the levels into maps/, indexes `index_sources` into index.idx, and
// runs strip, restore, strip, restore; checks every level after each cycle,
// and that each DST keeps its level's version and BSPX lumps.  Returns the
// total sizes of the first DST files and of their levels.
std::pair<long long, long long> full_cycle(const std::vector<fs::path>& level_files,
                                           const std::function<std::vector<std::string>()>& index_sources) {
  fs::create_directories("maps");
  std::vector<std::string> names;
  for (const auto& l : level_files) {
    names.push_back(l.filename());
    fs::copy_file(l, fs::path("maps") / l.filename());
  }
  const auto idx = support::run(command("-idx", "index.idx", index_sources()));
  EXPECT_EQ(idx.status, 0) << idx.out;

  const auto originals = in_folder("maps", names, ".bsp");
  convert_all("-dst", "index.idx", originals);
  move_all(in_folder("maps", names, ".dst"), "first");
  const auto first_dst = in_folder("first", names, ".dst");
  const std::pair<long long, long long> sizes = {total_size(first_dst), total_size(originals)};
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const bytes original = levels::whole_file(originals[k]), dst = levels::whole_file(first_dst[k]);
    if (dst.size() < 12) {
      ADD_FAILURE() << "DST cut short";
      continue;
    }
    EXPECT_EQ(build::get32(dst, 8), build::get32(original, 0)) << "the version at offset 8";
    EXPECT_EQ(levels::packed_problem(dst, 8), "");
    EXPECT_TRUE(levels::bspx_lumps(dst, 8) == levels::bspx_lumps(original));
  }
  convert_all("-bsp", "index.idx", first_dst);
  const auto first = in_folder("first", names, ".bsp");
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const bytes restored = levels::whole_file(first[k]);
    for (const auto& p : levels::level_differences(levels::whole_file(originals[k]), restored)) ADD_FAILURE() << p;
    EXPECT_EQ(levels::packed_problem(restored, 0), "");
  }

  // Restored levels stripped and restored again come back byte for byte.
  fs::create_directories("second");
  for (const auto& f : first) fs::copy_file(f, fs::path("second") / fs::path(f).filename());
  convert_all("-dst", "index.idx", in_folder("second", names, ".bsp"));
  move_all(in_folder("second", names, ".dst"), "third");
  convert_all("-bsp", "index.idx", in_folder("third", names, ".dst"));
  const auto third = in_folder("third", names, ".bsp");
  for (std::size_t k = 0; k < names.size(); ++k)
    EXPECT_TRUE(levels::whole_file(third[k]) == levels::whole_file(first[k])) << names[k];
  return sizes;
}

TEST(DstCorpus, EveryLevelComesBackWithAnIndexOfTheTextureWads) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const auto sources = levels29();
  ASSERT_EQ(sources.size(), 123u);
  const auto [dst, bsp] = full_cycle(sources, wads);
  // The saving the README quotes.
  std::cout << "DST files of the " << sources.size() << " levels, index of the 16 WADs: " << dst << " bytes against "
            << bsp << " bytes of BSP files (" << std::fixed << std::setprecision(1) << 100.0 * dst / bsp
            << " %)\n";
  ::testing::Test::RecordProperty("dst_bytes", std::to_string(dst));
  ::testing::Test::RecordProperty("bsp_bytes", std::to_string(bsp));
  EXPECT_LT(dst, bsp);
}

TEST(DstCorpus, EveryLevelComesBackWithAnIndexOfTheLevelsThemselves) {
  // Many names and sizes come in several images across these levels, so
  // much is kept here that an index by identity alone would replace.
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const auto sources = levels29();
  full_cycle(sources, [&] { return in_folder("maps", file_names(sources), ".bsp"); });
}

// Levels of the last decade: BSP2, and BSPX lumps of every kind the map
// tools write (one block ends in a lump followed by 3 zero bytes).
TEST(DstCorpus, ModernLevelsComeBackWithTheirBspxLumps) {
  REQUIRE_CORPUS();
  REQUIRE_BSPX_CORPUS();
  const auto sources = modern_levels();
  ASSERT_EQ(sources.size(), 6u);
  int with_bspx = 0;
  for (const auto& l : sources) with_bspx += levels::bspx_lumps(levels::whole_file(l)).empty() ? 0 : 1;
  EXPECT_EQ(with_bspx, 5) << "the check of the lumps carried sees them";
  for (const auto& l : sources) {
    SCOPED_TRACE(l.string());
    const auto r = support::run({"-list", l.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("in file #1\n"), std::string::npos) << "textures listed";
  }
  {
    support::scratch_folder here;
    full_cycle(sources, wads);
  }
  support::scratch_folder here;
  full_cycle(sources, [&] { return in_folder("maps", file_names(sources), ".bsp"); });
}

}  // namespace
