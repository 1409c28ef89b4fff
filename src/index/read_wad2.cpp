/*
 * Reads the lump directory of a WAD2 and offers its miptexture and palette lumps to the read
 * context, passing over other types. The directory is walked twice: first to plan where the wanted
 * headers lie, then to read them in directory order. A wrong header returns false, while damage
 * found later throws.
 */
#include <algorithm>

#include "index/readers.hpp"
#include "qstructs/wad2.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"

bool read_wad2(read_context& context, bounded_reader in, std::ostream& log) {
  const std::size_t before = context.recorded();
  const long long base = in.base();
  wad2_header header;
  if (!read_container_header(header, in, log, "Invalid WAD2 file header.\n", "WAD2 file header is cut short."))
    return false;
  log << howmany("Opening WAD2 file with % lump(s).\n", header.lumps);
  // The code below relies on this: the count sizes the directory read and is cast to an unsigned
  // type.
  if (header.lumps < 0) throw failure("Negative lump count in WAD2 file.");
  in.seek(base + header.dir_offset);
  const auto directory = in.read_array(header.lumps, wad2_direntry::image_size, "Failed to read WAD2 directory.\n");
  context.spend(header.lumps);
  const int miptex_type = wad2_direntry::build_type(wad2_direntry::lump_miptex, 0);
  const int palette_type = wad2_direntry::build_type(wad2_direntry::lump_palette, 0);
  {
    std::vector<long long> starts;
    starts.reserve(std::min(static_cast<std::size_t>(header.lumps), read_context::planned_headers_at_most));
    for (int32 k = 0; k < header.lumps && starts.size() < read_context::planned_headers_at_most; ++k) {
      const wad2_direntry entry = wad2_direntry::decode(directory.data() + k * wad2_direntry::image_size);
      // Must pick the same lumps as the reading loop below, or the plan would not match the reads.
      if (entry.get_type() == miptex_type || entry.get_type() == palette_type) starts.push_back(base + entry.offset);
    }
    context.plan_headers(std::move(starts));
  }
  for (int32 k = 0; k < header.lumps; ++k) {
    const wad2_direntry entry = wad2_direntry::decode(directory.data() + k * wad2_direntry::image_size);
    const int type = entry.get_type();
    if (type != miptex_type && type != palette_type) continue;
    const long long at = base + entry.offset;
    if (!in.seek(at)) throw failure("Seek failed: bad offset in WAD2 file?");
    miptex_id id{};
    // The result is dropped: an invalid lump is passed over without a line in the log, and only a
    // failed read ends the source.
    context.take(in, at, type == palette_type, id);
    // A lump that runs past the end of the WAD2 reads as no texture and
    // leaves the stream failed; for the last lump nothing else would say so.
    if (in.failed()) throw failure("Could not read WAD2 lump.");
  }
  context.say_found(log, before);
  return true;
}
