// Hostile ZIP archives: each case gives its message and exit status, also
// under a 1 GiB address-space limit (the ZIP table of docs/robustness.md is
// made from these cases), and an archive cut at any byte gives a message or
// only textures that the whole archive holds at the same places.
#include <cstdlib>
#include <iostream>

#include "zip_support.hpp"

namespace {

using build::bytes;
using zipfix::entry;

using support::address_limit;
using support::address_limit_usable;

// One row drives both a run of the program and a line of the table in the document, so changing a
// message, a status or the text of a row changes both.
struct zip_case {
  std::string input;  // the row, as docs/robustness.md shows it
  // Where a case sets its own args, the file takes the name of the last argument, so that argument
  // must be the input file.
  bytes archive;      // written as x.zip, or as the first argument's file
  // Kept as a std::string and searched by length, so a message holding a NUL byte is matched past
  // that byte.
  std::string printed;  // must appear in the output, byte for byte
  int status;
  std::vector<std::string> args = {"-list", "x.zip"};
};

// Runs a case in a folder "plain" and, where the limit is usable, again in "limit". Each run must
// give the wanted text and status, and the limited run must print the same as the first. The
// checks are EXPECTs, so one failing case does not stop the rest, and the trace names the row.
void check(const zip_case& c) {
  SCOPED_TRACE(c.input);
  support::scratch_folder here;
  std::string first;
  for (const bool limited : {false, true}) {
    // The unlimited run comes first, so leaving here still has the case tested once; only the
    // comparison is lost.
    if (limited && !address_limit_usable) break;
    const auto folder = here.path() / (limited ? "limit" : "plain");
    std::filesystem::create_directories(folder);
    // The arguments are bare file names, so both the write below and the program depend on the
    // current folder.
    std::filesystem::current_path(folder);
    support::write_file(c.args.back(), c.archive);
    const auto r = support::run(c.args, limited ? address_limit : "");
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out.substr(0, 3000);
    EXPECT_EQ(r.status, c.status);
    std::string out = r.out;
    // The two folders differ only by name, so a printed path would make the outputs differ.
    // Writing "/plain/" over "/limit/" removes that difference, and the loop ends because each
    // replacement leaves one "/limit/" fewer.
    for (std::size_t at = out.find("/limit/"); at != std::string::npos; at = out.find("/limit/")) out.replace(at, 7, "/plain/");
    if (!limited) first = out;
    else EXPECT_EQ(out, first) << "the limit changed what was printed";
  }
}

const std::string level_size = std::to_string(zipfix::level_a().size());

bytes one_member(build::zip_entry e) { return build::zip({std::move(e)}); }

// Works on its own copy, so a member shared by several cases, such as the gigabyte of zeros, stays
// as it was. The change is a plain function pointer, so the lambdas passed here cannot capture
// anything.
build::zip_entry changed(build::zip_entry e, void (*change)(build::zip_entry&)) {
  change(e);
  return e;
}

// Writes the lowest byte first, as ZIP fields are stored: 0x7fffff00 becomes 00 ff ff 7f. A
// position outside the archive throws from at() instead of writing elsewhere.
void patch32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * i));
}

// A stored level whose bytes hold a whole second member, which the central
// directory names there: the two overlap.
bytes overlapping() {
  const bytes inner = build::zip({entry("maps/b.bsp", zipfix::level_b(), 0)});
  // Takes just b's local header (30 bytes), its name "maps/b.bsp" (10 bytes) and its stored data,
  // leaving out the central directory. This needs the member to be stored and to have no extra
  // field.
  const bytes local(inner.begin(), inner.begin() + static_cast<long>(30 + 10 + zipfix::level_b().size()));
  bytes b = build::zip({entry("maps/a.bsp", local, 0), entry("maps/b.bsp", zipfix::level_b(), 0)});
  // The end record is the last 22 bytes when the archive has no comment, and the offset of the
  // central directory is at byte 16 of it.
  const auto central = static_cast<std::size_t>(build::get32(b, b.size() - 22 + 16));
  // The first central entry takes 46 bytes and a 10-byte name, so the second starts at 56; its
  // local header offset is 42 bytes in, at 98. The new value 40 is where a's data begins, just
  // after a's own 30-byte header and 10-byte name.
  patch32(b, central + 46 + 10 + 42, 30 + 10);  // b's local header: inside a's bytes
  return b;
}

// The second of two stored levels declares 100 bytes more than it has.
bytes sizes_into_directory() {
  bytes b = build::zip({entry("maps/a.bsp", zipfix::level_a(), 0), entry("maps/b.bsp", zipfix::level_b(), 0)});
  // Steps over the first central entry, 46 bytes and a 10-byte name, to reach the second.
  const auto second = static_cast<std::size_t>(build::get32(b, b.size() - 22 + 16)) + 46 + 10;
  const auto size = static_cast<std::uint32_t>(zipfix::level_b().size() + 100);
  // Bytes 20 and 24 of a central entry are the packed and the unpacked size. Both are raised
  // alike, so they still agree as a stored member's must; b is the last member, so its 100 extra
  // bytes reach into the central directory.
  patch32(b, second + 20, size);
  patch32(b, second + 24, size);
  return b;
}

bytes header_past_end() {
  bytes b = build::zip({entry("maps/a.bsp", zipfix::level_a())});
  // Only the local header offset, at byte 42 of the first central entry, is changed; the end
  // record still points to the true central directory.
  patch32(b, static_cast<std::size_t>(build::get32(b, b.size() - 22 + 16)) + 42, 0x7fffff00);
  return b;
}

// The depth counts the archives, the innermost included: 1 gives a plain ZIP with a level, and 32
// wraps that one 31 times. The wrappers are stored, so the inner archives lie in the file as they
// are.
bytes nested_zips(int depth) {
  bytes b = build::zip({entry("maps/a.bsp", zipfix::level_a())});
  for (int k = 1; k < depth; ++k) b = build::zip({entry("in.zip", b, 0)});
  return b;
}

// 1 GiB of zeros, deflated once for every case that needs it.
const build::zip_entry& gigabyte_of_zeros() {
  // Built on the first call and kept for later ones, including the call that makes the table.
  // Callers get a const reference and must copy it to change it.
  static const build::zip_entry e = build::zeros_member("maps/a.bsp", 1LL << 30);
  return e;
}

std::vector<zip_case> zip_cases() {
  // The row that cuts this archive drops 40 bytes: the 22-byte end record and the last 18 bytes of
  // the central directory.
  const bytes good = zipfix::pk3();
  const std::string skip = "Skipping ZIP member maps/a.bsp: ";
  const std::string damaged = "File error: ZIP member maps/a.bsp: ";
  build::zip_entry a = entry("maps/a.bsp", zipfix::level_a());
  // Half of the real stream goes with the CRC-32 and size of the whole level, so the missing bytes
  // are what the case tests.
  bytes cut_stream = build::raw_deflate(zipfix::level_a());
  cut_stream.resize(cut_stream.size() / 2);
  build::zip_entry truncated = a;
  truncated.packed = cut_stream;
  truncated.crc = build::crc_of(zipfix::level_a());
  truncated.declared = static_cast<long long>(zipfix::level_a().size());
  // Skipped members leave status 0, while "File error" rows end with 1. The offset 46 in the "../"
  // row is the 30-byte local header plus the 16-byte name. Strings holding a NUL byte give their
  // length, 12 for the name and 61 for the message, since they would otherwise end at that byte;
  // editing either text means counting again.
  return {
      {"empty file", {}, "Not a ZIP archive.\n", 1},
      {"1000 random bytes", bytes(1000, 0x5a), "Not a ZIP archive.\n", 1},
      {"cut anywhere (here inside the central directory)", bytes(good.begin(), good.end() - 40),
       "File error: ZIP archive is cut short or damaged: no central directory fits its members.\n", 1},
      {"central directory offset past the end", [&] {
         bytes b = good;
         build::set32(b, b.size() - 22 + 16, 0x7fffff00);
         return b;
       }(), "File error: ZIP archive could not be read: Zip archive inconsistent.\n", 1},
      {"a member's sizes running into the central directory", sizes_into_directory(),
       "File error: ZIP archive is cut short or damaged: no central directory fits its members.\n", 1},
      {"a member's local header offset past the end", header_past_end(),
       "File error: ZIP archive is cut short or damaged: no central directory fits its members.\n", 1},
      {"member of compression method 12 (bzip2)", one_member(changed(a, [](build::zip_entry& e) { e.method = 12; })),
       skip + "compression method 12 is not read (only stored and deflated).\n", 0},
      {"encrypted member", one_member(changed(a, [](build::zip_entry& e) { e.encrypted = true; })),
       skip + "it is encrypted.\n", 0},
      {"deflated member whose CRC-32 does not match", one_member(changed(a, [](build::zip_entry& e) { e.crc_flip = 1; })),
       damaged + "its CRC-32 does not match its bytes.\n", 1},
      {"deflated stream cut short", one_member(truncated), damaged + "its bytes are cut short.\n", 1},
      {"member declaring 100 bytes more than it inflates to",
       one_member(changed(a, [](build::zip_entry& e) { e.declared = static_cast<long long>(e.data.size()) + 100; })),
       damaged + "its bytes are cut short.\n", 1},
      {"member declaring 100 bytes, inflating to " + level_size,
       one_member(changed(a, [](build::zip_entry& e) { e.declared = 100; })),
       damaged + "it inflates to more than the 100 bytes it declares.\n", 1},
      {"stored member declaring 100 bytes more than it stores",
       one_member(changed(entry("maps/a.bsp", zipfix::level_a(), 0), [](build::zip_entry& e) { e.declared = static_cast<long long>(e.data.size()) + 100; })),
       damaged + "it is stored, yet declares " + std::to_string(zipfix::level_a().size() + 100) + " bytes in " + level_size + ".\n", 1},
      {"member claiming 4294967280 bytes in a small archive",
       one_member(changed(a, [](build::zip_entry& e) { e.declared = 0xfffffff0LL; })),
       skip + "it declares 4294967280 bytes, more than this source may still inflate.\n", 0},
      {"a bomb: 1 GiB of zeros deflated to 1 MB", one_member(gigabyte_of_zeros()),
       skip + "it declares 1073741824 bytes, more than this source may still inflate.\n", 0},
      {"a bomb declaring 1000 bytes: 1 GiB of zeros deflated to 1 MB",
       one_member(changed(gigabyte_of_zeros(), [](build::zip_entry& e) { e.declared = 1000; })),
       damaged + "it inflates to more than the 1000 bytes it declares.\n", 1},
      {"two members whose bytes overlap", overlapping(), "File error: ZIP member maps/b.bsp: it overlaps another member.\n", 1},
      {"65535 entries", zipfix::many_entries(65535), "File error: ZIP archive holds 65535 or more entries.\n", 1},
      {"a member path holding \"//\"", one_member(entry("maps//a.bsp", zipfix::level_a())),
       "Skipping ZIP member maps//a.bsp: its member name would be ambiguous (a path on its way holds \"//\" or ends in \"/\").\n", 0},
      {"a member path with \"../\" (read, never extracted)", one_member(entry("../../maps/a.bsp", zipfix::level_a(), 0)),
       "Found BSP file ../../maps/a.bsp (" + level_size + " bytes) at 46.\n", 0},
      {"a member name with a NUL byte (libzip shows a blank)",
       one_member(entry(std::string("maps/a\0b.bsp", 12), zipfix::level_a(), 0)),
       std::string("Skipping ZIP member maps/a\0b.bsp: its name holds a NUL byte.\n", 61), 0},
      {"an empty level (passed over: it holds nothing)", one_member(entry("maps/a.bsp", {}, 0)),
       "Opening ZIP file with 1 file.\n\nNo files indexed.\n", 0},
      {"a ZIP in a PAK, running past the PAK (`-list x.pak`)", [] {
         // The last four bytes of this PAK are the size of its only member. Setting them to the
         // size of the whole file must overrun, since the member starts after the PAK header.
         bytes p = build::pak({{"x.zip", build::zip({entry("maps/a.bsp", zipfix::level_a())})}});
         build::set32(p, p.size() - 4, static_cast<std::int32_t>(p.size()));
         return p;
       }(),
       "File error: Nested archive does not lie inside the archive that holds it.\n", 1, {"-list", "x.pak"}},
      {"ZIPs nested 32 deep", nested_zips(32), "Found 2 new miptextures.\n", 0},
      {"ZIPs nested 33 deep", nested_zips(33), "File error: Archives are nested too deeply.\n", 1},
  };
}

// An IDX names a compressed member only in the form the program writes.
std::vector<zip_case> idx_cases() {
  // The index has one file name and one texture, "wall", 16x16 at 189, which is what the accepted
  // row expects to see listed. Just x.idx is written, not the archives it names.
  const auto idx_naming = [](const std::string& name) {
    return build::idx({name}, {{"wall", 16, 16, 0, 189}});
  };
  const std::string refused =
      "Opening IDX file which indexes 1 file\nFile error: IDX file holds a malformed archive member name.\n";
  const std::vector<std::string> list = {"-list", "x.idx"};
  return {
      {"IDX: a member of an archive named by a relative name (a.zip//maps/a.bsp)", idx_naming("a.zip//maps/a.bsp"),
       refused, 1, list},
      {"IDX: a member that holds no textures (/q/a.zip//readme.txt)", idx_naming("/q/a.zip//readme.txt"), refused, 1,
       list},
      {"IDX: a member of a level (/q/a.bsp//b.bsp)", idx_naming("/q/a.bsp//b.bsp"), refused, 1, list},
      {"IDX: an empty member path (/q/a.zip//)", idx_naming("/q/a.zip//"), refused, 1, list},
      {"IDX: a member of a member, each named rightly (/q/a.pak//b.zip//maps/a.bsp)",
       idx_naming("/q/a.pak//b.zip//maps/a.bsp"), "\"wall\" (16x16) at 189 in file #1\n", 0, list},
  };
}

TEST(HostileZip, Archives) {
  for (const zip_case& c : zip_cases()) check(c);
}

TEST(HostileZip, IdxMemberNames) {
  for (const zip_case& c : idx_cases()) check(c);
}

// Every identity found in a cut archive lies where the whole archive has it.
TEST(HostileZip, ArchivesCutAtEveryByteGiveAMessageOrPartOfTheirTextures) {
  support::scratch_folder here;
  // Mixes a stored level, a WAD and a nested archive, so the cuts fall in different kinds of data.
  const bytes archive = build::zip({entry("maps/a.bsp", zipfix::level_a(), 0), entry("t.wad", zipfix::wad()),
                                    entry("in.pk3", build::zip({entry("maps/b.bsp", zipfix::level_b())}))});
  support::write_file("x.zip", archive);
  const auto whole = zipfix::read_sources({"x.zip"});
  ASSERT_FALSE(whole.failed) << whole.log;
  // Guards the loop below: with nothing found in the whole archive, there would be nothing to
  // compare the parts with.
  ASSERT_EQ(whole.entries.size(), 5u) << whole.log;
  // Runs from the empty file to one byte short of the whole. Failing to read a part is allowed, so
  // that flag is not checked; what counts is that no texture is new or moved.
  for (std::size_t n = 0; n < archive.size(); ++n) {
    // The same name is used again, so the file names of a part can equal those of the whole.
    support::write_file("x.zip", bytes(archive.begin(), archive.begin() + static_cast<long>(n)));
    const auto part = zipfix::read_sources({"x.zip"});
    for (const auto& [id, at] : part.entries) {
      // File numbers may differ between the two reads, so the names behind them are compared, not
      // the numbers.
      const auto found = whole.entries.find(id);
      ASSERT_TRUE(found != whole.entries.end() && found->second.offset == at.offset &&
                  part.files[static_cast<std::size_t>(at.file)] == whole.files[static_cast<std::size_t>(found->second.file)])
          << "cut at " << n << ": " << id;
    }
  }
}

// ---- the ZIP table of docs/robustness.md -------------------------------------

// Shown as code: a line end as \n, a NUL byte as \0, a bar escaped.
std::string as_code(const std::string& text) {
  // A raw line end or bar would break the table row it stands in. A backslash already in the text
  // is left as it is.
  std::string out = "`";
  for (const char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\0')
      out += "\\0";
    else if (c == '|')
      out += "\\|";
    else
      out += c;
  }
  return out + "`";
}

std::string zip_table() {
  std::string out = "**ZIP and PK3 archives (`-list x.zip`; IDX rows: `-list x.idx`)**\n\n"
                    "| Input | Printed (exactly, `\\n` a line end) | Status |\n|---|---|---|\n";
  // Row order is that of the two lists, ZIP cases first. The input text goes in unescaped, so it
  // must not hold a bar or a line end.
  std::vector<zip_case> cases = zip_cases();
  for (const zip_case& c : idx_cases()) cases.push_back(c);
  for (const zip_case& c : cases)
    out += "| " + c.input + " | " + as_code(c.printed) + " | " + std::to_string(c.status) + " |\n";
  return out + "\n";
}

TEST(HostileZip, TableOfTheRobustnessDocumentIsTheCases) {
  // The text is built anew from the cases run above, so a row added, moved or reworded there also
  // needs the document brought up to date.
  support::expect_robustness_table("hostile-zip", zip_table(), "the ZIP table");
}

}  // namespace
