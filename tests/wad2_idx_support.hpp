// What the WAD2 and IDX tests share: IDX files built byte by byte, the
// positions at which the builders put records, and the listing part of a
// run's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builders.hpp"

namespace wad2idx {

using build::bytes;

using idx_entry = build::idx_entry;

// Absolute position of slot k's record in the bytes of level.build().
inline std::int32_t bsp_slot_offset(const build::bsp& level, std::size_t k) {
  std::size_t at = 124 + level.lumps[0].size() + level.lumps[1].size() + 4 + 4 * level.slots.size();
  for (std::size_t i = 0; i < k; ++i) at += level.slots[i].size();
  return static_cast<std::int32_t>(at);
}

// Absolute position of lump k in build::wad2(lumps), and of member k in
// build::pak(members): both put their data back to back after a 12-byte header.
template <typename T, typename Size>
std::int32_t data_offset(const std::vector<T>& items, std::size_t k, Size size_of) {
  std::size_t at = 12;
  for (std::size_t i = 0; i < k; ++i) at += size_of(items[i]);
  return static_cast<std::int32_t>(at);
}
inline std::int32_t wad_lump_offset(const std::vector<build::wad_lump>& lumps, std::size_t k) {
  return data_offset(lumps, k, [](const build::wad_lump& l) { return l.data.size(); });
}
inline std::int32_t pak_member_offset(const std::vector<std::pair<std::string, bytes>>& members, std::size_t k) {
  return data_offset(members, k, [](const auto& m) { return m.second.size(); });
}

// The lump of a texture as the WAD2 writer writes it.
inline build::wad_lump written_texture(const std::string& name, int w, int h, unsigned seed = 1) {
  return {name, build::normalised_record(name, w, h, seed)};
}
inline build::wad_lump written_palette(unsigned seed = 3) { return {"palette", build::palette(seed), 64}; }

// The listing that ends a -list run: from its first line ("Indexed ..." or
// "No files indexed.") to the end.
inline std::string listing_section(const std::string& out) {
  std::size_t at = out.rfind("\nIndexed ");
  if (at == std::string::npos) at = out.rfind("\nNo files indexed.");
  return at == std::string::npos ? std::string() : out.substr(at + 1);
}

}  // namespace wad2idx
