/*
 * Takes a palette from a file of its own or from an archive member; only the member has to pass
 * the validity probe.
 */
#include "index/readers.hpp"
#include "utility/messages.hpp"

void read_palette_file(read_context& context, bounded_reader in, std::ostream& log) {
  if (in.extent() != miptex::palette_size) throw failure("Palette file is not 768 bytes");
  in.seek(in.base());
  miptex palette(in, true);
  // Recorded without the validity test: a stand-alone palette.lmp is the palette.
  const std::size_t before = context.recorded();
  context.take(std::move(palette), miptex_id::palette_id, 0);
  context.say_palette_file(log, before);
}

void read_palette_member(read_context& context, bounded_reader in, std::ostream& log) {
  const std::size_t before = context.recorded();
  miptex_id id{};
  // An invalid member logs nothing here, while a valid duplicate still gets its line, with zero
  // new palettes.
  if (context.take(in, in.base(), true, id)) context.say_found_palette(log, before);
}
