// Small builders of Quake data in memory: miptexture records, BSP levels,
// WAD2 and PAK archives.  Each has the knobs the tests need to break it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace build {

using bytes = std::vector<unsigned char>;

inline void put32(bytes& b, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

inline void set32(bytes& b, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(u >> (8 * i));
}

inline std::int32_t get32(const bytes& b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

inline void put_name(bytes& b, const std::string& name, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b.push_back(i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
}

inline void append(bytes& to, const bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// The first `keep` bytes of `whole`: a file cut short.
inline bytes cut(const bytes& whole, std::size_t keep) {
  return bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
}

inline std::int32_t level_size(int w, int h, int level) { return (w * h) >> (2 * level); }

// The pixel of level `level` at index `i` for a texture made with `seed`.
inline unsigned char pixel(unsigned seed, int level, std::int32_t i) {
  return static_cast<unsigned char>(seed * 31u + static_cast<unsigned>(level) * 7u + static_cast<unsigned>(i) * 13u + 1u);
}

// A miptexture record: the 40-byte header, then the four levels in order,
// each padded with zero bytes to a multiple of `align`.
inline bytes record_aligned(const std::string& name, int w, int h, unsigned seed, std::int32_t align) {
  const auto padded = [align](std::int32_t n) { return (n + align - 1) / align * align; };
  bytes b;
  put_name(b, name, 16);
  put32(b, w);
  put32(b, h);
  std::int32_t at = 40;
  for (int l = 0; l < 4; ++l) {
    put32(b, at);
    at += padded(level_size(w, h, l));
  }
  for (int l = 0; l < 4; ++l) {
    const std::int32_t n = level_size(w, h, l);
    for (std::int32_t i = 0; i < n; ++i) b.push_back(pixel(seed, l, i));
    b.insert(b.end(), static_cast<std::size_t>(padded(n) - n), 0);
  }
  return b;
}

// A miptexture record as map compilers write it: the four levels back to
// back with no padding (offsets 40, 40 + w*h, ...).
inline bytes miptex_record(const std::string& name, int w, int h, unsigned seed = 1) {
  return record_aligned(name, w, h, seed, 1);
}

// The same texture as the program writes it: each level padded with zero
// bytes to a multiple of 16.
inline bytes normalised_record(const std::string& name, int w, int h, unsigned seed = 1) {
  return record_aligned(name, w, h, seed, 16);
}

inline bytes palette(unsigned seed = 3) {
  bytes b(768);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(seed + i * 5);
  return b;
}

// A BSP level of version 29.  `slots` are the miptexture records, an empty
// one standing for a slot of offset -1; the other 14 lumps hold a few bytes
// each that tell them apart.
struct bsp {
  std::int32_t version = 29;
  std::vector<bytes> slots;
  bytes lumps[15];
  bytes trailing;  // bytes after the last lump

  bsp() {
    for (int i = 0; i < 15; ++i)
      if (i != 2) lumps[i] = bytes(static_cast<std::size_t>(4 + i), static_cast<unsigned char>(0x40 + i));
  }

  bytes miptex_lump() const {
    bytes lump;
    put32(lump, static_cast<std::int32_t>(slots.size()));
    std::int32_t at = 4 + 4 * static_cast<std::int32_t>(slots.size());
    for (const bytes& s : slots) {
      put32(lump, s.empty() ? -1 : at);
      at += static_cast<std::int32_t>(s.size());
    }
    for (const bytes& s : slots) append(lump, s);
    return lump;
  }

  bytes build() const {
    bytes body[15];
    for (int i = 0; i < 15; ++i) body[i] = i == 2 ? miptex_lump() : lumps[i];
    bytes b;
    put32(b, version);
    std::int32_t at = 124;
    for (int i = 0; i < 15; ++i) {
      put32(b, at);
      put32(b, static_cast<std::int32_t>(body[i].size()));
      at += static_cast<std::int32_t>(body[i].size());
    }
    for (int i = 0; i < 15; ++i) append(b, body[i]);
    append(b, trailing);
    return b;
  }
};

// Where a BSP level's miptexture lump starts: directory entry 2's offset.
inline std::int32_t miptex_lump_start(const bytes& level) { return get32(level, 4 + 8 * 2); }

// A BSPX block: the extension lumps map compilers write after the last
// standard lump.  Each lump has the bytes to stand before its body (`gap`);
// `trailing` follows the last body.  The directory is built for the block's
// position in its file.
struct bspx_block {
  struct lump {
    std::string name;  // at most 24 bytes
    bytes body;
    bytes gap;
  };
  std::vector<lump> lumps;
  bytes trailing;

  bytes image(std::int32_t at) const {
    bytes b = {'B', 'S', 'P', 'X'};
    put32(b, static_cast<std::int32_t>(lumps.size()));
    std::int32_t body_at = at + 8 + 32 * static_cast<std::int32_t>(lumps.size());
    for (const lump& l : lumps) {
      body_at += static_cast<std::int32_t>(l.gap.size());
      put_name(b, l.name, 24);
      put32(b, body_at);
      put32(b, static_cast<std::int32_t>(l.body.size()));
      body_at += static_cast<std::int32_t>(l.body.size());
    }
    for (const lump& l : lumps) {
      append(b, l.gap);
      append(b, l.body);
    }
    append(b, trailing);
    return b;
  }
};

// `file` with zero bytes up to the next multiple of 4, then `block` there.
inline bytes with_block(bytes file, const bspx_block& block) {
  while (file.size() % 4 != 0) file.push_back(0);
  append(file, block.image(static_cast<std::int32_t>(file.size())));
  return file;
}

struct wad_lump {
  std::string name;
  bytes data;
  unsigned char type = 68;
  unsigned char compression = 0;
};

inline wad_lump texture_lump(const std::string& name, int w, int h, unsigned seed = 1) {
  return {name, miptex_record(name, w, h, seed)};
}

// Where an archive keeps its directory: after the bodies, as tools write
// it, or right after the header, so that a file cut anywhere still has a
// directory that names the bodies lying beyond the cut.
enum class directory_at { end, start };

inline bytes wad2(const std::vector<wad_lump>& lumps, directory_at where = directory_at::end) {
  bytes b = {'W', 'A', 'D', '2'};
  put32(b, static_cast<std::int32_t>(lumps.size()));
  put32(b, 0);
  std::int32_t at = where == directory_at::start ? 12 + 32 * static_cast<std::int32_t>(lumps.size()) : 12;
  bytes dir, data;
  for (const wad_lump& l : lumps) {
    put32(dir, at);
    put32(dir, static_cast<std::int32_t>(l.data.size()));
    put32(dir, static_cast<std::int32_t>(l.data.size()));
    dir.push_back(l.type);
    dir.push_back(l.compression);
    dir.push_back(0);
    dir.push_back(0);
    put_name(dir, l.name, 16);
    append(data, l.data);
    at += static_cast<std::int32_t>(l.data.size());
  }
  set32(b, 8, where == directory_at::start ? 12 : static_cast<std::int32_t>(12 + data.size()));
  append(b, where == directory_at::start ? dir : data);
  append(b, where == directory_at::start ? data : dir);
  return b;
}

// A PAK archive: the header, the member bodies back to back and the
// directory, in the order `where` gives.
inline bytes pak(const std::vector<std::pair<std::string, bytes>>& members, directory_at where = directory_at::end) {
  bytes b = {'P', 'A', 'C', 'K'};
  put32(b, 0);
  put32(b, static_cast<std::int32_t>(64 * members.size()));
  std::int32_t at = where == directory_at::start ? 12 + 64 * static_cast<std::int32_t>(members.size()) : 12;
  bytes dir, data;
  for (const auto& [name, body] : members) {
    put_name(dir, name, 56);
    put32(dir, at);
    put32(dir, static_cast<std::int32_t>(body.size()));
    append(data, body);
    at += static_cast<std::int32_t>(body.size());
  }
  set32(b, 4, where == directory_at::start ? 12 : static_cast<std::int32_t>(12 + data.size()));
  append(b, where == directory_at::start ? dir : data);
  append(b, where == directory_at::start ? data : dir);
  return b;
}

struct idx_entry {
  std::string name;  // at most 16 bytes; a 16-byte name has no terminator
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t file = 0;  // a position in the file table
  std::int32_t offset = 0;
};

// An IDX file: "tCRN", the file count, the NUL-terminated names, the entry
// count and the 32-byte entries, as given (no sorting, no checking).
inline bytes idx(const std::vector<std::string>& files, const std::vector<idx_entry>& entries) {
  bytes b = {'t', 'C', 'R', 'N'};
  put32(b, static_cast<std::int32_t>(files.size()));
  for (const std::string& f : files) {
    b.insert(b.end(), f.begin(), f.end());
    b.push_back(0);
  }
  put32(b, static_cast<std::int32_t>(entries.size()));
  for (const idx_entry& e : entries) {
    put_name(b, e.name, 16);
    put32(b, e.width);
    put32(b, e.height);
    put32(b, e.file);
    put32(b, e.offset);
  }
  return b;
}

// The entries that index every lump of a WAD2 made by wad2 from `lumps`,
// all in file `file`: textures by their record's identity, the palette
// (type 64) as "palette" 256 x 3.
inline std::vector<idx_entry> wad2_entries(const std::vector<wad_lump>& lumps, std::int32_t file = 0) {
  std::vector<idx_entry> out;
  std::int32_t at = 12;
  for (const wad_lump& l : lumps) {
    if (l.type == 64)
      out.push_back({"palette", 256, 3, file, at});
    else if (l.data.size() >= 24)
      out.push_back({l.name, get32(l.data, 16), get32(l.data, 20), file, at});
    at += static_cast<std::int32_t>(l.data.size());
  }
  return out;
}

}  // namespace build
