// Pictures of miptextures as PNG files: 8-bit indexed colour (colour type
// 3) with the 256 colours of the palette, so every pixel keeps its palette
// index exactly.
#pragma once

#include <string>
#include <vector>

struct indexed_picture {
  const unsigned char* indices;  // width * height palette indices, row by row
  int width;
  int height;
  const unsigned char* palette;  // 768 bytes: red, green, blue of each index
  bool last_transparent;         // index 255 see-through (a tRNS chunk)
};

// Replaces the contents of `png` by the encoded picture.  False, with the
// reason in `error`, when libpng refuses.
bool encode_png(const indexed_picture& picture, std::vector<unsigned char>& png, std::string& error);
