// catalogue.json: the catalogue for scripts, written a piece at a time.
//
//   {"files": [{"number": 1, "name": "/full/name"}, ...],
//    "palette": {"file": 1, "offset": 0},
//    "textures": [{"name": "*water0", "width": 64, "height": 64,
//                  "file": 1, "offset": 34652, "png": "#water0.png"}, ...]}
//
// File numbers are those -list prints; after its files come the members of
// archives that are read where they lie (a PAK's, a stored ZIP's) and hold a
// texture, each named by its member name as a deflated member is, with the
// number of its archive and its first byte there:
//
//   {"number": 4, "name": "/q/pak0.pak//maps/e1m1.bsp", "archive": 1, "start": 1234}
//
// and a texture or the palette in one is credited to it, its offset counted
// from the member's start.  Texture names are bytes: each byte
// is written as the Unicode character of the same value (Latin-1), so the
// file is valid UTF-8; file names are written as they are when they are
// UTF-8, otherwise in the same way.
#pragma once

#include <string>
#include <string_view>

#include <vector>
#include "gallery/page_files.hpp"
#include "index/location.hpp"
#include "qstructs/miptex.hpp"

// Everything before the first texture.
std::string json_head(const page_files& files, const location& palette);

// One texture; `first` for the first of the list.
std::string json_texture(const miptex_id& id, const location& at, std::string_view png, bool first);

// Everything after the last texture.
std::string json_tail();
