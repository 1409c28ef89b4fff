// IDX files built in memory, for tests and fuzz seeds that need an index
// whose every byte they choose.
#pragma once

#include <string>
#include <vector>

#include "builders.hpp"

namespace idx_build {

using entry = build::idx_entry;
using build::idx;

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
