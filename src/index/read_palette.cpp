#include "index/readers.hpp"
#include "utility/messages.hpp"

void read_palette_file(read_context& context, bounded_reader in, std::ostream& log) {
  if (in.extent() != miptex::palette_size) throw failure("Palette file is not 768 bytes");
  in.seek(in.base());
  miptex palette(in, true);
  // Recorded without the validity test: a stand-alone palette.lmp is the palette.
  const bool fresh = context.take(std::move(palette), miptex_id::palette_id, 0);
  log << (fresh ? "Added palette.\n\n" : "Palette already in index.\n\n");
}

void read_palette_member(read_context& context, bounded_reader in, std::ostream& log) {
  const std::size_t before = context.recorded();
  miptex_id id{};
  if (context.take(in, in.base(), true, id))
    log << (context.recorded() > before ? "Found 1 new palette.\n" : "Found 0 new palettes.\n");
}
