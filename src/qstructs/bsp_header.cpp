#include "qstructs/bsp_header.hpp"

const char* const bsp_header::entry_name[bsp_header::entry_count] = {
    "entities", "planes",    "miptextures", "vertices",  "visilists",
    "nodes",    "miptexinfo", "faces",      "lightmaps", "clipnodes",
    "leaves",   "facelists", "edges",       "edgelists", "models"};

static_assert(bsp_header::image_size == 4 + 8 * bsp_header::entry_count);

bsp_header::bsp_header(std::istream& in) { read_image(*this, in); }

std::istream& read_image(bsp_header& h, std::istream& in) {
  unsigned char b[bsp_header::image_size];
  read_bytes(in, b, sizeof b);
  h.version = get_le32(b);
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    h.entry[i].offset = get_le32(b + 4 + 8 * i);
    h.entry[i].size = get_le32(b + 8 + 8 * i);
  }
  return in;
}

std::ostream& write_image(const bsp_header& h, std::ostream& out) {
  unsigned char b[bsp_header::image_size];
  put_le32(b, h.version);
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    put_le32(b + 4 + 8 * i, h.entry[i].offset);
    put_le32(b + 8 + 8 * i, h.entry[i].size);
  }
  return write_bytes(out, b, sizeof b);
}
