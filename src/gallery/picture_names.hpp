// The file names of the pictures.  A texture name is a string of up to 16
// arbitrary bytes; a file name must be safe on every file system and must
// never leave its folder, so only letters, digits, "_", "-", "+" and "#" are
// kept ("*", which begins the names of liquids, is written "#"), every other
// byte is written "%XX" (upper-case hexadecimal), and ".png" is added.
// Names that would clash get "_WxH" (two sizes of one texture name) and then
// "~2", "~3" ... (names equal but for letter case, which many file systems
// do not tell apart).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "qstructs/miptex.hpp"

// The escaped texture name, without suffix or extension.
std::string picture_stem(std::string_view name);

class picture_namer {
 public:
  // The file name for `id`.  Identities are asked for in identity order, each
  // once; `shares_name` tells that another picture has the same texture name.
  std::string next(const miptex_id& id, bool shares_name);

 private:
  // Each name given so far, with ASCII letters in lower case, and how many
  // pictures asked for it.
  std::unordered_map<std::string, unsigned> given_;
};
