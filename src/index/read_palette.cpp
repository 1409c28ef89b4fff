#include "index/readers.hpp"
#include "utility/messages.hpp"

void read_palette_file(miptex_index& index, bounded_reader in, int file, std::ostream& log) {
  if (in.extent() != miptex::palette_size) throw failure("Palette file is not 768 bytes");
  in.seek(in.base());
  miptex palette(in, true);
  // Recorded without the validity test: a stand-alone palette.lmp is the palette.
  const std::size_t before = index.size();
  index.take(std::move(palette), miptex_id::palette_id, location(file, 0));
  index.say_palette_file(log, before);
}

void read_palette_member(miptex_index& index, bounded_reader in, int file, std::ostream& log) {
  const std::size_t before = index.size();
  miptex_id id{};
  if (index.take(in, file, in.base(), true, id)) index.say_found_palette(log, before);
}
