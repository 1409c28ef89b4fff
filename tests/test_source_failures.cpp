// Sources that fail, in every command that reads them: an index that is no
// ZIP though named so, and the damaged members of a PK3; and files named
// through links, on the command line and in an index, read once and
// converted alike on all workers and on one.  Each case gives the exact text
// it prints and the exit status of the run; the table of docs/robustness.md
// "Sources that fail in every command" is made of these cases.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "affinity.hpp"
#include "index/source_kind.hpp"
#include "zip_support.hpp"

namespace {

namespace fs = std::filesystem;
using build::bytes;
using zipfix::entry;

struct command_case {
  std::string input;  // the row, as docs/robustness.md shows it
  std::vector<std::pair<std::string, bytes>> files;
  std::vector<std::string> args;
  std::vector<std::string> printed;  // each must appear in the output, in this order
  int status;
  std::vector<std::string> absent = {};  // names the run must not leave
  std::function<void()> setup = {};       // after the files are written
  bool one_processor = false;             // run on the first processor alone
};

// "{here}" in a printed text stands for the run's folder.
std::string in_folder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find("{here}"); at != std::string::npos; at = text.find("{here}", at + folder.size()))
    text.replace(at, 6, folder);
  return text;
}

void check(const command_case& c) {
  SCOPED_TRACE(c.input + ": " + c.args[0] + (c.one_processor ? " (one processor)" : ""));
  support::scratch_folder here;
  for (const auto& [name, data] : c.files) support::write_file(name, data);
  if (c.setup) c.setup();
  const auto r = c.one_processor ? run_on_one_processor(c.args) : support::run(c.args);
  std::size_t from = 0;
  for (const std::string& text : c.printed) {
    const std::string p = in_folder(text, here.path().string());
    const std::size_t at = r.out.find(p, from);
    EXPECT_NE(at, std::string::npos) << "missing, in order: " << p << "\n" << r.out;
    if (at != std::string::npos) from = at + p.size();
  }
  EXPECT_EQ(r.status, c.status) << r.out;
  for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(name)) << name << " was left";
}

// A level to convert beside the index, and the lines that refuse the index.
const std::string to_convert = "a.bsp";

std::string refused(const std::string& index) {
  return "Error: Nothing was converted: the index " + index + " could not be read (it must be " + readable_kinds() +
         ", or a folder of them).\n";
}

// The PK3 in which `first` stands for its first member.
bytes pk3_with(build::zip_entry first) {
  return build::zip({std::move(first), entry("textures/t.wad", zipfix::wad()), entry("maps/b.bsp", zipfix::level_b())});
}

bytes flipped_bit() {
  build::zip_entry e = entry("maps/a.bsp", zipfix::level_a());
  bytes data = zipfix::level_a();
  data[200] ^= 0x10;
  e.packed = build::raw_deflate(data);
  e.crc = build::crc_of(zipfix::level_a());
  e.declared = static_cast<long long>(data.size());
  return pk3_with(e);
}

bytes cut_member() {
  build::zip_entry e = entry("maps/a.bsp", zipfix::level_a());
  e.packed = build::raw_deflate(zipfix::level_a());
  e.packed.resize(e.packed.size() / 2);
  e.crc = build::crc_of(zipfix::level_a());
  e.declared = static_cast<long long>(zipfix::level_a().size());
  return pk3_with(e);
}

// A WAD2 whose directory lies past its end, before a good level.
bytes damaged_wad2_member() {
  bytes wad = zipfix::wad();
  build::set32(wad, 8, static_cast<std::int32_t>(wad.size() + 1000));
  return pk3_with(entry("maps/a.wad", wad));
}

// The first member's size is 0xFFFFFFFF, which says it is held in a ZIP64
// field, and the entry has none.
bytes lying_size() {
  bytes b = pk3_with(entry("maps/a.bsp", zipfix::level_a()));
  const auto central = static_cast<std::size_t>(build::get32(b, b.size() - 22 + 16));
  build::set32(b, central + 24, -1);
  return b;
}

// The same WAD2 before the same good members, in a PAK.
bytes damaged_wad2_in_pak() {
  bytes wad = zipfix::wad();
  build::set32(wad, 8, static_cast<std::int32_t>(wad.size() + 1000));
  return build::pak({{"maps/a.wad", wad}, {"textures/t.wad", zipfix::wad()}, {"maps/b.bsp", zipfix::level_b()}});
}

// Each damage in every command that reads the archive (`name`): as a source
// (with a palette for -png), and as the index of -dst and -bsp, which it is
// then not.
void add_in_every_command(std::vector<command_case>& cases, const std::string& input, const bytes& archive,
                          const std::vector<std::string>& printed, const std::string& name = "x.pk3") {
  const std::vector<std::pair<std::string, bytes>> files = {
      {name, archive}, {to_convert, zipfix::level_a()}, {"palette.lmp", build::palette(5)}};
  auto with = [&](std::vector<std::string> p, const std::string& tail) {
    p.push_back(tail);
    return p;
  };
  cases.push_back({input, files, {"-list", name}, printed, 1});
  cases.push_back({input, files, {"-idx", "out.idx", name}, with(printed, "Done.\n"), 1});
  cases.push_back({input, files, {"-wad2", "out.wad", name}, with(printed, "Done.\n"), 1});
  cases.push_back({input, files, {"-png", "pics", name, "palette.lmp"}, with(printed, "Done.\n"), 1});
  cases.push_back({input, files, {"-dst", name, to_convert}, with(printed, refused(name)), 1, {"a.dst"}});
  cases.push_back({input, files, {"-bsp", name, "a.dst"}, with(printed, refused(name)), 1});
}

// ---- one file under several names -------------------------------------------

void run_or_fail(const std::vector<std::string>& args) {
  const auto r = support::run(args);
  ASSERT_EQ(r.status, 0) << r.out;
}

bytes level_using(const std::string& own, int seed) {
  build::bsp l;
  l.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record(own, 8, 8, seed)};
  return l.build();
}

constexpr int needing = 8;  // levels that fetch from the linked one

// The index names real.bsp through link.bsp; real.bsp, stripped with the
// others (its own textures kept), is gone, and is restored in the run that
// restores the levels that fetch their textures from it.
void strip_beside_a_linked_level() {
  ASSERT_EQ(::symlink("real.bsp", "link.bsp"), 0);
  run_or_fail({"-idx", "x.idx", "link.bsp"});
  // Stripped in one run, the levels would keep what they share.
  run_or_fail({"-dst", "x.idx", "real.bsp"});
  std::vector<std::string> strip = {"-dst", "x.idx"};
  for (int k = 0; k < needing; ++k) strip.push_back("b" + std::to_string(k) + ".bsp");
  run_or_fail(strip);
  fs::remove("real.bsp");
  for (const std::string& level : std::vector<std::string>(strip.begin() + 2, strip.end())) fs::remove(level);
}

void add_linked_files(std::vector<command_case>& cases) {
  std::vector<std::pair<std::string, bytes>> levels = {{"real.bsp", level_using("own", 2)}};
  std::vector<std::string> restore = {"-bsp", "x.idx", "real.dst"};
  std::string converted = "Successfully converted:\n  real.dst\n";
  for (int k = 0; k < needing; ++k) {
    const std::string name = "b" + std::to_string(k);
    levels.push_back({name + ".bsp", level_using(name, 10 + k)});
    restore.push_back(name + ".dst");
    converted += "  " + name + ".dst\n";
  }
  for (const bool one : {false, true})
    cases.push_back({"an index naming a level through a link, the level restored with levels that need it", levels,
                     restore, {converted + "\nRestored "}, 0, {}, strip_beside_a_linked_level, one});
  const std::vector<std::pair<std::string, bytes>> wad = {{"a.wad", zipfix::wad()}};
  cases.push_back({"a file named again through a symbolic link and a hard link", wad,
                   {"-list", "a.wad", "sym.wad", "hard.wad"},
                   {"Analyzing file {here}/a.wad :\n", "\n{here}/a.wad already visited.\n{here}/a.wad already visited.\n"},
                   0, {}, [] {
                     ASSERT_EQ(::symlink("a.wad", "sym.wad"), 0);
                     ASSERT_EQ(::link("a.wad", "hard.wad"), 0);
                   }});
  // The index names real.bsp through link.bsp; its two textures are kept,
  // but q.bsp's "wall" has other pixels, so it was never to be removed.
  cases.push_back({"a level converted under another name than the index's, beside a level whose texture of the same "
                   "name has other pixels",
                   {{"real.bsp", level_using("own", 2)}, {"q.bsp", [] {
                      build::bsp l;
                      l.slots = {build::miptex_record("wall", 16, 16, 7)};
                      return l.build();
                    }()}},
                   {"-dst", "x.idx", "real.bsp", "q.bsp"},
                   {"Removed 0 of 3 miptextures from 2 files", "\nKept 2 miptextures whose indexed copies lie in the "
                    "files this run converts under other names, so that no DST needs them.\n"},
                   0, {}, [] {
                     ASSERT_EQ(::symlink("real.bsp", "link.bsp"), 0);
                     run_or_fail({"-idx", "x.idx", "link.bsp"});
                   }});
  cases.push_back({"a file named again as a hard link in a folder", wad, {"-list", "a.wad", "d"},
                   {"\n{here}/a.wad already visited.\nSkipped 1 source already visited.\nIndexed 1 file:\n"}, 0, {}, [] {
                     fs::create_directory("d");
                     ASSERT_EQ(::link("a.wad", "d/h.wad"), 0);
                   }});
}

// ---- failures that name their file ------------------------------------------

// Each -dst and -bsp failure raised before the "Converting" line names its
// file, and says what a file that is none is; every source's lines end with
// an empty line, its "File error: " line too.
void add_named_failures(std::vector<command_case>& cases) {
  const std::vector<std::pair<std::string, bytes>> index = {{"tex.wad", zipfix::wad()}};
  const auto failed = [](const std::string& line, const std::string& name) {
    return std::vector<std::string>{"File error: " + line + "\n\nThere were errors converting:\n  " + name + "\n"};
  };
  cases.push_back({"a folder given as a level", index, {"-dst", "tex.wad", "d.bsp"},
                   failed("Source d.bsp is a folder, not a BSP file.", "d.bsp"), 1, {"d.dst"},
                   [] { fs::create_directory("d.bsp"); }});
  cases.push_back({"a FIFO given as a DST", index, {"-bsp", "tex.wad", "f.dst"},
                   failed("Source f.dst is a FIFO, not a DST file.", "f.dst"), 1, {"f.bsp"},
                   [] { ASSERT_EQ(::mkfifo("f.dst", 0644), 0); }});
  cases.push_back({"a level that is not there", index, {"-dst", "tex.wad", "gone.bsp"},
                   failed("Source file gone.bsp not found.", "gone.bsp"), 1});
  cases.push_back({"a level whose name does not end in .bsp", index, {"-dst", "tex.wad", "notes.txt"},
                   failed("Source file notes.txt is not a BSP.", "notes.txt"), 1});
  cases.push_back({"a ZIP of 65535 entries before another source",
                   {{"x.zip", zipfix::many_entries(65535)}, {"tex.wad", zipfix::wad()}}, {"-list", "x.zip", "tex.wad"},
                   {"File error: ZIP archive holds 65535 or more entries.\n\nAnalyzing file {here}/tex.wad :\n"}, 1});
}

std::vector<command_case> command_cases() {
  std::vector<command_case> cases;
  for (const auto& [input, name, data] : std::vector<std::tuple<std::string, std::string, bytes>>{
           {"a text named .zip as the index", "x.zip", {'h', 'e', 'l', 'l', 'o', '\n'}},
           {"1000 random bytes named .pk3 as the index", "x.pk3", bytes(1000, 0x5a)},
           {"an empty file named .pk3 as the index", "x.pk3", {}}})
    cases.push_back({input, {{name, data}, {to_convert, zipfix::level_a()}}, {"-dst", name, to_convert},
                     {"Not a ZIP archive.\n\n" + refused(name)}, 1, {"a.dst"}});
  const std::string next = "Found WAD2 file textures/t.wad (";
  add_in_every_command(cases, "a flipped bit in a deflated member", flipped_bit(),
                       {"File error: ZIP member maps/a.bsp: its CRC-32 does not match its bytes.\n" + next});
  add_in_every_command(cases, "a deflated member cut short", cut_member(),
                       {"File error: ZIP member maps/a.bsp: its bytes are cut short.\n" + next});
  add_in_every_command(cases, "a WAD2 member whose directory lies past its end", damaged_wad2_member(),
                       {"Opening WAD2 file with 2 lumps.\nFile error: ZIP member maps/a.wad: Failed to read WAD2 "
                        "directory.\n" + next,
                        "Found BSP file maps/b.bsp ("});
  add_in_every_command(cases, "a WAD2 member of a PAK whose directory lies past its end", damaged_wad2_in_pak(),
                       {"Opening WAD2 file with 2 lumps.\nFile error: PAK member maps/a.wad: Failed to read WAD2 "
                        "directory.\n" + next,
                        "Found BSP file maps/b.bsp ("},
                       "x.pak");
  add_in_every_command(cases, "a member's size of 0xFFFFFFFF with no ZIP64 field", lying_size(),
                       {"File error: ZIP archive could not be read: an entry gives a size or offset as held in a "
                        "ZIP64 field it lacks.\n"});
  add_linked_files(cases);
  add_named_failures(cases);
  return cases;
}

TEST(SourceFailures, EveryCommandSaysWhatFailedAndExitsWithOne) {
  for (const command_case& c : command_cases()) check(c);
}

// ---- the table of docs/robustness.md -----------------------------------------

std::string as_code(const std::string& text) {
  std::string out = "`";
  for (const char ch : text) out += ch == '\n' ? std::string("\\n") : ch == '|' ? std::string("\\|") : std::string(1, ch);
  return out + "`";
}

std::string command_table() {
  std::string out = "**Sources that fail in every command (each text printed in this order)**\n\n"
                    "| Input | Command | Printed (exactly, `\\n` a line end) | Status |\n|---|---|---|---|\n";
  for (const command_case& c : command_cases()) {
    std::string command = "`";
    for (const std::string& a : c.args) command += (command.size() > 1 ? " " : "") + a;
    std::string printed;
    for (const std::string& p : c.printed) printed += (printed.empty() ? "" : " … ") + as_code(p);
    if (c.one_processor) command += "` on one processor";
    else command += "`";
    out += "| " + c.input + " | " + command + " | " + printed + " | " + std::to_string(c.status) + " |\n";
  }
  return out + "\n";
}

TEST(SourceFailures, TableOfTheRobustnessDocumentIsTheCases) {
  support::expect_robustness_table("source-failures", command_table(), "the table of sources that fail");
}

}  // namespace
