/*
 * Reads a PAK directory once into one block of 64-byte images and answers every lookup from that
 * block, scanning in directory order so that the first of several equal names wins.
 */
#include "qstructs/pak.hpp"

#include <unordered_set>

#include "utility/messages.hpp"

int32 pak_header::entry_count() const { return dir_size / static_cast<int32>(pak_direntry::image_size); }

pak_directory::pak_directory(bounded_reader& in, const pak_header& header) : count_(header.entry_count()) {
  // The size is tested rather than the count: a size of -32 divides to a count of 0 and would pass
  // for an empty directory.
  if (header.dir_size < 0) throw failure("Negative directory size in PAK file.");
  in.seek(in.base() + header.dir_offset);
  images_ = in.read_array(count_, pak_direntry::image_size, "Failed to read PAK directory.\n");
}

// The view points into images_, so it must not outlive the directory.
std::string_view pak_directory::name(int32 k) const {
  return fixed_name(reinterpret_cast<const char*>(images_.data() + k * pak_direntry::image_size), pak_direntry::name_size);
}

std::vector<bool> pak_directory::firsts_of_their_names() const {
  std::vector<bool> firsts(static_cast<std::size_t>(count_));
  std::unordered_set<std::string_view> seen;
  for (int32 k = 0; k < count_; ++k) firsts[static_cast<std::size_t>(k)] = seen.insert(name(k)).second;
  return firsts;
}

int32 pak_directory::find(std::string_view wanted) const {
  for (int32 k = 0; k < count_; ++k)
    if (name(k) == wanted) return k;
  return -1;
}
