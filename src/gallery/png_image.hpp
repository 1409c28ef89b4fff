// Pictures of miptextures as PNG files: 8-bit indexed colour (colour type
// 3) with the 256 colours of the palette, so every pixel keeps its palette
// index exactly.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct indexed_picture {
  const unsigned char* indices;  // width * height palette indices, row by row
  int width;
  int height;
  const unsigned char* palette;  // 768 bytes: red, green, blue of each index
  bool last_transparent;         // index 255 see-through (a tRNS chunk)
};

// What a worker keeps from one picture to the next: the room of the encoded
// bytes, and the blocks libpng and zlib allocate alike for every picture
// (the deflate window and tables, some 300 KiB).  Handed back to malloc each
// time, they made it return memory to the system and map it again, a flush
// of the address translations of every worker at each picture.  Each is
// one worker's at a time.
struct png_worker {
  png_worker();  // (its blocks are not copied: it holds them alone)
  ~png_worker();
  std::vector<unsigned char> png;  // the picture last encoded
  class block_cache;
  std::unique_ptr<block_cache> blocks;
};

// Replaces the contents of `worker.png` by the encoded picture.  False, with
// the reason in `error`, when libpng refuses.
bool encode_png(const indexed_picture& picture, png_worker& worker, std::string& error);
