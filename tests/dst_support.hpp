// DST and BSP bytes in the tests: DST sections built by hand, and BSP and
// DST files read back independently of the program's own readers (the
// header layout, the lumps, whether two BSP files hold the same level).
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "builders.hpp"

namespace levels {

using build::bytes;

// ---- DST pieces ------------------------------------------------------------

inline const bytes dst_magic = {'Z', 'a', 'r', 'n', 'o', 'D', 'S', 'T'};

// The 24-byte image of a miptexture identity.
inline bytes id_image(const std::string& name, int w, int h) {
  bytes b;
  build::put_name(b, name, 16);
  build::put32(b, w);
  build::put32(b, h);
  return b;
}

inline const bytes bad_id = id_image("bad in old BSP", 0, 0);

inline bytes tagged(char tag, const bytes& body = {}) {
  bytes b = {static_cast<unsigned char>(tag)};
  build::append(b, body);
  return b;
}

// A section: the slot count, the slot offsets as given, then `rest`.
inline bytes section(const std::vector<std::int32_t>& offsets, const bytes& rest = {}) {
  bytes b;
  build::put32(b, static_cast<std::int32_t>(offsets.size()));
  for (std::int32_t o : offsets) build::put32(b, o);
  build::append(b, rest);
  return b;
}

inline bytes concat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes& p : parts) build::append(b, p);
  return b;
}

// A BSP of version 29 whose 15 bodies are stored in `order`, with `gap`
// between each two and `trailing` after the last.
inline bytes placed(const std::array<bytes, 15>& body, const std::vector<int>& order, const bytes& gap,
                    const bytes& trailing = {}) {
  bytes b(124, 0);
  build::set32(b, 0, 29);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0) build::append(b, gap);
    const auto i = static_cast<std::size_t>(order[k]);
    build::set32(b, 4 + 8 * i, static_cast<std::int32_t>(b.size()));
    build::set32(b, 8 + 8 * i, static_cast<std::int32_t>(body[i].size()));
    build::append(b, body[i]);
  }
  build::append(b, trailing);
  return b;
}

// ---- reading files back ----------------------------------------------------

// The whole file in one read: the corpus tests read some hundred megabytes.
inline bytes whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  bytes b(ec ? 0 : static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!in) b.resize(static_cast<std::size_t>(in.gcount()));
  return b;
}

struct entry {
  std::int32_t offset = 0;
  std::int32_t size = 0;
};

// The version and the 15 entries of a BSP header that starts at `base`
// (0 in a BSP, 8 in a DST, after the magic).
struct header {
  std::int32_t version = 0;
  std::array<entry, 15> entries{};
};

inline bool header_at(const bytes& file, std::size_t base, header& h) {
  if (file.size() < base + 124) return false;
  h.version = build::get32(file, base);
  for (std::size_t i = 0; i < 15; ++i)
    h.entries[i] = {build::get32(file, base + 4 + 8 * i), build::get32(file, base + 8 + 8 * i)};
  return true;
}

inline bytes lump(const bytes& file, const entry& e) {
  if (e.offset < 0 || e.size < 0 || static_cast<std::size_t>(e.offset) + static_cast<std::size_t>(e.size) > file.size())
    return {};
  return bytes(file.begin() + e.offset, file.begin() + e.offset + e.size);
}

inline constexpr std::int32_t bsp2_version = 0x32505342;  // "BSP2"
inline constexpr std::int32_t bsp2psb_version = 0x42535032;  // "2PSB"

inline bool known_version(std::int32_t v) { return v == 29 || v == bsp2_version || v == bsp2psb_version; }

inline long long round_up4(long long v) { return (v + 3) / 4 * 4; }

// The end of the furthest lump: the largest offset + size over the entries
// that hold bytes, at an offset that is not negative.
inline long long lumps_end(const header& h) {
  long long end = 0;
  for (const entry& e : h.entries)
    if (e.offset >= 0 && e.size > 0) end = std::max(end, static_cast<long long>(e.offset) + e.size);
  return end;
}

struct bspx_lump {
  std::string name;  // up to the first NUL of its 24 bytes
  bytes body;
  bool operator==(const bspx_lump&) const = default;
};

// The lumps of the BSPX block after the last lump, as engines find it (at
// the end of the furthest lump rounded up to a multiple of 4); none when no
// block stands there.  `header_base` is 8 in a DST: its offsets count from
// its first byte, magic included.
inline std::vector<bspx_lump> bspx_lumps(const bytes& file, std::size_t header_base = 0) {
  header h;
  if (!header_at(file, header_base, h)) return {};
  const long long at = round_up4(lumps_end(h));
  if (at + 8 > static_cast<long long>(file.size()) || std::memcmp(&file[static_cast<std::size_t>(at)], "BSPX", 4) != 0)
    return {};
  const std::int32_t count = build::get32(file, static_cast<std::size_t>(at + 4));
  std::vector<bspx_lump> out;
  for (std::int32_t k = 0; k < count && at + 8 + 32LL * (k + 1) <= static_cast<long long>(file.size()); ++k) {
    const auto e = static_cast<std::size_t>(at + 8 + 32 * k);
    bspx_lump l;
    for (std::size_t i = 0; i < 24 && file[e + i] != 0; ++i) l.name += static_cast<char>(file[e + i]);
    l.body = lump(file, {build::get32(file, e + 24), build::get32(file, e + 28)});
    out.push_back(std::move(l));
  }
  return out;
}

// Empty when the bodies stand in header order, back to back, from the end
// of the header (at `base` + 124) to the end of the file, or to a BSPX block
// at the next multiple of 4; otherwise what is wrong.
inline std::string packed_problem(const bytes& file, std::size_t base) {
  header h;
  if (!header_at(file, base, h)) return "no header";
  long long at = static_cast<long long>(base) + 124;
  for (std::size_t i = 0; i < 15; ++i) {
    if (h.entries[i].offset != at)
      return "entry " + std::to_string(i) + " at " + std::to_string(h.entries[i].offset) + ", expected " +
             std::to_string(at);
    at += h.entries[i].size;
  }
  const long long block = round_up4(at);
  if (block + 4 <= static_cast<long long>(file.size()) && std::memcmp(&file[static_cast<std::size_t>(block)], "BSPX", 4) == 0)
    return {};
  if (at != static_cast<long long>(file.size()))
    return "bodies end at " + std::to_string(at) + ", file is " + std::to_string(file.size()) + " bytes";
  return {};
}

// ---- the BSPX block after a DST's bodies -----------------------------------

inline constexpr char layout_name[] = "TEXCAIRN_LAYOUT";

// Where the bodies of a file whose header starts at `base` end.
inline std::size_t bodies_end(const bytes& file, std::size_t base) {
  header h;
  if (!header_at(file, base, h)) return 0;
  long long end = 0;
  for (const entry& e : h.entries)
    if (e.offset >= 0 && e.size >= 0) end = std::max<long long>(end, static_cast<long long>(e.offset) + e.size);
  return static_cast<std::size_t>(end);
}

struct bspx_entry {
  std::string name;
  std::int32_t offset = 0, size = 0;
};

// The BSPX directory after the bodies (at the next multiple of 4), empty
// when there is no block.
inline std::vector<bspx_entry> bspx_directory(const bytes& file, std::size_t base) {
  const std::size_t at = (bodies_end(file, base) + 3) / 4 * 4;
  std::vector<bspx_entry> out;
  if (at + 8 > file.size() || std::string(file.begin() + at, file.begin() + at + 4) != "BSPX") return out;
  const std::int32_t count = build::get32(file, at + 4);
  for (std::int32_t k = 0; k < count && at + 8 + 32 * (k + 1) <= file.size(); ++k) {
    const std::size_t e = at + 8 + 32 * static_cast<std::size_t>(k);
    bspx_entry x;
    for (std::size_t i = 0; i < 24 && file[e + i] != 0; ++i) x.name += static_cast<char>(file[e + i]);
    x.offset = build::get32(file, e + 24);
    x.size = build::get32(file, e + 28);
    out.push_back(x);
  }
  return out;
}

// The DST as a writer that knows nothing of layout records writes it: its
// TEXCAIRN_LAYOUT lump dropped, with the block's directory entry (the
// carried bodies move back by 32 bytes), or the whole block when it held
// that lump alone.  The record is the last lump of the block.
inline bytes without_layout(const bytes& dst) {
  const auto dir = bspx_directory(dst, 8);
  if (dir.empty() || dir.back().name != layout_name) return dst;
  const std::size_t block = (bodies_end(dst, 8) + 3) / 4 * 4;
  if (dir.size() == 1) return bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(bodies_end(dst, 8)));
  const std::size_t last_entry = block + 8 + 32 * (dir.size() - 1);
  bytes out(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(last_entry));
  build::set32(out, block + 4, static_cast<std::int32_t>(dir.size() - 1));
  for (std::size_t k = 0; k + 1 < dir.size(); ++k) build::set32(out, block + 8 + 32 * k + 24, dir[k].offset - 32);
  // The carried bytes end at the furthest of the other bodies, unless more
  // than alignment padding stands between there and the record.
  std::size_t carried_end = last_entry + 32;
  for (std::size_t k = 0; k + 1 < dir.size(); ++k)
    carried_end = std::max(carried_end, static_cast<std::size_t>(dir[k].offset) + static_cast<std::size_t>(dir[k].size));
  if (static_cast<std::size_t>(dir.back().offset) > carried_end + 3) carried_end = static_cast<std::size_t>(dir.back().offset);
  out.insert(out.end(), dst.begin() + static_cast<std::ptrdiff_t>(last_entry + 32),
             dst.begin() + static_cast<std::ptrdiff_t>(carried_end));
  return out;
}

// Where the directory entry of the block's last lump (the layout record in
// a DST as written) stands.
inline std::size_t last_entry_at(const bytes& dst) {
  const std::size_t block = (bodies_end(dst, 8) + 3) / 4 * 4;
  return block + 8 + 32 * (bspx_directory(dst, 8).size() - 1);
}

// The seal that ends a layout record: its size, the CRC-32 of the bytes
// before the CRC, the magic.
inline constexpr std::size_t seal_size = 16;

// The DST with the seal of the record that ends it made anew over the
// record's bytes: a change to the record then meets the checks behind the
// seal.
inline bytes resealed(bytes dst) {
  const std::size_t end = dst.size();
  const auto size = static_cast<std::size_t>(build::get32(dst, end - seal_size));
  const unsigned char* start = dst.data() + (end - size);
  build::set32(dst, end - 12, static_cast<std::int32_t>(crc32(0, start, static_cast<uInt>(size - 12))));
  return dst;
}

// The DST as texcairn wrote it before records were sealed: the record of
// format 1, without its seal, its directory entry 16 bytes shorter.
inline bytes unsealed(bytes dst) {
  const bspx_entry record = bspx_directory(dst, 8).back();
  build::set32(dst, static_cast<std::size_t>(record.offset), 1);
  build::set32(dst, last_entry_at(dst) + 28, record.size - static_cast<std::int32_t>(seal_size));
  dst.erase(dst.end() - static_cast<std::ptrdiff_t>(seal_size), dst.end());
  return dst;
}

// The same, exactly, for a DST made from `source`: the source tells whether
// there was a block and how many bytes it carried after its directory.
inline bytes without_layout(const bytes& dst, const bytes& source) {
  header h;
  if (!header_at(source, 0, h)) return dst;
  const long long end = lumps_end(h), at = round_up4(end);
  const bool had_block = static_cast<long long>(source.size()) > end + 3 && at + 8 <= static_cast<long long>(source.size()) &&
                         std::memcmp(&source[static_cast<std::size_t>(at)], "BSPX", 4) == 0;
  const std::size_t bodies = bodies_end(dst, 8);
  if (!had_block) return bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(std::min(bodies, dst.size())));
  const auto count = static_cast<std::size_t>(build::get32(source, static_cast<std::size_t>(at + 4)));
  const std::size_t carried = source.size() - static_cast<std::size_t>(at) - 8 - 32 * count;
  const std::size_t block = (bodies + 3) / 4 * 4;
  const std::size_t directory_end = block + 8 + 32 * count;
  bytes out(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(directory_end));
  build::set32(out, block + 4, static_cast<std::int32_t>(count));
  for (std::size_t k = 0; k < count; ++k)
    build::set32(out, block + 8 + 32 * k + 24, build::get32(out, block + 8 + 32 * k + 24) - 32);
  const auto from = dst.begin() + static_cast<std::ptrdiff_t>(directory_end + 32);
  out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(carried));
  return out;
}

// Empty when a restored BSP has its bodies in header order from 124, each
// at a multiple of 4 with zero bytes before it, and nothing after the last
// but a BSPX block; otherwise what is wrong.
inline std::string aligned_problem(const bytes& file) {
  header h;
  if (!header_at(file, 0, h)) return "no header";
  std::size_t at = 124;
  for (std::size_t i = 0; i < 15; ++i) {
    const std::size_t aligned = (at + 3) / 4 * 4;
    if (static_cast<std::size_t>(h.entries[i].offset) != aligned)
      return "entry " + std::to_string(i) + " at " + std::to_string(h.entries[i].offset) + ", expected " +
             std::to_string(aligned);
    for (std::size_t k = at; k < aligned; ++k)
      if (file[k] != 0) return "padding before entry " + std::to_string(i) + " is not zero";
    at = aligned + static_cast<std::size_t>(h.entries[i].size);
  }
  if (at != file.size() && bspx_directory(file, 0).empty())
    return "bodies end at " + std::to_string(at) + ", file is " + std::to_string(file.size()) + " bytes";
  return {};
}

// One miptexture slot as a map reads it.
struct slot {
  enum kind_type { empty, invalid, texture } kind = empty;
  std::string name;  // the bytes up to the first NUL, at most 16
  std::int32_t width = 0, height = 0;
  bytes pixels;  // the four levels one after the other, without padding
};

inline bool fits(std::int32_t n) { return n >= 1 && n <= 8192 && n % 8 == 0; }

// The slots of the miptexture lump; false when its directory cannot be read.
inline bool read_slots(const bytes& file, const entry& e, std::vector<slot>& out) {
  out.clear();
  if (e.size == 0) return true;
  const long long start = e.offset;
  if (start < 0 || start + 4 > static_cast<long long>(file.size())) return false;
  const std::int32_t count = build::get32(file, static_cast<std::size_t>(start));
  if (count < 0 || start + 4 + 4LL * count > static_cast<long long>(file.size())) return false;
  for (std::int32_t k = 0; k < count; ++k) {
    slot s;
    const std::int32_t rel = build::get32(file, static_cast<std::size_t>(start + 4 + 4 * k));
    if (rel == -1) {
      out.push_back(s);
      continue;
    }
    const long long p = start + rel;
    s.kind = slot::invalid;
    if (p >= 0 && p + 24 <= static_cast<long long>(file.size())) {
      const auto at = static_cast<std::size_t>(p);
      for (std::size_t i = 0; i < 16 && file[at + i] != 0; ++i) s.name += static_cast<char>(file[at + i]);
      s.width = build::get32(file, at + 16);
      s.height = build::get32(file, at + 20);
    }
    if (fits(s.width) && fits(s.height) && p + 40 <= static_cast<long long>(file.size())) {
      const auto at = static_cast<std::size_t>(p);
      bool whole = false;  // all four level offsets 0: the pixels are kept elsewhere
      for (int l = 0; l < 4; ++l) whole = whole || build::get32(file, at + 24 + 4 * l) != 0;
      for (int l = 0; l < 4 && whole; ++l) {
        const long long from = p + build::get32(file, at + 24 + 4 * l);
        const long long n = build::level_size(s.width, s.height, l);
        if (from < 0 || from + n > static_cast<long long>(file.size())) {
          whole = false;
          break;
        }
        s.pixels.insert(s.pixels.end(), file.begin() + from, file.begin() + from + n);
      }
      if (whole) s.kind = slot::texture;
    }
    out.push_back(s);
  }
  return true;
}

inline std::string describe(const slot& s) {
  if (s.kind == slot::empty) return "empty";
  return (s.kind == slot::invalid ? "invalid " : "") + s.name + " " + std::to_string(s.width) + "x" +
         std::to_string(s.height);
}

// Empty when `restored` holds the same level as `original`: the same
// version, the 14 other lumps byte for byte wherever they lie, the same BSPX
// lumps (names, order and bytes), and the same
// miptexture slots (count, empty slots, identity and pixels of each), a slot
// whose miptexture was invalid now holding the 24-byte "bad in old BSP" (0x0).
inline std::vector<std::string> level_differences(const bytes& original, const bytes& restored) {
  std::vector<std::string> problems;
  header a, b;
  if (!header_at(original, 0, a) || !header_at(restored, 0, b)) return {"header cut short"};
  if (!known_version(a.version) || b.version != a.version)
    problems.push_back("version " + std::to_string(a.version) + " vs " + std::to_string(b.version));
  for (std::size_t i = 0; i < 15; ++i)
    if (i != 2 && lump(original, a.entries[i]) != lump(restored, b.entries[i]))
      problems.push_back("lump " + std::to_string(i) + " differs");
  const auto xa = bspx_lumps(original), xb = bspx_lumps(restored);
  if (xa != xb)
    problems.push_back("BSPX lumps differ: " + std::to_string(xa.size()) + " vs " + std::to_string(xb.size()) + " lumps");
  std::vector<slot> sa, sb;
  if (!read_slots(original, a.entries[2], sa) || !read_slots(restored, b.entries[2], sb)) {
    problems.push_back("miptexture directory unreadable");
    return problems;
  }
  if (sa.size() != sb.size())
    problems.push_back("slot count " + std::to_string(sa.size()) + " vs " + std::to_string(sb.size()));
  for (std::size_t k = 0; k < sa.size() && k < sb.size(); ++k) {
    const slot& x = sa[k];
    const slot& y = sb[k];
    bool same = x.kind == y.kind && x.name == y.name && x.width == y.width && x.height == y.height &&
                x.pixels == y.pixels;
    if (x.kind == slot::invalid) {
      const auto at = static_cast<std::size_t>(b.entries[2].offset) +
                      static_cast<std::size_t>(build::get32(restored, b.entries[2].offset + 4 + 4 * k));
      same = y.kind != slot::empty && at + 24 <= restored.size() &&
             bytes(restored.begin() + at, restored.begin() + at + 24) == bad_id;
    }
    if (!same) problems.push_back("slot " + std::to_string(k) + ": " + describe(x) + " vs " + describe(y));
  }
  return problems;
}

}  // namespace levels
