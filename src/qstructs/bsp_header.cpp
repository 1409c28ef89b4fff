#include "qstructs/bsp_header.hpp"

#include "utility/howmany.hpp"
#include "utility/messages.hpp"

const char* const bsp_header::entry_name[bsp_header::entry_count] = {
    "entities", "planes",    "miptextures", "vertices",  "visilists",
    "nodes",    "miptexinfo", "faces",      "lightmaps", "clipnodes",
    "leaves",   "facelists", "edges",       "edgelists", "models"};

static_assert(bsp_header::image_size == 124);

namespace {

void decode(bsp_header& h, const unsigned char* b) {
  h.version = get_le32(b);
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    h.entry[i].offset = get_le32(b + 4 + 8 * i);
    h.entry[i].size = get_le32(b + 8 + 8 * i);
  }
}

}  // namespace

bsp_header::bsp_header(std::istream& in) {
  bounded_reader whole(in);
  read_image(*this, whole);
}

bool read_image(bsp_header& h, bounded_reader& in) { return in.read_record<bsp_header::image_size>(h, decode); }

std::ostream& write_image(const bsp_header& h, std::ostream& out) {
  unsigned char b[bsp_header::image_size];
  put_le32(b, h.version);
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    put_le32(b + 4 + 8 * i, h.entry[i].offset);
    put_le32(b + 8 + 8 * i, h.entry[i].size);
  }
  return write_bytes(out, b, sizeof b);
}

std::vector<int32> read_slot_directory(bounded_reader& in, std::ostream& log, const slot_directory_texts& texts) {
  int32 count = 0;
  in.read(count);
  log << howmany(texts.count_phrase, count);
  if (in.failed()) throw failure(texts.unreadable);
  if (count < 0) throw failure(texts.negative_count);
  const std::vector<unsigned char> raw = in.read_array(count, 4, texts.unreadable);
  std::vector<int32> offsets(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = get_le32(raw.data() + 4 * k);
  return offsets;
}
