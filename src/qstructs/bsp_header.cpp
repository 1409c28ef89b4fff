/*
 * Names the header's entries and reads a slot directory into a list of offsets, throwing the
 * caller's texts on failure.
 */
#include "qstructs/bsp_header.hpp"

#include "utility/howmany.hpp"
#include "utility/messages.hpp"

// The order follows the header's entry index: miptex_entry, 2, is "miptextures".
const char* const bsp_header::entry_name[bsp_header::entry_count] = {
    "entities", "planes",    "miptextures", "vertices",  "visilists",
    "nodes",    "miptexinfo", "faces",      "lightmaps", "clipnodes",
    "leaves",   "facelists", "edges",       "edgelists", "models"};

std::vector<int32> read_slot_directory(bounded_reader& in, std::ostream& log, const slot_directory_texts& texts) {
  int32 count = 0;
  in.read(count);
  log << howmany(texts.count_phrase, count);
  if (in.failed()) throw failure(texts.unreadable);
  if (count < 0) throw failure(texts.negative_count);
  const std::vector<unsigned char> raw = in.read_array(count, 4, texts.unreadable);
  std::vector<int32> offsets(static_cast<std::size_t>(count));
  // Offset 3 is decoded from bytes 12 to 15; its value is not checked here.
  for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = get_le32(raw.data() + 4 * k);
  return offsets;
}
