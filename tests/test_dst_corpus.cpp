// -dst and -bsp over the real levels, version 29, BSP2 and with BSPX lumps:
// every level comes back byte for byte, a DST without its layout record
// still gives the same level (BSPX lumps included), and a texture changed in
// its WAD after stripping fails exactly the levels that use it.
#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>

#include "dst_support.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;

// The levels of the corpus, sorted by name: its 123 version-29 levels and
// lq1m1.bsp (BSP2), then the levels with BSPX blocks beside it, when there.
std::vector<fs::path> level_paths() {
  std::vector<fs::path> paths;
  // Iterating a missing folder throws, so callers run REQUIRE_CORPUS first; the BSPX folder below
  // is optional and is tested with is_directory before it is read.
  for (const auto& e : fs::directory_iterator(support::corpus() / "maps"))
    if (e.path().extension() == ".bsp") paths.push_back(e.path());
  if (fs::is_directory(support::bspx_corpus()))
    for (const auto& e : fs::directory_iterator(support::bspx_corpus()))
      if (e.path().extension() == ".bsp") paths.push_back(e.path());
  // Directory iteration has no specified order. Comparing file names without their folders merges
  // the two folders into one stable list, whose positions the tests use to pair a level with its
  // DST and its restored file.
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return paths;
}

std::vector<std::string> wad_paths() {
  std::vector<std::string> wads;
  for (const auto& e : fs::directory_iterator(support::corpus() / "wads")) wads.push_back(e.path().string());
  // Sorting makes wads[0] the same WAD on each run, and the test that changes a texture takes its
  // WAD from there.
  std::sort(wads.begin(), wads.end());
  return wads;
}

std::vector<std::string> with_extension(const std::string& folder, const std::vector<fs::path>& paths,
                                        const std::string& extension) {
  // Only names are built here and no file needs to exist yet. The order is kept, so entry k still
  // belongs to paths[k]: "x/maps/a.bsp" with folder "first" and extension ".dst" gives
  // "first/a.dst".
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(folder + "/" + p.filename().replace_extension(extension).string());
  return out;
}

std::vector<std::string> command(const std::string& option, const std::string& index,
                                 const std::vector<std::string>& files) {
  // The index comes straight after the option in both directions: -idx writes it, while -dst and
  // -bsp read it.
  std::vector<std::string> args = {option, index};
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

// Runs a conversion that must succeed for every file; its log.
std::string convert_all(const std::string& option, const std::string& index, const std::vector<std::string>& files) {
  const auto r = support::run(command(option, index, files));
  // Only the last 4000 characters of a long log are shown. The size test keeps the unsigned
  // subtraction from wrapping: 9000 characters start at 5000, 1000 characters start at 0.
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  EXPECT_EQ(r.out.find("There were errors converting:"), std::string::npos);
  EXPECT_EQ(r.out.find("No layout record"), std::string::npos) << "every level gets its record";
  return r.out;
}

void move_all(const std::vector<std::string>& from, const std::string& folder) {
  fs::create_directories(folder);
  // Only the file name is kept, so inputs from several folders would collide if they shared one. A
  // missing source throws, which ends the test at the first output that was not written.
  for (const auto& f : from) fs::rename(f, fs::path(folder) / fs::path(f).filename());
}

long long total_size(const std::vector<std::string>& files) {
  long long sum = 0;
  for (const auto& f : files) sum += static_cast<long long>(fs::file_size(f));
  return sum;
}

long long layout_bytes(const std::vector<std::string>& dsts) {
  long long sum = 0;
  for (const auto& f : dsts) {
    const auto dir = levels::bspx_directory(levels::whole_file(f), 8);
    // The record counts only when it is the last BSPX entry; a DST without one adds nothing. The
    // sum covers the size given in the entry, not the directory entry itself. The 8 is where the
    // level's header starts in a DST.
    if (!dir.empty() && dir.back().name == levels::layout_name) sum += dir.back().size;
  }
  return sum;
}

// Copies the levels into maps/, indexes `index_sources` into index.idx,
// strips and restores them: every level must come back byte for byte.
// Then the DSTs without their records restore to the same levels with
// aligned lumps.  Returns the DST files (in first/).
std::vector<std::string> full_cycle(const std::vector<fs::path>& paths, const std::vector<std::string>& index_sources) {
  fs::create_directories("maps");
  // The copies must exist before the index is made, because index_sources may name these very
  // files in maps/. The paths are relative, so the caller needs a scratch folder in place.
  for (const auto& p : paths) fs::copy_file(p, fs::path("maps") / p.filename());
  const auto idx = support::run(command("-idx", "index.idx", index_sources));
  EXPECT_EQ(idx.status, 0) << idx.out;

  const auto originals = with_extension("maps", paths, ".bsp");
  convert_all("-dst", "index.idx", originals);
  // The DSTs are written beside their sources. Moving them to first/ makes -bsp write its levels
  // there too, so the originals in maps/ survive for the comparison.
  move_all(with_extension("maps", paths, ".dst"), "first");
  const auto dsts = with_extension("first", paths, ".dst");
  for (std::size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k].filename());
    const bytes original = levels::whole_file(originals[k]), dst = levels::whole_file(dsts[k]);
    // The checks below read at fixed offsets, so a shorter file is reported and skipped, and the
    // remaining levels are still checked.
    if (dst.size() < 132) {
      ADD_FAILURE() << "DST cut short";
      continue;
    }
    EXPECT_EQ(build::get32(dst, 8), build::get32(original, 0)) << "the version at offset 8";
    EXPECT_EQ(levels::packed_problem(dst, 8), "");
    // The layout record is itself a BSPX lump, so it is taken out before the lists are compared.
    // EXPECT_TRUE around == keeps a failure from printing whole lumps.
    EXPECT_TRUE(levels::bspx_lumps(levels::without_layout(dst, original), 8) == levels::bspx_lumps(original));
  }
  convert_all("-bsp", "index.idx", dsts);
  const auto restored = with_extension("first", paths, ".bsp");
  std::size_t identical = 0;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // The files are compared outside the macro so that a mismatch prints the level's name instead
    // of megabytes of bytes.
    const bool same = levels::whole_file(restored[k]) == levels::whole_file(originals[k]);
    EXPECT_TRUE(same) << paths[k].filename() << " is not byte for byte its original";
    identical += same ? 1 : 0;
  }
  EXPECT_EQ(identical, paths.size());

  // A DST as a reader that knows nothing of layout records sees it.
  fs::create_directories("plain");
  // The copies go to a folder of their own, because the levels restored from them would otherwise
  // overwrite those in first/.
  for (std::size_t k = 0; k < paths.size(); ++k)
    support::write_file(fs::path("plain") / fs::path(dsts[k]).filename(),
                        levels::without_layout(levels::whole_file(dsts[k]), levels::whole_file(originals[k])));
  const auto plain = with_extension("plain", paths, ".dst");
  convert_all("-bsp", "index.idx", plain);
  const auto normalised = with_extension("plain", paths, ".bsp");
  for (std::size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k].filename());
    const bytes level = levels::whole_file(normalised[k]);
    // Without the record the original placement of the lumps is not known, so byte equality cannot
    // be asked for here. The contents are compared instead, and each difference becomes a failure
    // of its own.
    for (const auto& p : levels::level_differences(levels::whole_file(originals[k]), level)) ADD_FAILURE() << p;
    EXPECT_EQ(levels::aligned_problem(level), "");
  }
  return dsts;
}

TEST(DstCorpus, EveryLevelComesBackByteForByteWithAnIndexOfTheTextureWads) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const auto paths = level_paths();
  // The minimum is the 123 version-29 levels and lq1m1.bsp; levels from the optional BSPX folder
  // may add to it.
  ASSERT_GE(paths.size(), 124u);
  const auto dsts = full_cycle(paths, wad_paths());

  // The sizes the README quotes, over the 123 version-29 levels.
  std::vector<std::string> v29_dsts, v29_bsps;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // paths still holds the corpus locations, so the parent folder tells the two sources apart.
    // dsts runs parallel to paths, which is why k indexes both.
    if (paths[k].parent_path().filename() != "maps" || paths[k].filename() == "lq1m1.bsp") continue;
    v29_dsts.push_back(dsts[k]);
    v29_bsps.push_back(paths[k].string());
  }
  ASSERT_EQ(v29_dsts.size(), 123u);
  const long long dst = total_size(v29_dsts), bsp = total_size(v29_bsps), layout = layout_bytes(v29_dsts);
  // The last percentage is taken against the DSTs without their records: 1010 bytes with 10 of
  // layout is 10 / 1000, or 1.00 %.
  std::cout << "DST files of the 123 version-29 levels, index of the 16 WADs: " << dst << " bytes against " << bsp
            << " bytes of BSP files (" << std::fixed << std::setprecision(1) << 100.0 * dst / bsp
            << " %); layout records " << layout << " bytes (" << std::setprecision(2) << 100.0 * layout / (dst - layout)
            << " % of the DSTs without them)\n";
  ::testing::Test::RecordProperty("dst_bytes", std::to_string(dst));
  ::testing::Test::RecordProperty("layout_bytes", std::to_string(layout));
  EXPECT_LT(dst, bsp);
  // Multiplying avoids an integer division that would round down: with dst 1010, a layout of 10
  // passes (1000 <= 1000) and 11 fails (1100 > 999).
  EXPECT_LE(layout * 100, dst - layout) << "layout records add at most 1%";
}

TEST(DstCorpus, EveryLevelComesBackByteForByteWithAnIndexOfTheLevelsThemselves) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const auto paths = level_paths();
  // The index sources are the copies in maps/, which do not exist yet at this point; full_cycle
  // makes them before it runs -idx.
  full_cycle(paths, with_extension("maps", paths, ".bsp"));
}

// Levels of the last decade: BSP2, and BSPX lumps of every kind the map
// tools write (one block ends in a lump followed by 3 zero bytes).
TEST(DstCorpus, ModernLevelsAreListedAndHoldTheirBspxLumps) {
  REQUIRE_CORPUS();
  REQUIRE_BSPX_CORPUS();
  std::vector<fs::path> modern;
  for (const auto& p : level_paths())
    if (p.parent_path() == support::bspx_corpus() || p.filename() == "lq1m1.bsp") modern.push_back(p);
  ASSERT_EQ(modern.size(), 6u);
  int with_bspx = 0;
  // This guards full_cycle's comparison of BSPX lumps, which would also pass if the reader found
  // none on either side.
  for (const auto& l : modern) with_bspx += levels::bspx_lumps(levels::whole_file(l)).empty() ? 0 : 1;
  EXPECT_EQ(with_bspx, 5) << "the check of the lumps carried sees them";
  for (const auto& l : modern) {
    SCOPED_TRACE(l.string());
    const auto r = support::run({"-list", l.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // Each level is listed in a run of its own, so its textures must be reported under file #1.
    EXPECT_NE(r.out.find("in file #1\n"), std::string::npos) << "textures listed";
  }
}

// Where the first pixel of texture `name` lies in a WAD2 file, or 0.
std::size_t first_pixel(const bytes& wad, const std::string& name) {
  const auto count = build::get32(wad, 4);
  const auto directory = static_cast<std::size_t>(build::get32(wad, 8));
  for (std::int32_t k = 0; k < count; ++k) {
    // Directory entries are 32 bytes, with the record's offset at 0 and the name at 16. With the
    // directory at 1000, entry 2 starts at 1064 and its name at 1080.
    const std::size_t e = directory + 32 * static_cast<std::size_t>(k);
    std::string n;
    // A name of 16 characters has no closing zero, so the length limits the loop as well. The
    // comparison after it is case-sensitive.
    for (std::size_t i = 0; i < 16 && wad[e + 16 + i] != 0; ++i) n += static_cast<char>(wad[e + 16 + i]);
    if (n != name) continue;
    const auto record = static_cast<std::size_t>(build::get32(wad, e));
    // The offset stored at byte 24 of a record counts from the record's own start: a record at 12
    // holding 40 puts its first pixel at 52.
    return record + static_cast<std::size_t>(build::get32(wad, record + 24));
  }
  return 0;
}

TEST(DstCorpus, ATextureChangedInItsWadFailsExactlyTheLevelsThatUseIt) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  fs::create_directories("wads");
  std::vector<std::string> wads;
  for (const auto& w : wad_paths()) {
    wads.push_back("wads/" + fs::path(w).filename().string());
    // The index is built from these copies, so one of them can be changed later without touching
    // the corpus.
    fs::copy_file(w, wads.back());
  }
  std::vector<fs::path> paths;
  for (const auto& p : level_paths())
    if (p.parent_path().filename() == "maps") paths.push_back(p);
  fs::create_directories("maps");
  for (const auto& p : paths) fs::copy_file(p, fs::path("maps") / p.filename());
  ASSERT_EQ(support::run(command("-idx", "index.idx", wads)).status, 0);
  const auto originals = with_extension("maps", paths, ".bsp");

  // Which levels each texture was removed from, from the log.
  std::map<std::string, std::set<std::size_t>> users;
  for (std::size_t k = 0; k < originals.size(); ++k) {
    // One level is stripped per run, so each "Removing" line in the log belongs to level k.
    const std::string log = convert_all("-dst", "index.idx", {originals[k]});
    for (std::size_t at = log.find("Removing \""); at != std::string::npos; at = log.find("Removing \"", at + 1)) {
      const auto end = log.find('\n', at);
      // Skipping 9 characters leaves the opening quote in place, so the key is the text "wall"
      // (16x16) with its quotes. Textures of one name but different sizes stay apart, and the set
      // absorbs repeats within a level.
      users[log.substr(at + 9, end - at - 9)].insert(k);
    }
  }
  // A texture some levels use and most do not, from the first WAD.
  const bytes first = levels::whole_file(wads[0]);
  std::string chosen, chosen_name;
  for (const auto& [printed, who] : users) {
    const std::string name = printed.substr(1, printed.find('"', 1) - 1);
    // The bounds leave both failing and succeeding levels to check: with 124 levels, from 2 to 61
    // users. A first_pixel of 0 means the texture is not in this WAD.
    if (who.size() >= 2 && who.size() < paths.size() / 2 && first_pixel(first, name) != 0) {
      chosen = printed;
      chosen_name = name;
      break;
    }
  }
  ASSERT_FALSE(chosen.empty()) << "no texture of " << wads[0] << " is used by a few levels";
  bytes changed = first;
  // Flipping one bit is certain to change the pixel, while the file's size and offsets stay as the
  // index recorded them.
  changed[first_pixel(first, chosen_name)] ^= 1;
  fs::remove(wads[0]);
  support::write_file(wads[0], changed);

  // These DSTs were made before the WAD changed. back/ holds no levels yet, so a .bsp found there
  // later was written by the run below.
  move_all(with_extension("maps", paths, ".dst"), "back");
  const auto dsts = with_extension("back", paths, ".dst");
  const auto r = support::run(command("-bsp", "index.idx", dsts));
  EXPECT_EQ(r.status, 1);
  const auto restored = with_extension("back", paths, ".bsp");
  std::string failed_list;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k].filename());
    if (users[chosen].count(k) != 0) {
      failed_list += "  " + dsts[k] + "\n";
      // A missing file and an empty one both pass; what must not appear is a level with contents.
      EXPECT_EQ(fs::exists(restored[k]) ? fs::file_size(restored[k]) : 0u, 0u) << "nothing written for it";
    } else {
      EXPECT_TRUE(levels::whole_file(restored[k]) == levels::whole_file(originals[k]));
    }
  }
  EXPECT_NE(r.out.find("File error: Miptexture " + chosen + " in the index has other pixels than the one removed.\n"),
            std::string::npos)
      << chosen;
  // The failed files must be listed in the order of the arguments, with no other file among them,
  // so the list is built in that order and matched at the end.
  EXPECT_TRUE(support::before_totals(r.out).ends_with("There were errors converting:\n" + failed_list))
      << r.out.substr(r.out.size() - 2000);
}

// The number after "Removed " in the totals of a -dst run.
long long removed_count(const std::string& out) {
  const auto at = out.rfind("\nRemoved ");
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + 9));
}

// The corpus's levels in maps/, stripped against an index of `index_sources`
// (the levels among them), deleted, and restored with each of
// `restore_indexes`.  Returns how many textures were removed.
long long own_collection_cycle(const std::vector<std::string>& index_sources,
                               const std::vector<std::string>& restore_indexes) {
  std::vector<fs::path> paths;
  for (const auto& p : level_paths())
    if (p.parent_path().filename() == "maps") paths.push_back(p);
  fs::create_directories("maps");
  for (const auto& p : paths) fs::copy_file(p, fs::path("maps") / p.filename());
  const auto idx = support::run(command("-idx", "all.idx", index_sources));
  EXPECT_EQ(idx.status, 0) << idx.out;
  const auto bsps = with_extension("maps", paths, ".bsp"), dsts = with_extension("maps", paths, ".dst");
  const long long removed = removed_count(convert_all("-dst", "all.idx", bsps));
  move_all(bsps, "orig");
  const auto originals = with_extension("orig", paths, ".bsp");
  for (const std::string& index : restore_indexes) {
    SCOPED_TRACE(index);
    const auto checked = support::run(command("-check", index, dsts));
    EXPECT_EQ(checked.status, 0) << checked.out.substr(0, 4000);
    EXPECT_NE(checked.out.find("each would restore byte for byte; nothing was written.\n"), std::string::npos);
    convert_all("-bsp", index, dsts);
    std::size_t identical = 0;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const bool same = levels::whole_file(bsps[k]) == levels::whole_file(originals[k]);
      EXPECT_TRUE(same) << bsps[k] << " is not byte for byte its original";
      identical += same ? 1 : 0;
      fs::remove(bsps[k]);
    }
    EXPECT_EQ(identical, paths.size());
  }
  return removed;
}

TEST(DstCorpus, LevelsStrippedAgainstThemselvesComeBackOnceDeleted) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const long long removed = own_collection_cycle({"maps/"}, {"all.idx", "maps/"});
  std::cout << "Levels stripped against an index of themselves: " << removed << " of 3696 textures removed\n";
  EXPECT_GE(removed, 1900);

  // One holder's DST deleted: the levels that gave textures up to it would
  // not come back, and the check says which texture and file, writing nothing.
  fs::rename("maps/e1m1.dst", "e1m1.dst");
  std::vector<std::string> dsts;
  for (const auto& e : fs::directory_iterator("maps")) dsts.push_back(e.path().string());
  std::sort(dsts.begin(), dsts.end());
  const auto checked = support::run(command("-check", "all.idx", dsts));
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("File error: Miptexture was not found in index or didn't read: "), std::string::npos);
  EXPECT_NE(checked.out.find(", indexed in " + here.full("maps") + "/e1m1.bsp: Could not open "), std::string::npos)
      << checked.out.substr(0, 4000);
  for (const auto& e : fs::directory_iterator("maps")) EXPECT_EQ(e.path().extension(), ".dst") << e.path();
}

TEST(DstCorpus, LevelsStrippedAgainstThemselvesAndTheWadsComeBackOnceDeleted) {
  REQUIRE_CORPUS();
  support::scratch_folder here;
  const long long removed = own_collection_cycle({(support::corpus() / "wads").string() + "/", "maps/"}, {"all.idx"});
  std::cout << "Levels stripped against an index of the WADs and themselves: " << removed << " of 3696 removed\n";
  EXPECT_GE(removed, 2848) << "at least as many as with the WADs alone";
}

}  // namespace
