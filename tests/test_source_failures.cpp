// Sources that fail, in every command that reads them: an index that is no
// ZIP though named so, and the damaged members of a PK3, each with the exact
// text it prints and the exit status of the run.  The table of
// docs/robustness.md "Sources that fail in every command" is made of these
// cases.
#include <filesystem>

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
};

void check(const command_case& c) {
  SCOPED_TRACE(c.input + ": " + c.args[0]);
  support::scratch_folder here;
  for (const auto& [name, data] : c.files) support::write_file(name, data);
  const auto r = support::run(c.args);
  std::size_t from = 0;
  for (const std::string& p : c.printed) {
    const std::size_t at = r.out.find(p, from);
    EXPECT_NE(at, std::string::npos) << "missing, in order: " << p << "\n" << r.out;
    if (at != std::string::npos) from = at + p.size();
  }
  EXPECT_EQ(r.status, c.status) << r.out;
  for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(name)) << name << " was left";
}

// A level to convert beside the index, and the lines that refuse the index.
const std::string level = "a.bsp";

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

// Each damage in every command that reads the archive: as a source (with a
// palette for -png), and as the index of -dst and -bsp, which it is then not.
void add_in_every_command(std::vector<command_case>& cases, const std::string& input, const bytes& archive,
                          const std::vector<std::string>& printed) {
  const std::vector<std::pair<std::string, bytes>> files = {
      {"x.pk3", archive}, {level, zipfix::level_a()}, {"palette.lmp", build::palette(5)}};
  auto with = [&](std::vector<std::string> p, const std::string& tail) {
    p.push_back(tail);
    return p;
  };
  cases.push_back({input, files, {"-list", "x.pk3"}, printed, 1});
  cases.push_back({input, files, {"-idx", "out.idx", "x.pk3"}, with(printed, "Done.\n"), 1});
  cases.push_back({input, files, {"-wad2", "out.wad", "x.pk3"}, with(printed, "Done.\n"), 1});
  cases.push_back({input, files, {"-png", "pics", "x.pk3", "palette.lmp"}, with(printed, "Done.\n"), 1});
  cases.push_back({input, files, {"-dst", "x.pk3", level}, with(printed, refused("x.pk3")), 1, {"a.dst"}});
  cases.push_back({input, files, {"-bsp", "x.pk3", "a.dst"}, with(printed, refused("x.pk3")), 1});
}

std::vector<command_case> command_cases() {
  std::vector<command_case> cases;
  for (const auto& [input, name, data] : std::vector<std::tuple<std::string, std::string, bytes>>{
           {"a text named .zip as the index", "x.zip", {'h', 'e', 'l', 'l', 'o', '\n'}},
           {"1000 random bytes named .pk3 as the index", "x.pk3", bytes(1000, 0x5a)},
           {"an empty file named .pk3 as the index", "x.pk3", {}}})
    cases.push_back({input, {{name, data}, {level, zipfix::level_a()}}, {"-dst", name, level},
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
  add_in_every_command(cases, "a member's size of 0xFFFFFFFF with no ZIP64 field", lying_size(),
                       {"File error: ZIP archive could not be read: an entry gives a size or offset as held in a "
                        "ZIP64 field it lacks.\n"});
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
    out += "| " + c.input + " | " + command + "` | " + printed + " | " + std::to_string(c.status) + " |\n";
  }
  return out + "\n";
}

TEST(SourceFailures, TableOfTheRobustnessDocumentIsTheCases) {
  support::expect_robustness_table("source-failures", command_table(), "the table of sources that fail");
}

}  // namespace
