// The hostile-input cases of BSP, PAK, WAD2, IDX and palette sources: each
// a row of the tables of docs/robustness.md.  Files made to break a reader,
// the command run on them, what it prints and its status; a row that gives
// the whole log of reading its source is checked in process too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builders.hpp"
#include "index/miptex_index.hpp"

namespace hostile {

using build::bytes;
using build::cut;

// Takes the buffer by value, so the caller's bytes stay as they were and calls can be nested to
// change several fields of one well-formed file, as the rows with two changed fields do.
inline bytes with32(bytes b, std::size_t at, std::int32_t v) {
  build::set32(b, at, v);
  return b;
}

inline bytes concat(bytes b, const bytes& tail) {
  build::append(b, tail);
  return b;
}

// Each directory entry is 64 bytes: a 56-byte name field, then the member's offset and its size.
// The body starts at 12, right after the header, and the directory follows it. A 100-byte member
// with 16 copies puts the directory at 112 with a size of 1024, so the file grows by 64 bytes for
// each extra path to the same body.
inline bytes pak_of_same_member(const std::string& member_name, const bytes& member, int copies) {
  // One body, and `copies` directory entries that all point at it.
  bytes b = {'P', 'A', 'C', 'K'};
  build::put32(b, static_cast<std::int32_t>(12 + member.size()));
  build::put32(b, 64 * copies);
  build::append(b, member);
  // Every entry gets the same offset, 12, so a reader that follows them all meets the same bytes
  // `copies` times.
  for (int k = 0; k < copies; ++k) {
    build::put_name(b, member_name, 56);
    build::put32(b, 12);
    build::put32(b, static_cast<std::int32_t>(member.size()));
  }
  return b;
}

// A row: the files it writes, the command run on them, what that prints.
struct hostile_case {
  std::string input;  // "table: row", as docs/robustness.md shows it
  // The first pair is the source that an in-process check reads, so a row with several files has
  // to put that one first.
  std::vector<std::pair<std::string, bytes>> files;
  std::vector<std::string> args;
  // May be just a part of the output: many rows begin at the "File error: " line and leave out
  // what comes before it. Where the text is a number in a message, it has to match to the digit.
  std::string printed;  // must appear in the output, byte for byte
  int status;
  // Where set, the whole log of reading the first file in process, after
  // its "Analyzing file" line: the row is an in-process check too.
  std::string log = {};
};

// `c` as an in-process check too: reading its first file logs `log`, or
// what the row prints where no log is given.
inline hostile_case in_process(hostile_case c, std::string log = {}) {
  // A source that fails ends with its "File error: " line and an empty line.
  const std::size_t last = c.printed.rfind('\n', c.printed.size() - 2);
  // The 12 is the length of "File error: ". When no earlier line end exists, the message is a
  // single line and the comparison starts at 0.
  const bool failed = c.printed.compare(last == std::string::npos ? 0 : last + 1, 12, "File error: ") == 0;
  // Lets a row be written with one line end after its error, while the log it is compared with has
  // the empty line too. This has to come before `log` is filled from `printed` below.
  if (failed && c.printed.size() >= 2 && c.printed.compare(c.printed.size() - 2, 2, "\n\n") != 0) c.printed += "\n";
  c.log = log.empty() ? c.printed : std::move(log);
  return c;
}

// A row read by "-list" whose output holds `log`, the whole log of reading
// its one file in process.
// A named source whose header is of another kind than its name tells is read
// as nothing, and fails as a damaged one does.
inline bool read_as_nothing(const std::string& log) {
  for (const char* line : {"Bad BSP file header", "Bad DST file header.", "Invalid PAK file header.", "Invalid WAD2 file header.",
                           "IDX file does not begin with", "Not a ZIP archive."})
    if (log.rfind(line, 0) == 0) return true;
  return false;
}

// The whole log serves both as the text the command must print and as the in-process log. The
// status follows from it: 1 when it holds "File error: " or begins with a refused header,
// otherwise 0. "Invalid PAK file header.\n\n" thus gives 1 without an error line, and "Opening PAK
// file with 0 files.\n\n" gives 0.
inline hostile_case read_row(const std::string& input, const std::string& name, bytes data, const std::string& log) {
  return {input, {{name, std::move(data)}}, {"-list", name}, log,
          log.find("File error: ") == std::string::npos && !read_as_nothing(log) ? 0 : 1, log};
}

// The level of most BSP rows: the miptexture lump at 133 holds the slot
// count, four slots (137 to 152: "wall", "sky4", an empty one, "+0button")
// and the records from 153 on.
inline bytes level() {
  // Of the four slots one is left empty, so a good read logs "Opening BSP file with 4
  // miptextures." but "Found 3 new miptextures.". Adding, removing or resizing a texture here
  // moves the numbers that the BSP rows and nested_log spell out.
  build::bsp l;
  l.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("sky4", 64, 32, 4), {},
             build::miptex_record("+0button", 8, 8, 3)};
  return l.build();
}
// These are byte positions in what level() builds. The header has a 4-byte version and then lumps
// of 8 bytes, offset before size, which puts the miptexture lump's pair at 20 and 24. The lump
// starts with the slot count at 133, the four 4-byte slots fill 137 to 152, and the first record
// follows at 153. A change to the number of slots moves first_record.
inline constexpr std::size_t mip_offset_field = 20, mip_size_field = 24, slot_count_at = 133, first_slot = 137,
                      first_record = 153;

// With a single slot the record sits at 133 + 4 + 4 = 141, the position that the row on the
// 16-byte name expects to see listed.
inline bytes one_texture_level(const bytes& record) {
  build::bsp l;
  l.slots = {record};
  return l.build();
}

// "wall" at 12 and the palette; the directory follows them.
inline const std::vector<build::wad_lump> wad_lumps = {build::texture_lump("wall", 16, 16, 1),
                                                {"palette", build::palette(), 64}};
inline bytes wad() { return build::wad2(wad_lumps); }

inline bytes pak_of_level() { return build::pak({{"maps/a.bsp", level()}}); }
// Reads the directory offset from the header field at 4. Call it on a well-formed PAK, before that
// field is damaged: a negative offset would turn into a huge unsigned one.
inline std::size_t pak_dir(const bytes& pak) { return static_cast<std::size_t>(build::get32(pak, 4)); }

// Depth counts the PAK files, so depth 1 is one PAK that holds the level itself. Each turn of the
// loop wraps the result in another PAK with a single member, adding a 12-byte header and a 64-byte
// directory entry.
inline bytes nested_paks(int depth) {
  bytes p = build::pak({{"maps/a.bsp", level()}});
  for (int k = 1; k < depth; ++k) p = build::pak({{"inner.pak", p}});
  return p;
}

inline std::vector<std::string> list(const std::string& name) { return {"-list", name}; }

// Measured from the level itself, so the logs that quote its size follow any change to level(). It
// is set during dynamic initialization, as are the strings below, so the functions that read them
// must not be called from an initializer that runs earlier.
inline const std::string level_size = std::to_string(level().size());

// The parts of the logs the rows give whole.
// The lines of a source that failed: the message, and the empty line after
// every source (one of its own when the message ends in a line end).
inline std::string error(const std::string& message) {
  return "File error: " + message + (message.back() == '\n' ? "\n" : "\n\n");
}
// Only 1 takes the singular. 0 and negative counts get the "s", as in "Opening PAK file with -1
// files.".
inline std::string plural(long long n, const std::string& one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}
// These three end in a line end of their own, which error() allows for. They are meant to be
// passed to it as they stand.
inline const std::string dir_bsp = "Failed to read BSP miptexture directory.\n";
inline const std::string dir_pak = "Failed to read PAK directory.\n";
inline const std::string dir_wad = "Failed to read WAD2 directory.\n";
inline const std::string bad_bsp = "Bad BSP file header (possibly not version 29).\n";
inline const std::string not_inside = error("Nested PAK file does not lie inside the PAK file that holds it.");

// What reading nested_paks(`depth`) logs: each PAK opened down to the level,
// or the refusal past the deepest nesting allowed.
inline std::string nested_log(int depth) {
  const bytes whole = nested_paks(depth);
  std::string log;
  long long size = static_cast<long long>(whole.size());
  // Runs once for each nested PAK that gets announced. At depth 32 that is 31 times, leaving the
  // innermost PAK for the last return. At depth 33 it runs 32 times, and the refusal follows the
  // 32nd "Found rare nested PAK" line without another "Opening" line.
  for (int k = 0; k < depth - 1 && k < miptex_index::max_pak_depth; ++k) {
    // A PAK with one member is that member plus a 12-byte header and a 64-byte directory entry, so
    // taking off 76 gives the size of the PAK inside. The positions logged are counted from the
    // start of the outermost file and grow by one header, 12, at each level.
    size -= 12 + 64;
    log += "Opening PAK file with 1 file.\nFound rare nested PAK file inner.pak (" + std::to_string(size) +
           " bytes) at " + std::to_string(12 * (k + 1)) + ".\n";
  }
  if (depth > miptex_index::max_pak_depth) return log + error("PAK files are nested too deeply.");
  return log + "Opening PAK file with 1 file.\nFound BSP file maps/a.bsp (" + level_size + " bytes) at " +
         std::to_string(12 * depth) + ".\nOpening BSP file with 4 miptextures.\nFound 3 new miptextures.\n\n";
}

inline std::vector<hostile_case> bsp_cases() {
  const bytes l = level();
  const auto as_bsp = [](bytes b) { return std::vector<std::pair<std::string, bytes>>{{"x.bsp", std::move(b)}}; };
  // All 16 bytes of the name field are used, so no terminating zero is left and a reader has to
  // stop at the field's width.
  bytes sixteen = one_texture_level(build::miptex_record("0123456789abcdef", 16, 16, 2));
  const auto size = static_cast<std::int32_t>(l.size());
  const std::string open4 = "Opening BSP file with 4 miptextures.\n";
  bytes ibsp = l;
  // Replaces the 4-byte version number at the start of the header and leaves all other bytes as
  // they were.
  std::memcpy(ibsp.data(), "IBSP", 4);
  // Slots take 4 bytes each and start after the count, so the division gives how many fit between
  // there and the end of the file, and the 1 added is the first count that does not. It is worked
  // out from the file's size, so the row stays right at the boundary when the level changes.
  const auto beyond = static_cast<std::int32_t>((size - slot_count_at - 4) / 4 + 1);
  // Offsets add up: a slot counts from the lump at 133 and a level offset from its record. Slot
  // -134 therefore means byte -1, the nearest position before the file, while slot -2 means 131,
  // or 0x83, still inside the file, so it is listed as an invalid miptexture with status 0. Slot
  // 2147483647 plus 133 no longer fits in 32 bits. Inside a record the width is at 16, the height
  // at 20 and the four level offsets at 24 to 36. Width 7 is reported at 0x99, which is 153, or
  // 0x14 from the lump.
  return {
      {"BSP: empty file", as_bsp({}), list("x.bsp"), "Bad BSP file header (possibly not version 29).\n", 1},
      read_row("BSP: version 30", "x.bsp", with32(l, 0, 30), bad_bsp + "\n"),
      read_row("BSP: \"IBSP\" where the version stands", "x.bsp", ibsp, bad_bsp + "\n"),
      {"BSP: cut inside the header (100 of 124 bytes)", as_bsp(cut(l, 100)), list("x.bsp"),
       "File error: BSP file header is cut short.\n", 1},
      {"BSP: cut after the header", as_bsp(cut(l, 124)), list("x.bsp"),
       "Opening BSP file with 0 miptextures.\nFile error: Failed to read BSP miptexture directory.\n\n", 1},
      {"BSP: cut inside the slot directory", as_bsp(cut(l, first_slot + 6)), list("x.bsp"),
       "Opening BSP file with 4 miptextures.\nFile error: Failed to read BSP miptexture directory.\n\n", 1},
      {"BSP: cut inside a miptexture's name", as_bsp(cut(l, first_record + 10)), list("x.bsp"),
       "File error: Could not read miptexture.\n", 1},
      {"BSP: cut inside a miptexture's level 0", as_bsp(cut(l, first_record + 100)), list("x.bsp"),
       "File error: Bad offset in miptexture!\n", 1},
      {"BSP: slot count 0", as_bsp(with32(l, slot_count_at, 0)), list("x.bsp"),
       "Opening BSP file with 0 miptextures.\nFound 0 new miptextures.\n", 0},
      in_process({"BSP: slot count -1", as_bsp(with32(l, slot_count_at, -1)), list("x.bsp"),
                  "Opening BSP file with -1 miptextures.\nFile error: Negative miptexture count in BSP file.\n", 1}),
      in_process({"BSP: slot count 2147483647", as_bsp(with32(l, slot_count_at, 0x7fffffff)), list("x.bsp"),
                  "Opening BSP file with 2147483647 miptextures.\n"
                  "File error: Failed to read BSP miptexture directory.\n\n",
                  1}),
      read_row("BSP: slot count one more than the file can hold", "x.bsp", with32(l, slot_count_at, beyond),
               "Opening BSP file with " + plural(beyond, "miptexture") + ".\n" + error(dir_bsp)),
      {"BSP: miptexture lump of size 0", as_bsp(with32(l, mip_size_field, 0)), list("x.bsp"),
       "Opening BSP file with 0 miptextures.\nFound 0 new miptextures.\n", 0},
      in_process({"BSP: miptexture lump offset -1000 (before the start)", as_bsp(with32(l, mip_offset_field, -1000)),
                  list("x.bsp"), "File error: Bad offset of the miptexture lump in BSP file.\n", 1}),
      read_row("BSP: miptexture lump offset 10 bytes past the end", "x.bsp", with32(l, mip_offset_field, size + 10),
               "Opening BSP file with 0 miptextures.\n" + error(dir_bsp)),
      {"BSP: miptexture lump offset 2147483632 (past the end)", as_bsp(with32(l, mip_offset_field, 0x7ffffff0)),
       list("x.bsp"), "File error: Failed to read BSP miptexture directory.\n\n", 1},
      {"BSP: slot offset -1000 (before the start)", as_bsp(with32(l, first_slot, -1000)), list("x.bsp"),
       "File error: Bad offset in BSP file.\n", 1},
      read_row("BSP: slot offset at the byte before the file's start", "x.bsp",
               with32(l, first_slot, -static_cast<std::int32_t>(slot_count_at) - 1),
               open4 + error("Bad offset in BSP file.")),
      read_row("BSP: slot offset the file's size (past the end)", "x.bsp", with32(l, first_slot, size),
               open4 + error("Could not read miptexture.")),
      {"BSP: slot offset -2 (not an empty slot)", as_bsp(with32(l, first_slot, -2)), list("x.bsp"),
       "Invalid miptexture \"bad in old BSP\" (0x0) at 0x83 (base+0xfffffffe)\n", 0},
      {"BSP: slot offset 2147483647 (lump offset + slot offset passes 2^31)",
       as_bsp(with32(l, first_slot, 0x7fffffff)), list("x.bsp"), "File error: Could not read miptexture.\n", 1},
      {"BSP: level offset 2147483647 (record offset + level offset passes 2^31)",
       as_bsp(with32(l, first_record + 24, 0x7fffffff)), list("x.bsp"), "File error: Bad offset in miptexture!\n",
       1},
      {"BSP: level offset -2147483648", as_bsp(with32(l, first_record + 24, INT32_MIN)), list("x.bsp"),
       "File error: Bad offset in miptexture!\n", 1},
      read_row("BSP: level offset -1000 (before the start)", "x.bsp", with32(l, first_record + 24, -1000),
               open4 + error("Bad offset in miptexture!")),
      read_row("BSP: level offset the file's size (past the end)", "x.bsp", with32(l, first_record + 24, size),
               open4 + error("Bad offset in miptexture!")),
      read_row("BSP: level 3's offset the file's size (past the end)", "x.bsp", with32(l, first_record + 36, size),
               open4 + error("Could not read miptexture.")),
      {"BSP: a 8192 x 8192 miptexture in a 3.5 KB file, gathered into a WAD2",
       as_bsp(with32(with32(l, first_record + 16, 8192), first_record + 20, 8192)), {"-wad2", "out.wad", "x.bsp"},
       "File error: Bad offset in miptexture!\n", 1},
      {"BSP: miptexture of width 7", as_bsp(with32(l, first_record + 16, 7)), list("x.bsp"),
       "Invalid miptexture \"bad in old BSP\" (0x0) at 0x99 (base+0x14)\n", 0},
      {"BSP: a 16-byte miptexture name (no terminator)", as_bsp(sixteen), list("x.bsp"),
       "\"0123456789abcdef\" (16x16) at 141 in file #1\n", 0},
  };
}

inline std::vector<hostile_case> pak_cases() {
  const bytes p = pak_of_level();
  // Taken from the undamaged PAK. In its one entry the member's offset is at dir + 56 and its size
  // at dir + 60.
  const std::size_t dir = pak_dir(p);
  const auto as_pak = [](bytes b) { return std::vector<std::pair<std::string, bytes>>{{"x.pak", std::move(b)}}; };
  // A PAK whose one member is the whole PAK itself.
  bytes self = build::pak({{"self.pak", bytes(1, 0)}});
  // The 1-byte member only makes room for a directory entry. Pointing that entry at offset 0 with
  // the size of the whole file makes the member the same bytes as its holder, so following it
  // would never end.
  self = with32(with32(self, pak_dir(self) + 56, 0), pak_dir(self) + 60, static_cast<std::int32_t>(self.size()));
  // A nested PAK one byte longer than the archive around it.
  bytes outgrown = build::pak({{"inner.pak", build::pak({})}});
  // The member still starts at 12 but now claims the size of the whole archive, so its end lies 12
  // bytes past the archive's.
  outgrown = with32(outgrown, pak_dir(outgrown) + 60, static_cast<std::int32_t>(outgrown.size()));
  // A nested PAK whose member offset, added to its base, passes 2^31.
  bytes far = build::pak({{"inner.pak", build::pak({{"maps/a.bsp", level()}})}});
  // The inner PAK starts at 12, so its directory offset is read from a copy that begins there and
  // then moved back by 12 to a position in the outer file. The outer directory at the tail of that
  // copy does no harm, as only the header is read.
  const std::size_t inner_dir = 12 + pak_dir(bytes(far.begin() + 12, far.end()));
  // 0x7ffffff8 is 2147483640. Added to the inner PAK's position of 12 it gives 2147483652, just
  // over 2^31 = 2147483648, and the row expects that sum in print, not a wrapped negative number.
  far = with32(far, inner_dir + 56, 0x7ffffff8);
  // 52 letters and ".bsp" make 56 bytes, the full width of the name field, with no room for a
  // terminating zero.
  const std::string long_name = std::string(52, 'n') + ".bsp";
  const auto size = static_cast<std::int32_t>(p.size());
  const std::string open1 = "Opening PAK file with 1 file.\n";
  const std::string found = "Found BSP file maps/a.bsp (" + level_size + " bytes) at ";
  bytes magic = p;
  magic[3] = 'X';
  // A PAK that holds a PAK holding the level: `nested_at` gives the inner
  // one's directory entry another place and size, `nested_log` is what
  // reading logs up to that entry.
  const bytes holder = build::pak({{"inner.pak", build::pak({{"maps/a.bsp", level()}})}});
  const auto holder_size = static_cast<std::int32_t>(holder.size());
  const auto nested_at = [&](std::int32_t offset, std::int32_t member_size) {
    // The holder has one entry and its directory is the last thing in the file, so the final 8
    // bytes are that entry's offset and size. A second member or anything after the directory
    // would break this.
    return with32(with32(holder, holder.size() - 8, offset), holder.size() - 4, member_size);
  };
  // Hides the function of the same name inside pak_cases, which is why the rows on nesting depth
  // write hostile::nested_log.
  const auto nested_log = [&](std::int32_t offset, std::int32_t member_size) {
    return open1 + "Found rare nested PAK file inner.pak (" + std::to_string(member_size) + " bytes) at " +
           std::to_string(offset) + ".\n";
  };
  // The file count is the directory size divided by 64, rounded toward zero: 63 gives 0 files and
  // passes, -64 gives -1, and -1 gives 0 yet must still be refused, so the sign has to be checked
  // on the size and not on the count. For nested PAKs the rows fix the boundary on both sides:
  // offset 0 with the holder's full size is refused, with one byte less it is opened; offset 12
  // with holder_size - 11 ends at holder_size + 1, one byte too far.
  return {
      read_row("PAK: wrong magic", "x.pak", magic, "Invalid PAK file header.\n\n"),
      {"PAK: cut inside the header", as_pak(cut(p, 8)), list("x.pak"), "File error: PAK file header is cut short.\n",
       1},
      {"PAK: cut anywhere before the end of its directory (here inside it)", as_pak(cut(p, p.size() - 10)),
       list("x.pak"), "Opening PAK file with 1 file.\nFile error: Failed to read PAK directory.\n\n", 1},
      {"PAK: directory size 0", as_pak(with32(p, 8, 0)), list("x.pak"), "Opening PAK file with 0 files.\n\n", 0},
      read_row("PAK: directory size 63 (less than one entry)", "x.pak", with32(p, 8, 63),
               "Opening PAK file with 0 files.\n\n"),
      in_process({"PAK: directory size -64", as_pak(with32(p, 8, -64)), list("x.pak"),
                  "Opening PAK file with -1 files.\nFile error: Negative directory size in PAK file.\n", 1}),
      read_row("PAK: directory size -1", "x.pak", with32(p, 8, -1),
               "Opening PAK file with 0 files.\n" + error("Negative directory size in PAK file.")),
      in_process({"PAK: directory size 2147483584", as_pak(with32(p, 8, 0x7fffffc0)), list("x.pak"),
                  "Opening PAK file with 33554431 files.\nFile error: Failed to read PAK directory.\n\n", 1}),
      {"PAK: directory offset -12 (before the start)", as_pak(with32(p, 4, -12)), list("x.pak"),
       "File error: Failed to read PAK directory.\n\n", 1},
      read_row("PAK: directory offset -20 (before the start)", "x.pak", with32(p, 4, -20), open1 + error(dir_pak)),
      {"PAK: directory offset past the end", as_pak(with32(p, 4, 0x7fffff00)), list("x.pak"),
       "File error: Failed to read PAK directory.\n\n", 1},
      read_row("PAK: directory offset the file's size (past the end)", "x.pak", with32(p, 4, size),
               open1 + error(dir_pak)),
      {"PAK: member offset -5 (before the start)", as_pak(with32(p, dir + 56, -5)), list("x.pak"),
       "Found BSP file maps/a.bsp (" + level_size + " bytes) at -5.\nFile error: Bad member offset in PAK file.\n", 1},
      read_row("PAK: member offset -100 (before the start)", "x.pak", with32(p, dir + 56, -100),
               open1 + found + "-100.\n" + error("Bad member offset in PAK file.")),
      {"PAK: member offset past the end", as_pak(with32(p, dir + 56, 0x7fffff00)), list("x.pak"),
       "Found BSP file maps/a.bsp (" + level_size + " bytes) at 2147483392.\n"
       "Bad BSP file header (possibly not version 29).\n"
       "File error: Could not read PAK member.\n",
       1},
      read_row("PAK: member offset the file's size (past the end)", "x.pak", with32(p, dir + 56, size),
               open1 + found + std::to_string(size) + ".\n" + bad_bsp + error("Could not read PAK member.")),
      {"PAK: nested member offset + its PAK's position passes 2^31", as_pak(far), list("x.pak"),
       "Found BSP file maps/a.bsp (" + level_size + " bytes) at 2147483652.\n"
       "Bad BSP file header (possibly not version 29).\n"
       "File error: PAK member inner.pak: Could not read PAK member.\n",
       1},
      in_process({"PAK: a PAK that contains itself", as_pak(self), list("x.pak"),
                  "Found rare nested PAK file self.pak (" + std::to_string(self.size()) +
                      " bytes) at 0.\nFile error: Nested PAK file does not lie inside the PAK file that holds it.\n",
                  1},
                 open1 + "Found rare nested PAK file self.pak (" + std::to_string(self.size()) + " bytes) at 0.\n" +
                     not_inside),
      {"PAK: a nested PAK running past the one that holds it", as_pak(outgrown), list("x.pak"),
       "File error: Nested PAK file does not lie inside the PAK file that holds it.\n", 1},
      read_row("PAK: a nested PAK running one byte past the one that holds it", "x.pak",
               nested_at(12, holder_size - 11), nested_log(12, holder_size - 11) + not_inside),
      // All but the last byte of the PAK itself: inside it, so read once, and
      // read within its own bytes, which end before the directory it shares
      // with its holder.
      read_row("PAK: a nested PAK of all but the last byte of the one that holds it", "x.pak",
               nested_at(0, holder_size - 1),
               nested_log(0, holder_size - 1) + open1 + error("PAK member inner.pak: " + dir_pak)),
      read_row("PAK: a nested PAK of size -1", "x.pak", nested_at(12, -1), nested_log(12, -1) + not_inside),
      read_row("PAK: a nested PAK at offset -12 (before the start)", "x.pak", nested_at(-12, 40),
               nested_log(-12, 40) + not_inside),
      in_process({"PAK: PAKs nested 32 deep", as_pak(nested_paks(32)), list("x.pak"), "Found 3 new miptextures.\n", 0},
                 hostile::nested_log(32)),
      in_process({"PAK: PAKs nested 33 deep", as_pak(nested_paks(33)), list("x.pak"),
                  "File error: PAK files are nested too deeply.\n", 1},
                 hostile::nested_log(33)),
      {"PAK: 16 entries a level pointing at one nested PAK, 31 levels deep (16^31 paths)",
       as_pak([] {
         // An empty PAK wrapped 31 times makes 32 PAKs in depth, the same depth that the row "PAKs
         // nested 32 deep" reads without error, so it is the limit on repeated data that has to
         // stop this one. Each wrap adds only 12 + 16 * 64 = 1036 bytes, which keeps the file near
         // 32 KB while the number of paths is multiplied by 16.
         bytes nested = build::pak({});
         for (int level = 0; level < 31; ++level) nested = pak_of_same_member("m.pak", nested, 16);
         return nested;
       }()),
       list("x.pak"), "File error: Source refers to the same data too many times.\n", 1},
      {"PAK: a 56-byte member name (no terminator)", as_pak(build::pak({{long_name, level()}})), list("x.pak"),
       "Found BSP file " + long_name + " (" + level_size + " bytes) at 12.\n", 0},
  };
}

inline std::vector<hostile_case> wad2_cases() {
  const bytes w = wad();
  // The header keeps the lump count at 4 and the directory offset at 8. The first directory entry
  // starts at `dir` with the lump's offset, followed by its two size fields at dir + 4 and dir +
  // 8.
  const std::size_t dir = static_cast<std::size_t>(build::get32(w, 8));
  const auto as_wad = [](bytes b) { return std::vector<std::pair<std::string, bytes>>{{"x.wad", std::move(b)}}; };
  const auto size = static_cast<std::int32_t>(w.size());
  const std::string open2 = "Opening WAD2 file with 2 lumps.\n";
  bytes wad3 = w;
  wad3[3] = '3';
  // The directory ends the file, so a count of 3 over two real entries makes the reader run past
  // the end, and the size of the file serves as the first offset with nothing behind it. The size
  // printed for the 4096 x 4096 texture adds up as 16777216 + 4194304 + 1048576 + 262144 for the
  // four levels, 40 for the record's header, 12 for the file's header and 32 for one directory
  // entry: 22282324.
  return {
      read_row("WAD2: magic \"WAD3\"", "x.wad", wad3, "Invalid WAD2 file header.\n\n"),
      {"WAD2: cut inside the header", as_wad(cut(w, 6)), list("x.wad"), "File error: WAD2 file header is cut short.\n",
       1},
      {"WAD2: cut anywhere before the end of its directory (here inside it)", as_wad(cut(w, w.size() - 5)),
       list("x.wad"), "Opening WAD2 file with 2 lumps.\nFile error: Failed to read WAD2 directory.\n\n", 1},
      {"WAD2: lump count 0", as_wad(with32(w, 4, 0)), list("x.wad"),
       "Opening WAD2 file with 0 lumps.\nFound 0 new miptextures.\n", 0},
      in_process({"WAD2: lump count -1", as_wad(with32(w, 4, -1)), list("x.wad"),
                  "Opening WAD2 file with -1 lumps.\nFile error: Negative lump count in WAD2 file.\n", 1}),
      in_process({"WAD2: lump count 2147483647", as_wad(with32(w, 4, 0x7fffffff)), list("x.wad"),
                  "Opening WAD2 file with 2147483647 lumps.\nFile error: Failed to read WAD2 directory.\n\n", 1}),
      read_row("WAD2: lump count one more than the directory holds", "x.wad", with32(w, 4, 3),
               "Opening WAD2 file with 3 lumps.\n" + error(dir_wad)),
      {"WAD2: directory offset -12 (before the start)", as_wad(with32(w, 8, -12)), list("x.wad"),
       "File error: Failed to read WAD2 directory.\n\n", 1},
      read_row("WAD2: directory offset -1 (before the start)", "x.wad", with32(w, 8, -1), open2 + error(dir_wad)),
      {"WAD2: directory offset past the end", as_wad(with32(w, 8, 0x7fffff00)), list("x.wad"),
       "File error: Failed to read WAD2 directory.\n\n", 1},
      read_row("WAD2: directory offset the file's size (past the end)", "x.wad", with32(w, 8, size),
               open2 + error(dir_wad)),
      {"WAD2: lump offset -100 (before the start)", as_wad(with32(w, dir, -100)), list("x.wad"),
       "File error: Seek failed: bad offset in WAD2 file?\n", 1},
      read_row("WAD2: lump offset -13 (before the start)", "x.wad", with32(w, dir, -13),
               open2 + error("Seek failed: bad offset in WAD2 file?")),
      {"WAD2: lump offset past the end, then another lump", as_wad(with32(w, dir, 0x7fffff00)), list("x.wad"),
       "File error: Could not read WAD2 lump.\n", 1},
      read_row("WAD2: lump offset the file's size (past the end), then another lump", "x.wad", with32(w, dir, size),
               open2 + error("Could not read WAD2 lump.")),
      {"WAD2: lump size -1 and 2147483647 (sizes are not used)",
       as_wad(with32(with32(w, dir + 4, -1), dir + 8, 0x7fffffff)), list("x.wad"),
       "Opening WAD2 file with 2 lumps.\nFound 2 new miptextures.\n", 0},
      {"WAD2: a genuine 4096 x 4096 miptexture (22 MB), gathered into a WAD2",
       as_wad(build::wad2({build::texture_lump("huge", 4096, 4096, 1)})), {"-wad2", "out.wad", "x.wad"},
       "Opening WAD2 file with 1 lump.\nFound 1 new miptexture.\n\nWrote 1 lump to out.wad (22,282,324 bytes).\nDone.\n", 0},
      {"WAD2: a 16-byte lump and miptexture name (no terminator)",
       as_wad(build::wad2({build::texture_lump("0123456789abcdef", 8, 8, 2)})), list("x.wad"),
       "\"0123456789abcdef\" (8x8) at 12 in file #1\n", 0},
  };
}

inline std::vector<hostile_case> idx_cases() {
  const bytes data = wad();
  const auto entries = build::wad2_entries(wad_lumps);
  const bytes i = build::idx({"data.wad"}, entries);
  // The magic and the file count take 8 bytes, "data.wad" another 8 and its NUL one more, so the
  // entry count is at 17. Cutting at 12 therefore falls inside the name, and cutting at 19 inside
  // the count.
  const std::size_t table_end = 8 + std::string("data.wad").size() + 1;  // the entry count
  const auto as_idx = [&](bytes b) {
    // The index comes first, as the source to be read. data.wad is written beside it under the
    // name that the index's file table gives.
    return std::vector<std::pair<std::string, bytes>>{{"x.idx", std::move(b)}, {"data.wad", data}};
  };
  // Changes a copy of the entries and builds the index anew, so the list shared by the other rows
  // is left alone.
  auto entry_offset = [&](std::int32_t offset) {
    auto e = entries;
    e[0].offset = offset;
    return build::idx({"data.wad"}, e);
  };
  // The file table has one name, so 0 is its only valid number. The rows pass 1 and -1, the
  // nearest values on either side.
  auto entry_file = [&](std::int32_t file) {
    auto e = entries;
    e[1].file = file;
    return build::idx({"data.wad"}, e);
  };
  // Gathering makes the program visit the textures in data.wad, as the "Visiting" lines of these
  // rows show, so a bad offset inside an otherwise well-formed index is met there.
  const std::vector<std::string> gather = {"-wad2", "out.wad", "x.idx"};
  // Counts are printed before they are checked, so -1 and 2147483647 show up in the "Opening" line
  // ahead of the error. The last row leaves the index whole and cuts data.wad to 152 bytes
  // instead: "wall" starts at 12, its header ends at 52 and its 256 bytes of level 0 would run to
  // 308, so the cut falls inside that level.
  return {
      {"IDX: cut inside the magic", as_idx(cut(i, 3)), list("x.idx"), "IDX file does not begin with \"tCRN\".\n", 1},
      {"IDX: cut inside the file count", as_idx(cut(i, 6)), list("x.idx"), "File error: IDX file is cut short.\n", 1},
      {"IDX: cut inside a file name (a name without its NUL)", as_idx(cut(i, 12)), list("x.idx"),
       "Opening IDX file which indexes 1 file\nFile error: IDX file ends inside a file name.\n", 1},
      {"IDX: cut inside the entry count", as_idx(cut(i, table_end + 2)), list("x.idx"),
       "Opening IDX file which indexes 1 file\nFile error: IDX file is cut short.\n", 1},
      {"IDX: cut inside an entry", as_idx(cut(i, i.size() - 3)), list("x.idx"),
       "Opening IDX file which indexes 1 file and 2 miptextures.\nFile error: IDX file is cut short.\n", 1},
      {"IDX: file count 0 and entry count 0", as_idx(build::idx({}, {})), list("x.idx"),
       "Opening IDX file which indexes 0 files and 0 miptextures.\n", 0},
      {"IDX: file count -1", as_idx(with32(i, 4, -1)), list("x.idx"),
       "Opening IDX file which indexes -1 files\nFile error: IDX file has a negative file count.\n", 1},
      {"IDX: file count 2147483647", as_idx(with32(i, 4, 0x7fffffff)), list("x.idx"),
       "Opening IDX file which indexes 2147483647 files\nFile error: IDX file is cut short.\n", 1},
      {"IDX: entry count -1", as_idx(with32(i, table_end, -1)), list("x.idx"),
       "Opening IDX file which indexes 1 file and -1 miptextures.\n"
       "File error: IDX file has a negative miptexture count.\n",
       1},
      {"IDX: entry count 2147483647", as_idx(with32(i, table_end, 0x7fffffff)), list("x.idx"),
       "Opening IDX file which indexes 1 file and 2147483647 miptextures.\nFile error: IDX file is cut short.\n", 1},
      {"IDX: an entry's file number 1 in a table of 1", as_idx(entry_file(1)), list("x.idx"),
       "File error: IDX entry names a file outside its file table.\n", 1},
      {"IDX: an entry's file number -1", as_idx(entry_file(-1)), list("x.idx"),
       "File error: IDX entry names a file outside its file table.\n", 1},
      {"IDX: an entry's offset -5 (before the start), gathered into a WAD2", as_idx(entry_offset(-5)), gather,
       "Visiting -5: Found \"bad in old BSP\" (0x0)\nFile error: Error in index -- bad miptexture read\n", 1},
      {"IDX: an entry's offset past the end, gathered into a WAD2", as_idx(entry_offset(0x7fffff00)), gather,
       "Visiting 2147483392: Found \"bad in old BSP\" (0x0)\nFile error: Error in index -- bad miptexture read\n",
       1},
      {"IDX: an entry's texture runs past its file's end, gathered into a WAD2",
       {{"x.idx", i}, {"data.wad", cut(data, 152)}}, gather,
       "\nVisiting 12: \nFile error: Bad offset in miptexture!\n", 1},
  };
}

inline std::vector<hostile_case> palette_cases() {
  const auto as_palette = [](bytes b) {
    return std::vector<std::pair<std::string, bytes>>{{"palette.lmp", std::move(b)}};
  };
  // The size must be exactly 768, so the rows take one byte less, one byte more and nothing at
  // all. The 769 bytes are made with parentheses, which give that many bytes of value 1; braces
  // would make a list of two values.
  return {
      in_process({"palette.lmp: empty", as_palette({}), list("palette.lmp"),
                  "File error: Palette file is not 768 bytes\n", 1}),
      {"palette.lmp: 767 bytes", as_palette(cut(build::palette(), 767)), list("palette.lmp"),
       "File error: Palette file is not 768 bytes\n", 1},
      in_process({"palette.lmp: 769 bytes", as_palette(bytes(769, 1)), list("palette.lmp"),
                  "File error: Palette file is not 768 bytes\n", 1}),
  };
}

}  // namespace hostile
