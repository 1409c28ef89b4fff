// IDX files built in memory, for tests and fuzz seeds that need an index
// whose every byte they choose.
#pragma once

#include <string>
#include <vector>

#include "builders.hpp"

namespace idx_build {

struct entry {
  std::string name;  // at most 16 bytes; a 16-byte name has no terminator
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t file = 0;  // a position in the file table
  std::int32_t offset = 0;
};

// "tCRN", the file count, the NUL-terminated names, the entry count and the
// entries, as given (no sorting, no checking).
inline build::bytes idx(const std::vector<std::string>& files, const std::vector<entry>& entries) {
  build::bytes b = {'t', 'C', 'R', 'N'};
  build::put32(b, static_cast<std::int32_t>(files.size()));
  for (const std::string& f : files) {
    b.insert(b.end(), f.begin(), f.end());
    b.push_back(0);
  }
  build::put32(b, static_cast<std::int32_t>(entries.size()));
  for (const entry& e : entries) {
    build::put_name(b, e.name, 16);
    build::put32(b, e.width);
    build::put32(b, e.height);
    build::put32(b, e.file);
    build::put32(b, e.offset);
  }
  return b;
}

// The entries that index every lump of a WAD2 made by build::wad2 from
// `lumps`, all in file `file`: textures by their record's identity, the
// palette (type 64) as "palette" 256 x 3.
inline std::vector<entry> wad2_entries(const std::vector<build::wad_lump>& lumps, std::int32_t file = 0) {
  std::vector<entry> out;
  std::int32_t at = 12;
  for (const build::wad_lump& l : lumps) {
    if (l.type == 64)
      out.push_back({"palette", 256, 3, file, at});
    else if (l.data.size() >= 24)
      out.push_back({l.name, build::get32(l.data, 16), build::get32(l.data, 20), file, at});
    at += static_cast<std::int32_t>(l.data.size());
  }
  return out;
}

}  // namespace idx_build
