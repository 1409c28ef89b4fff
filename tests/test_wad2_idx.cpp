// -wad2 and -idx: the WAD2 files and IDX files written, byte for byte, and
// IDX files read back as sources, hostile ones included.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "child_run.hpp"
#include "index/miptex_index.hpp"
#include "index/readers.hpp"
#include "index/wad2_writer.hpp"
#include "support.hpp"
#include "texcairn/indexer.hpp"
#include "wad2_idx_support.hpp"
#include "utility/messages.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;
using support::banner;
using support::analyzing;
using support::read_file;
using support::run;
using support::write_file;
using wad2idx::idx_entry;
using wad2idx::written_palette;
using wad2idx::written_texture;

// Returns the level unbuilt, so a test can still change a field such as version before calling
// build(), or keep the object to work out slot offsets from it later.
build::bsp level_with(std::vector<bytes> slots) {
  build::bsp level;
  level.slots = std::move(slots);
  return level;
}

// ---- WAD2 files ----------------------------------------------------------

TEST(Wad2Output, SourcesWithoutMiptexturesGiveAnEmptyWad2) {
  // Three ways for a source to give nothing: a level whose version is set to 30 and so is refused
  // at its header, a valid level without textures, and a file that does not exist.
  support::scratch_folder here;
  build::bsp old = level_with({build::miptex_record("wall", 16, 16)});
  old.version = 30;
  write_file("old.bsp", old.build());
  write_file("bare.bsp", level_with({}).build());
  // The run goes on after each bad source. Of the three, old.bsp is counted as not identified,
  // while bare.bsp is a valid level with nothing in it and missing.bsp has its own file error.
  const auto r = run({"-wad2", "out.wad", "old.bsp", "bare.bsp", "missing.bsp"});
  EXPECT_EQ(r.out, banner + "Making WAD2: out.wad\n" + analyzing(here, "old.bsp") +
                       "Bad BSP file header (possibly not version 29).\n\n" + analyzing(here, "bare.bsp") +
                       "Opening BSP file with 0 miptextures.\nFound 0 new miptextures.\n\n"
                       "File error: Could not open missing.bsp: No such file or directory.\n\n" +
                       support::not_identified(1) + "Wrote 0 lumps to out.wad (12 bytes).\nDone.\n");
  // "WAD2", no lumps, the directory at 12: a WAD2 every reader takes.
  EXPECT_EQ(read_file("out.wad"), (bytes{'W', 'A', 'D', '2', 0, 0, 0, 0, 12, 0, 0, 0}));
  // Reading the file back shows that the empty WAD2 is accepted as a source too, not merely
  // written with the expected twelve bytes.
  const auto listed = run({"-list", "out.wad"});
  EXPECT_NE(listed.out.find("Opening WAD2 file with 0 lumps.\nFound 0 new miptextures.\n"), std::string::npos)
      << listed.out;
}

TEST(Wad2Output, OneTextureIsHeaderLumpAndDirectory) {
  support::scratch_folder here;
  // A 64x64 texture has levels of 4096, 1024, 256 and 64 bytes, 5440 together, and a 40-byte
  // record header makes 5480. With 12 bytes of file header before it and one 32-byte directory
  // entry after it, the file is 5,524 bytes.
  write_file("a.bsp", level_with({build::miptex_record("wall", 64, 64, 7)}).build());
  const auto r = run({"-wad2", "out.wad", "a.bsp"});
  EXPECT_EQ(r.out, banner + "Making WAD2: out.wad\n" + analyzing(here, "a.bsp") +
                       "Opening BSP file with 1 miptexture.\nFound 1 new miptexture.\n\n"
                       "Wrote 1 lump to out.wad (5,524 bytes).\nDone.\n");
  EXPECT_EQ(r.status, 0);
  const bytes wad = read_file("out.wad");
  ASSERT_EQ(wad.size(), 5524u);
  EXPECT_EQ(bytes(wad.begin(), wad.begin() + 4), (bytes{'W', 'A', 'D', '2'}));
  EXPECT_EQ(build::get32(wad, 4), 1);
  // The directory follows the last lump: 12 + 5480 = 5492. The fields checked below are at that
  // offset plus 0, 4, 8 and 12.
  EXPECT_EQ(build::get32(wad, 8), 5492);
  EXPECT_EQ(build::get32(wad, 5492), 12);        // lump offset
  EXPECT_EQ(build::get32(wad, 5496), 5480);      // size on disk
  EXPECT_EQ(build::get32(wad, 5500), 5480);      // size
  EXPECT_EQ(build::get32(wad, 5504), 68);        // type 68, no compression, no padding
  // Comparing the whole file also covers what the single fields leave out, namely the pixels and
  // the name in the directory entry. The single checks come first so that a failure points at a
  // field.
  EXPECT_EQ(wad, build::wad2({written_texture("wall", 64, 64, 7)}));
}

TEST(Wad2Output, PaletteFirstThenATexture) {
  support::scratch_folder here;
  write_file("palette.lmp", build::palette(9));
  // 8x8 has levels of 64, 16, 4 and 1 bytes: the written record pads the
  // last three to 16 each.
  write_file("a.bsp", level_with({build::miptex_record("tiny", 8, 8, 2)}).build());
  const auto r = run({"-wad2", "out.wad", "palette.lmp", "a.bsp"});
  EXPECT_EQ(r.status, 0) << r.out;
  const bytes wad = read_file("out.wad");
  // 12 bytes of header, 768 of palette and 152 of texture put the directory at 932, and its two
  // entries of 32 bytes end the file at 996. The 152 are a 40-byte record header, 64 bytes of
  // pixels and three levels padded to 16.
  ASSERT_EQ(wad.size(), 996u);
  EXPECT_EQ(build::get32(wad, 4), 2);
  EXPECT_EQ(build::get32(wad, 8), 932);
  EXPECT_EQ(build::get32(wad, 932), 12);
  EXPECT_EQ(build::get32(wad, 936), 768);
  // The type byte is at offset 12 of a directory entry: 932 + 12 = 944 for the palette, type 64,
  // and 964 + 12 = 976 for the texture, type 68.
  EXPECT_EQ(wad[944], 64);
  EXPECT_EQ(build::get32(wad, 964), 780);
  EXPECT_EQ(build::get32(wad, 968), 152);
  EXPECT_EQ(wad[976], 68);
  EXPECT_EQ(wad, build::wad2({written_palette(9), written_texture("tiny", 8, 8, 2)}));
}

TEST(Wad2Output, EachIdentityIsWrittenOnceAsFirstFound) {
  support::scratch_folder here;
  // The same identity again in the same level and in a later WAD2, with
  // other pixels each time; a same name with another size is another texture.
  write_file("a.bsp", level_with({build::miptex_record("wall", 16, 16, 1), build::miptex_record("wall", 16, 16, 2),
                                  build::miptex_record("floor", 8, 8, 3)})
                          .build());
  // Of these three lumps only the 16x8 "wall" is new. The 8x8 "floor" and the 16x16 "wall" were
  // found in a.bsp already, and their seeds 4 and 6 give other pixels, so a later copy replacing
  // the first would show in the output.
  write_file("b.wad", build::wad2({build::texture_lump("floor", 8, 8, 4), build::texture_lump("wall", 16, 8, 5),
                                   build::texture_lump("wall", 16, 16, 6)}));
  // Naming a.bsp a second time tests the check on whole files, which is apart from the check on
  // texture identities: the file is reported as visited and not read again.
  const auto r = run({"-wad2", "out.wad", "a.bsp", "b.wad", "a.bsp"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(here.full("a.bsp") + " already visited.\n"), std::string::npos) << r.out;
  // Lumps come out in the order in which their identities were first found, not sorted by name:
  // wall 16x16, floor 8x8, then wall 16x8.
  EXPECT_EQ(read_file("out.wad"), build::wad2({written_texture("wall", 16, 16, 1), written_texture("floor", 8, 8, 3),
                                               written_texture("wall", 16, 8, 5)}));
}

TEST(Wad2Output, DirectoryHoldsEveryLumpBeyond4096) {
  support::scratch_folder here;
  std::vector<build::wad_lump> source, expected;
  // The names t0 to t4999 differ, so no texture is dropped as a duplicate and the lump count must
  // come out as exactly 5000.
  for (int k = 0; k < 5000; ++k) {
    const std::string name = "t" + std::to_string(k);
    source.push_back(build::texture_lump(name, 8, 8, static_cast<unsigned>(k)));
    expected.push_back(written_texture(name, 8, 8, static_cast<unsigned>(k)));
  }
  write_file("many.wad", build::wad2(source));
  const auto r = run({"-wad2", "out.wad", "many.wad"});
  EXPECT_EQ(r.status, 0) << r.out;
  const bytes wad = read_file("out.wad");
  EXPECT_EQ(build::get32(wad, 4), 5000);
  // Compared inside EXPECT_TRUE because a failed EXPECT_EQ would try to print two vectors of
  // 920,012 bytes each: 12 of header, 5000 lumps of 152 and 5000 directory entries of 32.
  EXPECT_TRUE(wad == build::wad2(expected)) << "the written WAD2 differs from the expected " << expected.size()
                                            << " lumps";
}

TEST(Wad2Output, NamesOfSixteenBytesHaveNoTerminatorAndBytesAfterANulAreCleared) {
  support::scratch_folder here;
  // The first name fills the 16-byte field completely. The second is built with an explicit length
  // of 8, since a plain literal would end at its NUL and the junk after it would never reach the
  // record.
  write_file("a.bsp", level_with({build::miptex_record("abcdefghijklmnop", 8, 8, 1),
                                  build::miptex_record(std::string("ab\0junk!", 8), 8, 8, 2)})
                          .build());
  const auto r = run({"-wad2", "out.wad", "a.bsp"});
  EXPECT_EQ(r.status, 0) << r.out;
  const bytes wad = read_file("out.wad");
  // The expected record is made from plain "ab", so any byte of "junk!" surviving in the lump or
  // in the directory would make the files differ.
  EXPECT_EQ(wad, build::wad2({written_texture("abcdefghijklmnop", 8, 8, 1), written_texture("ab", 8, 8, 2)}));
  const auto listed = run({"-list", "out.wad"});
  // Reading the names back checks that a name without a terminator stops at 16 bytes instead of
  // running on into the fields after it. The second lump begins at 12 + 152 = 164.
  EXPECT_NE(listed.out.find("\"abcdefghijklmnop\" (8x8) at 12 in file #1\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\"ab\" (8x8) at 164 in file #1\n"), std::string::npos) << listed.out;
}

// The directory and the real header are on disk by the time "Done." is
// said, not only when the program ends.
TEST(Wad2Output, FileIsCompleteWhenDoneIsSaid) {
  support::scratch_folder here;
  write_file("a.wad", build::wad2({build::texture_lump("wall", 16, 16, 1)}));
  // The argv pointers point into these strings, so the vector must neither grow nor be destroyed
  // while the program object may still use them.
  std::vector<std::string> args = {"texcairn", "-wad2", "out.wad", "a.wad"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The indexer runs inside the test process and is still alive when the file is read below. A
  // writer that completed its file only in a destructor would therefore fail here, whereas a test
  // that waited for a child process to exit could not tell.
  indexer app(static_cast<int>(argv.size()), argv.data());
  std::ostringstream log;
  app.run(log);
  ASSERT_TRUE(log.str().ends_with("\nDone.\n")) << log.str();
  EXPECT_EQ(read_file("out.wad"), build::wad2({written_texture("wall", 16, 16, 1)}));
}

// While lumps are still coming, what has reached the disk starts with the
// placeholder, so a run that is stopped half-way never leaves a file that
// passes for a WAD2.
// "palette" 256 x 3 in a catalogue always means the palette: a texture
// record calling itself so is invalid, in a level and in a WAD2, and a WAD2
// gathered from the level's IDX is the same as one gathered from the level.
TEST(Wad2Output, ATextureRecordNamedPaletteIsInvalid) {
  support::scratch_folder here;
  const build::bsp level = level_with({build::miptex_record("palette", 256, 3, 1), build::miptex_record("wall", 16, 16, 2)});
  write_file("a.bsp", level.build());
  // The lump carries a texture record of 256 x 3 under the palette's name, not 768 bytes of
  // palette, so the WAD2 reader has to refuse it just as the BSP reader does.
  write_file("b.wad", build::wad2({{"palette", build::miptex_record("palette", 256, 3, 1)},
                                   build::texture_lump("door", 16, 16, 3)}));
  const auto r = run({"-wad2", "out.wad", "a.bsp", "b.wad"});
  EXPECT_NE(r.out.find("Invalid miptexture \"bad in old BSP\" (0x0)"), std::string::npos) << r.out;
  // Two lumps but one new texture: "door" counts and the false palette does not.
  EXPECT_NE(r.out.find("Opening WAD2 file with 2 lumps.\nFound 1 new miptexture.\n"), std::string::npos) << r.out;
  const bytes expected = build::wad2({written_texture("wall", 16, 16, 2), written_texture("door", 16, 16, 3)});
  EXPECT_EQ(read_file("out.wad"), expected);
  // The second way round: the sources go into an IDX first and the WAD2 is gathered from that. If
  // the bad record had been indexed, this WAD2 would hold an extra lump or the run would fail.
  ASSERT_EQ(run({"-idx", "a.idx", "a.bsp", "b.wad"}).status, 0);
  ASSERT_EQ(run({"-wad2", "from_idx.wad", "a.idx"}).status, 0);
  EXPECT_EQ(read_file("from_idx.wad"), expected);
}

// Lumps already written to the disk have no name until finish(); a writer
// destroyed unfinished leaves nothing at all.
TEST(Wad2Output, AnUnfinishedFileHasNoName) {
  support::scratch_folder here;
  std::vector<build::wad_lump> expected;
  // Used for both writers below, so it starts by emptying the expected list; otherwise the second
  // comparison would be against four lumps instead of two.
  auto feed = [&](wad2_writer& writer) {
    expected.clear();
    for (unsigned k = 0; k < 2; ++k) {
      const std::string name = "big" + std::to_string(k);
      // The pixels alone take 1,392,640 bytes per texture: 1,048,576 + 262,144 + 65,536 + 16,384.
      const bytes raw = build::miptex_record(name, 1024, 1024, k);  // more than the writer's buffer
      std::istringstream record(std::string(raw.begin(), raw.end()));
      writer(miptex(record, false));
      expected.push_back(written_texture(name, 1024, 1024, k));
    }
  };
  {
    // The inner scope ends without finish(), so the destructor runs on a writer that has already
    // been given two large lumps.
    wad2_writer writer("dropped.wad");
    feed(writer);
  }
  EXPECT_TRUE(fs::is_empty(".")) << "nothing named, no temporary";
  {
    wad2_writer writer("out.wad");
    feed(writer);
    // The name must not appear while lumps are being added. It is finish() that gives the file its
    // name, and its 0 is the result expected on success.
    EXPECT_FALSE(fs::exists("out.wad"));
    EXPECT_EQ(writer.finish(), 0);
    // Read while the writer still exists, so the content must be complete as soon as finish()
    // returns. The same check after the scope shows that the destructor neither removes nor alters
    // a finished file.
    EXPECT_EQ(read_file("out.wad"), build::wad2(expected));
  }
  EXPECT_EQ(read_file("out.wad"), build::wad2(expected));
}

// ---- creating the output file -----------------------------------------------

TEST(OutputFiles, AnExistingNameIsNeverTouched) {
  support::scratch_folder here;
  write_file("a.bsp", level_with({build::miptex_record("wall", 16, 16)}).build());
  const bytes old = {'o', 'l', 'd'};
  // The expected output stops right after the error, with no "Analyzing file" line: the output
  // name is refused before any source is read.
  auto refusal = [](const std::string& command, const std::string& name) {
    return (command == "-wad2" ? "Making WAD2: " : "Making IDX: ") + name + "\nError: File " + name + " already exists.\n";
  };
  for (const std::string command : {"-wad2", "-idx"}) {
    SCOPED_TRACE(command);
    const std::string ext = command == "-wad2" ? ".wad" : ".idx";
    write_file("out" + ext, old);
    write_file("target" + ext, old);
    // Two kinds of link: one to a file that exists and one to a name that does not. In both cases
    // the link itself occupies the output name, so the run must refuse it instead of following it.
    fs::create_symlink("target" + ext, "link" + ext);
    fs::create_symlink("nowhere" + ext, "dangling" + ext);
    for (const std::string name : {"out", "link", "dangling"}) {
      SCOPED_TRACE(name);
      const auto r = run({command, name + ext, "a.bsp"});
      EXPECT_EQ(r.out, banner + refusal(command, name + ext));
      EXPECT_EQ(r.status, 1);
    }
    // The refusal text alone does not prove that nothing was written, so the contents are checked
    // as well, including those of the file reached through the link.
    EXPECT_EQ(read_file("out" + ext), old);
    EXPECT_EQ(read_file("target" + ext), old);
    EXPECT_FALSE(fs::exists("nowhere" + ext)) << "a dangling link's target was created";
  }
}

TEST(OutputFiles, OtherCreationFailuresNameTheirCause) {
  support::scratch_folder here;
  write_file("a.bsp", level_with({build::miptex_record("wall", 16, 16)}).build());
  write_file("plain.txt", {'x'});
  struct failure {
    std::string name, reason;
  };
  // Both reasons are the system's own texts: the first path lacks its parent folder, the second
  // uses a regular file as if it were a folder.
  std::vector<failure> cases = {{"missing/out", "No such file or directory"}, {"plain.txt/out", "Not a directory"}};
  if (::geteuid() != 0) {  // permission bits do not stop the superuser
    fs::create_directory("locked");
    // The folder can be listed and entered but not written to, which is what makes creating a file
    // in it fail.
    fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"locked/out", "Permission denied"});
  }
  for (const failure& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run({"-wad2", c.name + ".wad", "a.bsp"});
    EXPECT_EQ(r.out, banner + "Making WAD2: " + c.name + ".wad\nError: File " + c.name + ".wad could not be created: " +
                         c.reason + ".\n");
    EXPECT_EQ(r.status, 1);
    r = run({"-idx", c.name + ".idx", "a.bsp"});
    EXPECT_EQ(r.out, banner + "Making IDX: " + c.name + ".idx\nError: File " + c.name + ".idx could not be created: " +
                         c.reason + ".\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(OutputFiles, PermissionBitsAre0664UnderTheMask) {
  support::scratch_folder here;
  write_file("a.bsp", level_with({build::miptex_record("wall", 16, 16)}).build());
  // The mask clears bits from 0664: under 000 the mode stays 0664, and under 027 the group's write
  // bit and the others' read bit go, leaving 0640. The mask is kept as text because it also
  // becomes part of the shell prefix and of the file name.
  for (const auto& [mask, mode] : {std::pair{"000", 0664}, std::pair{"027", 0640}}) {
    SCOPED_TRACE(mask);
    for (const std::string command : {"-wad2", "-idx"}) {
      // Unnamed files (the program itself), and the named temporaries of a
      // file system without them (its run in a child).
      for (const bool named : {false, true}) {
        // The mask, the "named" mark and the command all go into the name, for example
        // wad2027named.wad. The eight runs share one folder and an existing output would be
        // refused, so the names must differ.
        const std::string name = command.substr(1) + mask + (named ? "named" : "") + (command == "-idx" ? ".idx" : ".wad");
        int status = -1;
        if (named) {
          // A mask belongs to the whole process and is inherited by a child, so it is set here
          // just before the run and put back directly after it. The assertion on the status comes
          // after that, so a failing run does not leave the mask changed for later tests. The text
          // is read as octal.
          const mode_t previous = ::umask(static_cast<mode_t>(std::stoi(mask, nullptr, 8)));
          child::options o;
          o.named_temporaries = true;
          status = child::run({command, name, "a.bsp"}, o).status;
          ::umask(previous);
        } else {
          status = run({command, name, "a.bsp"}, std::string("umask ") + mask + ";").status;
        }
        ASSERT_EQ(status, 0);
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        // st_mode also holds the file type; 07777 keeps the permission bits and the set-id and
        // sticky bits, so a stray special bit would fail the comparison too.
        EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode)) << name;
      }
    }
  }
}

// ---- IDX files ---------------------------------------------------------------

TEST(IdxOutput, AnEmptyIndexIsTwelveBytes) {
  support::scratch_folder here;
  build::bsp old = level_with({build::miptex_record("wall", 16, 16)});
  old.version = 30;
  write_file("old.bsp", old.build());
  // Neither source adds a texture, so no file is recorded either. What remains is the magic, a
  // file count of 0 and a miptexture count of 0, four bytes each.
  const auto r = run({"-idx", "out.idx", "missing.bsp", "old.bsp"});
  EXPECT_EQ(r.out, banner + "Making IDX: out.idx\nFile error: Could not open missing.bsp: No such file or directory.\n\n" +
                       analyzing(here, "old.bsp") + "Bad BSP file header (possibly not version 29).\n\n" +
                       support::not_identified(1) + "Wrote 0 entries of 0 files to out.idx (12 bytes).\nDone.\n");
  EXPECT_EQ(read_file("out.idx"), build::idx({}, {}));
}

// A collection whose IDX must sort its entries, drop files that hold no
// recorded texture and number the rest densely.
struct sorted_collection {
  // The slots are out of order on purpose and cover what sorting has to decide: upper against
  // lower case, a byte above 0x7f, a name with junk after its NUL, and one name in three sizes.
  build::bsp a = level_with({
      build::miptex_record("wall", 16, 16, 1), build::miptex_record("Wall", 8, 8, 2),
      build::miptex_record("\xe9t\xe9", 8, 8, 3), build::miptex_record("wall", 8, 16, 4),
      build::miptex_record(std::string("a\0junk", 6), 8, 8, 5), build::miptex_record("wall", 16, 8, 6)});
  // The one texture here has the name and size of the first in a.bsp, so this file is read but
  // contributes no entry.
  build::bsp dup = level_with({build::miptex_record("wall", 16, 16, 7)});
  // "zz" and the palette are new, while the 16x16 "wall" is again a duplicate. The palette is
  // given type 64 explicitly.
  std::vector<build::wad_lump> b = {build::texture_lump("zz", 8, 8, 8), build::texture_lump("wall", 16, 16, 9),
                                    {"palette", build::palette(4), 64}};
  // Five sources of which two end up in the IDX: old.bsp is refused, dup.bsp adds nothing and
  // missing.bsp does not exist. So a.bsp becomes file 0 and b.wad, the fifth source, becomes file
  // 1.
  std::vector<std::string> sources = {"old.bsp", "a.bsp", "dup.bsp", "missing.bsp", "b.wad"};

  void write() const {
    // old.bsp is a copy of a.bsp with its version changed to 28. It comes first among the sources,
    // so if it were read after all, it would take over the textures expected from a.bsp.
    build::bsp old = a;
    old.version = 28;
    write_file("old.bsp", old.build());
    write_file("a.bsp", a.build());
    write_file("dup.bsp", dup.build());
    write_file("b.wad", build::wad2(b));
  }
  bytes expected_idx(const support::scratch_folder& here) const {
    using wad2idx::bsp_slot_offset;
    using wad2idx::wad_lump_offset;
    // Names compare as unsigned bytes: "Wall" (0x57) precedes "a" (0x61), and the name beginning
    // with 0xe9 follows "zz", where a signed comparison would put it first. Equal names are
    // ordered by width and then height: 8x16, 16x8, 16x16.
    return build::idx({here.full("a.bsp"), here.full("b.wad")},
                             {
                                 {"Wall", 8, 8, 0, bsp_slot_offset(a, 1)},
                                 {"a", 8, 8, 0, bsp_slot_offset(a, 4)},
                                 {"palette", 256, 3, 1, wad_lump_offset(b, 2)},
                                 {"wall", 8, 16, 0, bsp_slot_offset(a, 3)},
                                 {"wall", 16, 8, 0, bsp_slot_offset(a, 5)},
                                 {"wall", 16, 16, 0, bsp_slot_offset(a, 0)},
                                 {"zz", 8, 8, 1, wad_lump_offset(b, 0)},
                                 {"\xe9t\xe9", 8, 8, 0, bsp_slot_offset(a, 2)},
                             });
  }
  std::vector<std::string> with(std::vector<std::string> front) const {
    front.insert(front.end(), sources.begin(), sources.end());
    return front;
  }
};

TEST(IdxOutput, EntriesInIdentityOrderAndOnlyUsedFilesNumberedDensely) {
  support::scratch_folder here;
  const sorted_collection c;
  c.write();
  const auto r = run(c.with({"-idx", "out.idx"}));
  // A source that cannot be opened makes the status 1, yet the IDX is still written in full from
  // the others.
  EXPECT_EQ(r.status, 1) << "missing.bsp is reported";
  EXPECT_TRUE(r.out.starts_with(banner + "Making IDX: out.idx\n" + analyzing(here, "old.bsp"))) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nDone.\n")) << r.out;
  EXPECT_EQ(read_file("out.idx"), c.expected_idx(here));
}

TEST(IdxInput, ListingAnIdxOpensNoIndexedFile) {
  support::scratch_folder here;
  const sorted_collection c;
  c.write();
  const auto from_sources = run(c.with({"-list"}));
  ASSERT_EQ(run(c.with({"-idx", "x.idx"})).status, 1);
  // With the sources gone, the listing and the second IDX below can come from nothing but what
  // x.idx records. Removing missing.bsp is harmless, since fs::remove merely returns false for a
  // name that does not exist.
  for (const std::string& s : c.sources) fs::remove(s);

  const auto listed = run({"-list", "x.idx"});
  // Listing the IDX must print the same section as listing the sources did, file numbers included,
  // so the dense numbering holds for a listing as well.
  EXPECT_EQ(listed.out, banner + analyzing(here, "x.idx") +
                            "Opening IDX file which indexes 2 files and 8 miptextures.\n\n" +
                            wad2idx::listing_section(from_sources.out));
  EXPECT_EQ(listed.status, 0);
  // An IDX of an IDX is the same IDX.
  const auto again = run({"-idx", "y.idx", "x.idx"});
  EXPECT_EQ(again.status, 0) << again.out;
  // The entries refer to the original files, not to x.idx, so the copy equals the first IDX byte
  // for byte.
  EXPECT_EQ(read_file("y.idx"), c.expected_idx(here));
}

// Three files whose textures interleave in identity order; the WAD2's
// directory lists its lumps out of their order in the file.
struct fetch_collection {
  std::vector<build::wad_lump> a = {build::texture_lump("zeta", 8, 8, 1), build::texture_lump("alpha", 16, 16, 2),
                                    build::texture_lump("gamma", 8, 8, 3)};
  build::bsp b = level_with({build::miptex_record("mid", 8, 8, 4), build::miptex_record("beta", 8, 8, 5)});
  build::bsp x = level_with({build::miptex_record("omega", 8, 8, 6)});
  // The palette and a whole level are members of one PAK, so an index entry has to reach through
  // two layers of container to find "omega".
  std::vector<std::pair<std::string, bytes>> c = {{"gfx/palette.lmp", build::palette(7)}, {"maps/x.bsp", x.build()}};

  bytes a_wad() const {
    bytes w = build::wad2(a);
    // Directory order gamma, zeta, alpha.
    const std::size_t dir = static_cast<std::size_t>(build::get32(w, 8));
    // The directory is copied first because the loop writes over it in place; reading from the
    // file itself would pick up entries that were already replaced.
    bytes entries(w.begin() + static_cast<long>(dir), w.end());
    // The values are source positions and "to" counts the target slots: slot 0 receives entry 2
    // (gamma), slot 1 entry 0 (zeta) and slot 2 entry 1 (alpha). The lumps themselves stay where
    // they are.
    for (std::size_t to = 0; const std::size_t from : {2, 0, 1})
      std::copy(entries.begin() + static_cast<long>(32 * from), entries.begin() + static_cast<long>(32 * from + 32),
                w.begin() + static_cast<long>(dir + 32 * to++));
    return w;
  }
  void write() const {
    write_file("a.wad", a_wad());
    write_file("b.bsp", b.build());
    write_file("c.pak", build::pak(c));
  }
  // An IDX offset counts from the start of the indexed file, so the offset of the level within the
  // PAK is added to that of the slot within the level.
  std::int32_t omega_at() const { return wad2idx::pak_member_offset(c, 1) + wad2idx::bsp_slot_offset(x, 0); }
};

TEST(IdxInput, Wad2FromAnIdxFetchesEachFileOnceInOffsetOrder) {
  support::scratch_folder here;
  const fetch_collection f;
  f.write();
  const auto direct = run({"-wad2", "direct.wad", "a.wad", "b.bsp", "c.pak"});
  ASSERT_EQ(direct.status, 0) << direct.out;
  ASSERT_EQ(run({"-idx", "x.idx", "a.wad", "b.bsp", "c.pak"}).status, 0);

  const auto r = run({"-wad2", "out.wad", "x.idx"});
  using wad2idx::bsp_slot_offset;
  using wad2idx::wad_lump_offset;
  auto visiting = [](std::int32_t at, const std::string& what) {
    return "Visiting " + std::to_string(at) + ": Found " + what + "\n";
  };
  auto opening = [&](const std::string& name) {
    return "\nOpening indexed file: " + here.full(name) + " (" + std::to_string(fs::file_size(name)) + " bytes).\n";
  };
  // The exact text shows the order of fetching: within a.wad by rising offset, zeta at 12, alpha
  // at 137 and gamma at 517, although the IDX lists alpha first and the directory gamma. One
  // "Opening" line per file shows that no file is opened twice. The lumps take 5 x 152 + 392 + 768
  // = 1,920 bytes, and 12 of header and 7 x 32 of directory make 2,156.
  EXPECT_EQ(r.out, banner + "Making WAD2: out.wad\n" + analyzing(here, "x.idx") +
                       "Opening IDX file which indexes 3 files and 7 miptextures.\n" + opening("a.wad") +
                       visiting(wad_lump_offset(f.a, 0), "\"zeta\" (8x8)") +
                       visiting(wad_lump_offset(f.a, 1), "\"alpha\" (16x16)") +
                       visiting(wad_lump_offset(f.a, 2), "\"gamma\" (8x8)") + opening("b.bsp") +
                       visiting(bsp_slot_offset(f.b, 0), "\"mid\" (8x8)") +
                       visiting(bsp_slot_offset(f.b, 1), "\"beta\" (8x8)") + opening("c.pak") +
                       visiting(12, "\"palette\" (256x3)") + visiting(f.omega_at(), "\"omega\" (8x8)") +
                       "\nWrote 7 lumps to out.wad (2,156 bytes).\nDone.\n");
  EXPECT_EQ(r.status, 0);
  const std::vector<build::wad_lump> b_and_c = {written_texture("mid", 8, 8, 4), written_texture("beta", 8, 8, 5),
                                                written_palette(7), written_texture("omega", 8, 8, 6)};
  std::vector<build::wad_lump> fetched = {written_texture("zeta", 8, 8, 1), written_texture("alpha", 16, 16, 2),
                                          written_texture("gamma", 8, 8, 3)};
  fetched.insert(fetched.end(), b_and_c.begin(), b_and_c.end());
  EXPECT_EQ(read_file("out.wad"), build::wad2(fetched));
  // The sources themselves give the lumps in the WAD2's directory order.
  std::vector<build::wad_lump> listed = {written_texture("gamma", 8, 8, 3), written_texture("zeta", 8, 8, 1),
                                         written_texture("alpha", 16, 16, 2)};
  listed.insert(listed.end(), b_and_c.begin(), b_and_c.end());
  // Both WAD2 files hold the same seven lumps and have the same size; only the order of the three
  // from a.wad differs.
  EXPECT_EQ(read_file("direct.wad"), build::wad2(listed));
}

TEST(IdxInput, OnlyFilesWithNewEntriesAreOpened) {
  support::scratch_folder here;
  const fetch_collection f;
  f.write();
  ASSERT_EQ(run({"-idx", "x.idx", "a.wad", "b.bsp", "c.pak"}).status, 0);
  const std::string idx_lines =
      analyzing(here, "x.idx") + "Opening IDX file which indexes 3 files and 7 miptextures.\n";

  // Everything known already: the one line of counts and nothing opened.
  auto r = run({"-wad2", "all.wad", "a.wad", "b.bsp", "c.pak", "x.idx"});
  // The IDX comes last here, after the three files it indexes, so none of its seven entries is
  // new. The "1 new miptexture" just before it belongs to the level inside c.pak.
  EXPECT_TRUE(r.out.ends_with("Found 1 new miptexture.\n\n" + idx_lines + "\nWrote 7 lumps to all.wad (2,156 bytes).\nDone.\n"))
      << r.out;
  EXPECT_EQ(r.status, 0);

  // b.bsp read first: a.wad and c.pak are visited, b.bsp is not.
  r = run({"-wad2", "some.wad", "b.bsp", "x.idx"});
  const std::size_t from = r.out.find(idx_lines);
  ASSERT_NE(from, std::string::npos) << r.out;
  // The search is limited to what follows the IDX's own lines, because b.bsp is properly named
  // earlier, where it is read as a source.
  const std::string tail = r.out.substr(from);
  EXPECT_NE(tail.find("\nOpening indexed file: " + here.full("a.wad")), std::string::npos) << tail;
  EXPECT_NE(tail.find("\nOpening indexed file: " + here.full("c.pak")), std::string::npos) << tail;
  EXPECT_EQ(tail.find("b.bsp"), std::string::npos) << tail;
  // "mid" and "beta" come first since b.bsp was read directly; the fetched lumps follow, file by
  // file and by offset within each.
  EXPECT_EQ(read_file("some.wad"),
            build::wad2({written_texture("mid", 8, 8, 4), written_texture("beta", 8, 8, 5),
                         written_texture("zeta", 8, 8, 1), written_texture("alpha", 16, 16, 2),
                         written_texture("gamma", 8, 8, 3), written_palette(7), written_texture("omega", 8, 8, 6)}));
}

TEST(IdxInput, TwoIdxFilesNamingTheSameFileShareItsNumber) {
  support::scratch_folder here;
  write_file("a.wad", build::wad2({build::texture_lump("alpha", 8, 8, 1)}));
  write_file("b.wad", build::wad2({build::texture_lump("alpha", 8, 8, 2), build::texture_lump("beta", 8, 8, 3)}));
  // "alpha" is found first in a.wad, so x.idx points there for it and to b.wad for "beta". The
  // lump of "beta" starts at 137, after 12 bytes of header and the 125 of an unpadded 8x8 record.
  ASSERT_EQ(run({"-idx", "x.idx", "a.wad", "b.wad"}).status, 0);  // alpha in a.wad, beta in b.wad
  ASSERT_EQ(run({"-idx", "y.idx", "b.wad"}).status, 0);           // both in b.wad
  const std::string a = here.full("a.wad"), b = here.full("b.wad");
  const std::string x_lines = analyzing(here, "x.idx") + "Opening IDX file which indexes 2 files and 2 miptextures.\n\n";
  const std::string y_lines = analyzing(here, "y.idx") + "Opening IDX file which indexes 1 file and 2 miptextures.\n\n";

  // Here b.wad becomes #2 through x.idx, and y.idx, which knows it as its own file 0, adds neither
  // a file nor an entry.
  auto r = run({"-list", "x.idx", "y.idx"});
  EXPECT_EQ(r.out, banner + x_lines + y_lines + "Indexed 2 files:\n#1: " + a + "\n#2: " + b +
                       "\n\nFound 2 miptextures in all:\n\n"
                       "\"alpha\" (8x8) at 12 in file #1\n\"beta\" (8x8) at 137 in file #2\n");
  // In the other order y.idx supplies both textures from b.wad, so a.wad has no entry left to its
  // name and does not appear in the list at all.
  r = run({"-list", "y.idx", "x.idx"});
  EXPECT_EQ(r.out, banner + y_lines + x_lines + "Indexed 1 file:\n#1: " + b +
                       "\n\nFound 2 miptextures in all:\n\n"
                       "\"alpha\" (8x8) at 12 in file #1\n\"beta\" (8x8) at 137 in file #1\n");

  r = run({"-wad2", "out.wad", "y.idx", "x.idx"});
  // The last newline of y_lines is dropped because the "Opening indexed file" text brings its own.
  // x.idx comes second with nothing new, so b.wad is opened once and a.wad never.
  EXPECT_EQ(r.out, banner + "Making WAD2: out.wad\n" + y_lines.substr(0, y_lines.size() - 1) +
                       "\nOpening indexed file: " + b + " (" + std::to_string(fs::file_size("b.wad")) +
                       " bytes).\nVisiting 12: Found \"alpha\" (8x8)\nVisiting 137: Found \"beta\" (8x8)\n\n" +
                       x_lines + "Wrote 2 lumps to out.wad (380 bytes).\nDone.\n");
  EXPECT_EQ(read_file("out.wad"), build::wad2({written_texture("alpha", 8, 8, 2), written_texture("beta", 8, 8, 3)}));
}

TEST(IdxInput, AnIndexedFileThatIsGoneEndsTheIdxButItsEntriesStay) {
  support::scratch_folder here;
  write_file("a.wad", build::wad2({build::texture_lump("alpha", 8, 8, 1), build::texture_lump("beta", 8, 8, 2)}));
  write_file("b.bsp", level_with({build::miptex_record("gamma", 8, 8, 3)}).build());
  ASSERT_EQ(run({"-idx", "x.idx", "a.wad", "b.bsp"}).status, 0);
  const std::string a = here.full("a.wad");
  fs::remove("a.wad");
  // alpha is recorded by the IDX, so c.wad adds only delta.
  write_file("c.wad", build::wad2({build::texture_lump("alpha", 8, 8, 4), build::texture_lump("delta", 8, 8, 5)}));
  // Reading x.idx registers its files and entries before it fetches any pixels. When a.wad then
  // fails, b.bsp already counts as visited and "gamma" as known, so neither the fetch nor the
  // later source delivers it.
  const auto r = run({"-wad2", "out.wad", "x.idx", "b.bsp", "c.wad"});
  EXPECT_EQ(r.out, banner + "Making WAD2: out.wad\n" + analyzing(here, "x.idx") +
                       "Opening IDX file which indexes 2 files and 3 miptextures.\n"
                       "\nOpening indexed file: " + a + " (-1 bytes).\n"
                       "File error: Error in index -- bad location\n\n" +
                       here.full("b.bsp") + " already visited.\n" + analyzing(here, "c.wad") +
                       "Opening WAD2 file with 2 lumps.\nFound 1 new miptexture.\n\n"
                       "Skipped 1 source already visited.\n"
                       "Wrote 1 lump to out.wad (196 bytes).\nDone.\n");
  EXPECT_EQ(r.status, 1);
  // One lump: "alpha", "beta" and "gamma" are recorded but never had their pixels read, and the
  // "alpha" in c.wad is passed over because its identity is taken. 12 + 152 + 32 gives the 196
  // bytes reported.
  EXPECT_EQ(read_file("out.wad"), build::wad2({written_texture("delta", 8, 8, 5)}));
}

// ---- hostile IDX files ---------------------------------------------------------

struct cut_point {
  std::size_t size;
  std::string log, message;  // message empty: no failure
};

// Every prefix of a valid IDX, read into a fresh index: each is refused with
// the message of the field it ends in, and nothing of it is merged.
TEST(IdxInput, EveryTruncationIsRefusedAndMergesNothing) {
  const std::vector<std::string> names = {"/no/such/folder/first.bsp", "/no/such/folder/second.wad"};
  // The layout is 8 bytes of magic and file count, the names with their NULs (26 + 27 bytes), 4
  // bytes of miptexture count and two entries of 32. So names_end is 61, the entries begin at 65
  // and the whole is 129 bytes long.
  const bytes whole = build::idx(names, {{"one", 8, 8, 0, 200}, {"two", 16, 8, 1, 12}});
  const std::size_t names_end = 8 + names[0].size() + 1 + names[1].size() + 1;
  const std::string files_line = "Opening IDX file which indexes 2 files";
  const std::string cut_short = "IDX file is cut short.";
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    // The default holds for sizes 8 and 9, too short to give each of two names even one byte, and
    // for 61 to 64, inside the miptexture count. Sizes 10 to 60 end inside a name, and from 65 on
    // the log line also carries the second count.
    cut_point want{size, files_line + "\n", cut_short};
    // A file without its magic is not a failure for the reader: it logs the fact and returns no
    // contents, so nothing is thrown. From 4 bytes on, a file is taken for an IDX and a cut is
    // thrown as an error.
    if (size < 4)
      want = {size, "IDX file does not begin with \"tCRN\".\n", ""};
    else if (size < 8)
      want = {size, "", cut_short};
    else if (size < names_end && size - 8 >= names.size())  // fewer bytes than names left: cut short
      want.message = "IDX file ends inside a file name.";
    else if (size >= names_end + 4)
      want.log = files_line + " and 2 miptextures.\n";
    // The complete file keeps the log line chosen above but must not fail.
    if (size == whole.size()) want.message = "";
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");

    miptex_index index;
    std::istringstream in(std::string(whole.begin(), whole.begin() + static_cast<long>(size)));
    std::ostringstream log;
    std::string thrown;
    try {
      bounded_reader view(in);
      const std::optional<idx_contents> read = read_idx(view, log);
      // Merging happens after read_idx() has returned everything, so a failure in the last entry
      // cannot leave earlier names or entries behind in the index.
      if (read) index.merge(*read, log);
    } catch (const failure& f) {
      thrown = f.what();
    }
    EXPECT_EQ(thrown, want.message);
    EXPECT_EQ(log.str(), want.log);
    if (size < whole.size()) {
      EXPECT_EQ(index.files().count(), 0);
      EXPECT_TRUE(index.entries().empty());
    } else {
      EXPECT_EQ(index.files().count(), 2);
      EXPECT_EQ(index.entries().size(), 2u);
    }
  }
}

// Hostile IDX files given to -list before a WAD2 that the IDX itself names:
// had any name been merged, the WAD2 would be "already visited"; had any
// entry been merged, the listing would show it.
TEST(IdxInput, HostileIdxFilesAreRefusedWithoutMergingAnything) {
  support::scratch_folder here;
  write_file("good.wad", build::wad2({build::texture_lump("good", 8, 8, 1)}));
  const std::vector<std::string> names = {here.full("good.wad"), here.full("ghost.wad")};
  // Neither texture exists in good.wad. If an entry leaked out of a refused IDX, the listing would
  // show a name that has no other source.
  const std::vector<idx_entry> entries = {{"ghost", 8, 8, 0, 12}, {"wraith", 8, 8, 1, 12}};
  const bytes valid = build::idx(names, entries);
  // Counted from the end: two entries of 32 bytes and the 4-byte miptexture count before them.
  // This spares the test from adding up the lengths of the scratch folder's paths.
  const std::size_t m_at = valid.size() - 4 - 32 * entries.size();
  auto with = [&](std::size_t at, std::int32_t value) {
    bytes b = valid;
    build::set32(b, at, value);
    return b;
  };
  // Points at the file number of the second entry: past the count (4) and the first entry (32),
  // then past the name (16), width (4) and height (4). The first entry stays valid, so the case
  // also shows that a good entry before a bad one is not kept.
  auto entry_file = [&](std::int32_t file) { return with(m_at + 4 + 32 + 24, file); };
  // Claims one file and then ends with the last letter of its name, so a reader looking for the
  // NUL reaches the end of the data.
  bytes no_nul = {'t', 'C', 'R', 'N', 1, 0, 0, 0};
  for (char ch : here.full("good.wad")) no_nul.push_back(static_cast<unsigned char>(ch));
  bytes wrong_magic = valid;
  wrong_magic[1] = 'c';

  const std::string two = "Opening IDX file which indexes 2 files";
  const std::string two_and_two = two + " and 2 miptextures.\n";
  struct hostile {
    std::string what;
    bytes data;
    std::string shown;  // what the IDX adds to the output
  };
  // The expected text shows how far the reader got. The opening line is printed in steps, so a bad
  // file count ends it after "files", while a bad entry comes after the complete line. A huge
  // count must be refused as cut short, measured against the bytes that are really there.
  const std::vector<hostile> cases = {
      {"wrong magic", wrong_magic, "IDX file does not begin with \"tCRN\".\n\n"},
      {"negative file count", with(4, -1),
       "Opening IDX file which indexes -1 files\nFile error: IDX file has a negative file count.\n\n"},
      {"huge file count", with(4, 0x7fffffff),
       "Opening IDX file which indexes 2147483647 files\nFile error: IDX file is cut short.\n\n"},
      {"name without its NUL", no_nul,
       "Opening IDX file which indexes 1 file\nFile error: IDX file ends inside a file name.\n\n"},
      {"miptexture count cut short", bytes(valid.begin(), valid.begin() + static_cast<long>(m_at + 2)),
       two + "\nFile error: IDX file is cut short.\n\n"},
      {"negative miptexture count", with(m_at, -1),
       two + " and -1 miptextures.\nFile error: IDX file has a negative miptexture count.\n\n"},
      {"huge miptexture count", with(m_at, 0x7fffffff),
       two + " and 2147483647 miptextures.\nFile error: IDX file is cut short.\n\n"},
      {"last entry cut short", bytes(valid.begin(), valid.end() - 5), two_and_two + "File error: IDX file is cut short.\n\n"},
      {"file number past the table", entry_file(2),
       two_and_two + "File error: IDX entry names a file outside its file table.\n\n"},
      {"negative file number", entry_file(-1),
       two_and_two + "File error: IDX entry names a file outside its file table.\n\n"},
      {"file number with no table", build::idx({}, {{"ghost", 8, 8, 0, 12}}),
       "Opening IDX file which indexes 0 files and 1 miptexture.\n"
       "File error: IDX entry names a file outside its file table.\n\n"},
  };
  const std::string good_read = analyzing(here, "good.wad") + "Opening WAD2 file with 1 lump.\nFound 1 new miptexture.\n\n";
  const std::string good_listed = "Indexed 1 file:\n#1: " + here.full("good.wad") +
                                "\n\nFound 1 miptexture in all:\n\n\"good\" (8x8) at 12 in file #1\n";
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("bad.idx");
    write_file("bad.idx", c.data);
    const auto r = run({"-list", "bad.idx", "good.wad"});
    // A named IDX that is none fails as a damaged one does.
    const bool none = c.what == "wrong magic";
    // good.wad is read and listed as file #1 whatever came before it, so a refused IDX stops
    // neither the run nor the listing and shows only in its messages and in the status 1.
    EXPECT_EQ(r.out, banner + analyzing(here, "bad.idx") + c.shown + good_read + (none ? support::not_identified(1) : "") +
                         good_listed);
    EXPECT_EQ(r.status, 1);
  }
  // The unchanged file is accepted: the table above tests what it claims.
  write_file("fine.idx", valid);
  const auto r = run({"-list", "fine.idx"});
  EXPECT_NE(r.out.find("\"ghost\" (8x8) at 12 in file #1\n\"wraith\" (8x8) at 12 in file #2\n"), std::string::npos)
      << r.out;
}

}  // namespace
