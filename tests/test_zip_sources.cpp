// ZIP and PK3 archives as sources: every kind of archive lists what its
// members list loose, textures are located where fetching finds them again,
// and the commands that fetch (-wad2, -dst, -bsp) give what the loose files
// give.
#include <cstdlib>

#include "zip_support.hpp"

namespace {

using build::bytes;
using zipfix::entry;

struct archive_kind {
  std::string label;
  std::string name;  // of the archive
  bytes data;
  std::vector<std::string> loose;  // the loose files that hold the same textures
};

std::vector<build::zip_entry> levels_and_wad(int method) {
  return {entry("maps/a.bsp", zipfix::level_a(), method), entry("maps/b.bsp", zipfix::level_b(), method),
          entry("t.wad", zipfix::wad(), method)};
}

std::vector<build::zip_entry> with_descriptors(std::vector<build::zip_entry> entries) {
  for (auto& e : entries) e.descriptor = true;
  return entries;
}

std::vector<archive_kind> archive_kinds() {
  const std::vector<std::string> all = {"a.bsp", "b.bsp", "t.wad"};
  build::zip_options forced;
  forced.zip64 = true;
  build::zip_options commented;
  commented.comment = "Three files for the tests.";
  const bytes inner_pak = build::pak({{"maps/a.bsp", zipfix::level_a()}, {"gfx/palette.lmp", build::palette()}});
  return {
      {"stored", "x.zip", build::zip(levels_and_wad(0)), all},
      {"deflated", "x.zip", build::zip(levels_and_wad(8)), all},
      {"ZIP64, forced", "x.zip", build::zip(levels_and_wad(8), forced), all},
      {"ZIP64 stored, with data descriptors", "x.zip", build::zip(with_descriptors(levels_and_wad(0)), forced), all},
      {"data descriptors", "x.zip", build::zip(with_descriptors(levels_and_wad(8))), all},
      {"an archive comment", "x.zip", build::zip(levels_and_wad(8), commented), all},
      {"PK3 with maps/ and textures/", "x.pk3", zipfix::pk3(), all},
      {"names in upper case", "X.PK3", build::zip({entry("MAPS/A.BSP", zipfix::level_a()), entry("T.WAD", zipfix::wad())}),
       {"a.bsp", "t.wad"}},
      {"empty archive", "x.zip", build::zip({}), {}},
      {"a palette member", "x.zip", build::zip({entry("gfx/palette.lmp", build::palette())}), {"palette.lmp"}},
      {"a PAK inside a ZIP", "x.zip", build::zip({entry("pak0.pak", inner_pak)}), {"a.bsp", "palette.lmp"}},
      {"a stored PAK inside a ZIP", "x.zip", build::zip({entry("pak0.pak", inner_pak, 0)}), {"a.bsp", "palette.lmp"}},
      {"a ZIP inside a PAK", "x.pak", build::pak({{"x.zip", build::zip(levels_and_wad(8))}}), all},
      {"a ZIP inside a ZIP", "x.zip",
       build::zip({entry("in.zip", build::zip({entry("maps/a.bsp", zipfix::level_a())})),
                   entry("maps/b.bsp", zipfix::level_b(), 0)}),
       {"a.bsp", "b.bsp"}},
      {"a deflated PK3 inside a stored ZIP inside a PAK", "x.pak",
       build::pak({{"x.zip", build::zip({entry("in.pk3", zipfix::pk3(), 0)})}}), all},
  };
}

TEST(ZipSources, EveryKindOfArchiveListsWhatItsMembersHoldLoose) {
  support::scratch_folder here;
  support::write_file("a.bsp", zipfix::level_a());
  support::write_file("b.bsp", zipfix::level_b());
  support::write_file("t.wad", zipfix::wad());
  support::write_file("palette.lmp", build::palette());
  for (const archive_kind& k : archive_kinds()) {
    SCOPED_TRACE(k.label);
    support::write_file(k.name, k.data);
    miptex_index index;
    const zipfix::read_result archived = zipfix::read_sources({k.name}, index);
    const zipfix::read_result loose = zipfix::read_sources(k.loose);
    EXPECT_FALSE(archived.failed) << archived.log;
    EXPECT_EQ(zipfix::identities(archived.entries), zipfix::identities(loose.entries)) << archived.log;
    // Each texture is found again where the catalogue says it lies.
    for (const auto& [id, at] : archived.entries) {
      miptex m;
      if (id == miptex_id::palette_id) continue;  // fetched as a palette by the readers only
      EXPECT_TRUE(index.get(id, m)) << id << " in " << archived.files[static_cast<std::size_t>(at.file)];
    }
    std::filesystem::remove(k.name);
  }
}

// A stored member is located in the file on disk, as a PAK member is; a
// deflated one is a file of its own, named by the archive's full name and
// its path, with the positions the member has loose.
TEST(ZipSources, StoredMembersLieInTheFileAndDeflatedOnesAreFilesOfTheirOwn) {
  support::scratch_folder here;
  support::write_file("a.bsp", zipfix::level_a());
  support::write_file("stored.zip", build::zip({entry("maps/a.bsp", zipfix::level_a(), 0)}));
  support::write_file("deflated.pk3", build::zip({entry("maps/a.bsp", zipfix::level_a())}));
  support::write_file("x.pak", build::pak({{"m/x.zip", build::zip({entry("maps/a.bsp", zipfix::level_a())})}}));
  const auto loose = zipfix::read_sources({"a.bsp"});
  const auto stored = zipfix::read_sources({"stored.zip"});
  const auto deflated = zipfix::read_sources({"deflated.pk3"});
  const auto nested = zipfix::read_sources({"x.pak"});
  EXPECT_EQ(stored.files, std::vector<std::string>{here.full("stored.zip")});
  EXPECT_EQ(deflated.files, std::vector<std::string>{here.full("deflated.pk3") + "//maps/a.bsp"});
  EXPECT_EQ(nested.files, std::vector<std::string>{here.full("x.pak") + "//m/x.zip//maps/a.bsp"});
  const long long data_at = 30 + std::string("maps/a.bsp").size();  // after the one local header
  for (const auto& [id, at] : loose.entries) {
    SCOPED_TRACE(id);
    EXPECT_EQ(stored.entries.at(id).offset, at.offset + data_at);
    EXPECT_EQ(deflated.entries.at(id).offset, at.offset);
    EXPECT_EQ(nested.entries.at(id).offset, at.offset);
  }
}

TEST(ZipSources, TheListingNamesEveryMemberItReads) {
  support::scratch_folder here;
  bytes text(10, 'x');
  support::write_file("x.pk3", build::zip({entry("maps/a.bsp", zipfix::level_a(), 0), entry("readme.txt", text),
                                           entry("textures/t.wad", zipfix::wad())}));
  const std::string level = std::to_string(zipfix::level_a().size()), wad = std::to_string(zipfix::wad().size());
  const std::string packed = std::to_string(build::raw_deflate(zipfix::wad()).size());
  const std::string wad_at = std::to_string(30 + 10 + zipfix::level_a().size() + 30 + 10 +
                                            build::raw_deflate(text).size() + 30 + 14);
  const auto r = support::run({"-list", "x.pk3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, support::banner + "Analyzing file " + here.full("x.pk3") +
                       " :\n"
                       "Opening ZIP file with 3 files.\n"
                       "Found BSP file maps/a.bsp (" + level + " bytes) at 40.\n"
                       "Opening BSP file with 3 miptextures.\n"
                       "Found 2 new miptextures.\n"
                       "Found WAD2 file textures/t.wad (" + wad + " bytes, deflated to " + packed + " at " + wad_at +
                       ").\n"
                       "Opening WAD2 file with 2 lumps.\n"
                       "Found 2 new miptextures.\n"
                       "\n"
                       "Indexed 2 files:\n"
                       "#1: " + here.full("x.pk3") + "\n"
                       "#2: " + here.full("x.pk3") + "//textures/t.wad\n"
                       "\n"
                       "Found 4 miptextures in all:\n\n"
                       "\"floor\" (32x16) at 392 in file #2\n"
                       "\"metal\" (16x16) at 12 in file #2\n"
                       "\"sky4\" (64x32) at 569 in file #1\n"
                       "\"wall\" (16x16) at 189 in file #1\n");
}

TEST(ZipSources, GatheringAnArchiveWritesTheWad2OfItsFilesLoose) {
  support::scratch_folder here;
  support::write_file("a.bsp", zipfix::level_a());
  support::write_file("b.bsp", zipfix::level_b());
  support::write_file("t.wad", zipfix::wad());
  support::write_file("x.zip", build::zip(levels_and_wad(8)));
  support::write_file("x.pk3", build::zip(levels_and_wad(0)));
  ASSERT_EQ(support::run({"-wad2", "loose.wad", "a.bsp", "b.bsp", "t.wad"}).status, 0);
  ASSERT_EQ(support::run({"-wad2", "deflated.wad", "x.zip"}).status, 0);
  ASSERT_EQ(support::run({"-wad2", "stored.wad", "x.pk3"}).status, 0);
  const bytes loose = support::read_file("loose.wad");
  EXPECT_EQ(support::read_file("deflated.wad"), loose);
  EXPECT_EQ(support::read_file("stored.wad"), loose);
}

// A level whose textures are those of the WAD2 of the fixtures.
bytes level_of_wad_textures() {
  build::bsp l;
  l.slots = {build::miptex_record("metal", 16, 16, 9), build::miptex_record("floor", 32, 16, 7),
             build::miptex_record("wall", 16, 16, 1)};
  return l.build();
}

TEST(ZipSources, AnIdxOfAnArchiveNamesItsMembersAndRestoresLevelsByteForByte) {
  support::scratch_folder here;
  support::write_file("t.zip", build::zip({entry("textures/t.wad", zipfix::wad())}));
  ASSERT_EQ(support::run({"-idx", "t.idx", "t.zip"}).status, 0);
  const bytes idx = support::read_file("t.idx");
  const std::string member = here.full("t.zip") + "//textures/t.wad";
  EXPECT_NE(std::string(idx.begin(), idx.end()).find(member + '\0'), std::string::npos);
  // Read back as a source, the IDX names the same member again.
  ASSERT_EQ(support::run({"-idx", "again.idx", "t.idx"}).status, 0);
  EXPECT_EQ(support::read_file("again.idx"), idx);
  // -wad2 fetches the textures of an IDX from the member it names.
  ASSERT_EQ(support::run({"-wad2", "from_idx.wad", "t.idx"}).status, 0);
  ASSERT_EQ(support::run({"-wad2", "from_zip.wad", "t.zip"}).status, 0);
  EXPECT_EQ(support::read_file("from_idx.wad"), support::read_file("from_zip.wad"));

  const bytes level = level_of_wad_textures();
  for (const std::string index : {"t.idx", "t.zip"}) {
    SCOPED_TRACE(index);
    support::write_file("l.bsp", level);
    const auto stripped = support::run({"-dst", index, "l.bsp"});
    EXPECT_NE(stripped.out.find("Removing \"metal\" (16x16)\nRemoving \"floor\" (32x16)\nKeeping \"wall\" (16x16)\n"),
              std::string::npos)
        << stripped.out;
    std::filesystem::remove("l.bsp");
    ASSERT_EQ(support::run({"-bsp", index, "l.dst"}).status, 0);
    EXPECT_EQ(support::read_file("l.bsp"), level);
    std::filesystem::remove("l.bsp");
    std::filesystem::remove("l.dst");
  }
}

// A member past the bound of what is inflated in memory goes into an unnamed
// temporary file, when it is catalogued and when it is fetched; where no
// temporary file can be made, the source says so.
TEST(ZipSources, AMemberOfMoreThan16MiBIsInflatedIntoATemporaryFile) {
  support::scratch_folder here;
  const bytes wad = build::wad2({build::texture_lump("huge", 4096, 4096, 1), build::texture_lump("small", 8, 8, 2)});
  ASSERT_GT(wad.size(), 16u << 20);
  support::write_file("big.wad", wad);
  support::write_file("big.zip", build::zip({entry("textures/big.wad", wad)}));
  ASSERT_EQ(support::run({"-wad2", "loose.wad", "big.wad"}).status, 0);
  ASSERT_EQ(support::run({"-wad2", "zipped.wad", "big.zip"}).status, 0);
  ASSERT_EQ(support::run({"-idx", "big.idx", "big.zip"}).status, 0);
  ASSERT_EQ(support::run({"-wad2", "fetched.wad", "big.idx"}).status, 0);
  const bytes loose = support::read_file("loose.wad");
  EXPECT_EQ(support::read_file("zipped.wad"), loose);
  EXPECT_EQ(support::read_file("fetched.wad"), loose);
  const auto refused = support::run({"-list", "big.zip"}, "TMPDIR=" + here.full("none") + " ");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("File error: Could not make a temporary file for an archive member: No such file or "
                             "directory.\n"),
            std::string::npos)
      << refused.out;
}

bool strace_works() { return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }

// Fetching many textures from one deflated member inflates it once: the
// archive is opened once to catalogue it and once more to fetch from it,
// however many levels and textures are converted.
TEST(ZipSources, AMemberIsInflatedOnceHoweverManyTexturesComeFromIt) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  support::scratch_folder here;
  support::write_file("t.zip", build::zip({entry("textures/t.wad", zipfix::wad())}));
  std::vector<std::string> args = {"-dst", "t.zip"};
  for (const std::string name : {"1.bsp", "2.bsp", "3.bsp"}) {
    support::write_file(name, level_of_wad_textures());
    args.push_back(name);
  }
  // Every thread followed: the workers fetch.
  const auto r = support::run(args, "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -e trace=openat -o trace.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string trace = support::read_text("trace.txt");
  std::size_t opens = 0;
  for (std::size_t at = trace.find("t.zip\""); at != std::string::npos; at = trace.find("t.zip\"", at + 1)) ++opens;
  EXPECT_EQ(opens, 2u) << trace;
}

}  // namespace
