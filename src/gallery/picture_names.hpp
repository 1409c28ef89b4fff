// The file names of the pictures.  A texture name is a string of up to 16
// arbitrary bytes; a file name must be safe on every file system and must
// never leave its folder, so only letters, digits, "_", "-", "+" and "#" are
// kept ("*", which begins the names of liquids, is written "#"), every other
// byte is written "%XX" (upper-case hexadecimal), and ".png" is added.
// Names that would clash get "_WxH" (two sizes of one texture name) and then
// "~2", "~3" ... in identity order (names equal but for letter case, which
// many file systems do not tell apart).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/miptex_index.hpp"

// The escaped texture name, without suffix or extension.
std::string picture_stem(std::string_view name);

class picture_names {
 public:
  using entry = miptex_index::map_type::const_iterator;

  // Looks over the textures of `entries` (the palette is none) once.  What
  // it keeps is 8 bytes a texture, and the names that clash.
  explicit picture_names(const miptex_index::map_type& entries);

  // The file name of the texture at `it`.  Asked for in identity order,
  // each texture once.
  std::string next(entry it);

 private:
  // The name without "~N" and ".png", and the same with ASCII letters in
  // lower case.
  void unnumbered(entry it, std::string& name, std::string& folded) const;
  static std::uint64_t hash(std::string_view folded);

  const miptex_index::map_type& entries_;
  std::vector<std::uint64_t> hashes_;  // of every folded name, sorted
  // How many pictures took each folded name that more than one may take.
  std::unordered_map<std::string, unsigned> clashing_;
};

// True when the entry is the palette, which has no picture.
bool is_palette_entry(picture_names::entry it);
