#include "bsp-dst/dst.hpp"
#include "bsp-dst/section.hpp"
#include "utility/messages.hpp"

bool fixtex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index) {
  slot_directory slots;
  slots.read(log, src, dst, "Restoring miptexure section with % entr[y](ies).\n");
  bool all_valid = true;
  for (std::size_t k = 0; k < slots.offsets.size(); ++k) {
    if (!slots.reach(k, log, src)) continue;
    unsigned char tag = 0;
    if (!src.read(&tag, 1)) throw failure("Defective DST file.");
    miptex texture;
    if (tag == tag_removed) {
      miptex_id id{};
      unsigned char image[miptex_id::image_size];
      if (!src.read(image, sizeof image)) throw failure("Defective DST file.");
      id = miptex_id::decode(image);
      log << "Replacing " << id << "\n";
      if (!index.get(id, texture)) throw failure("Miptexture was not found in index or didn't read.\n");
    } else if (tag == tag_kept) {
      texture = miptex(src, false);
      log << "Keeping " << static_cast<miptex_id>(texture) << "\n";
      // A DST never keeps an invalid record: writing nothing for it would
      // leave its slot pointing at the next one.
      if (!texture.is_valid()) throw failure("Defective DST file.");
    } else if (tag == tag_bad) {
      log << "Ignoring invalid miptexture.\n";
      all_valid = false;
    } else {
      throw failure("Defective DST file.");
    }
    slots.point_here(k, dst);
    if (tag == tag_bad)
      write_image(miptex_id::bad_id, dst);
    else
      texture.write_bytes(dst);
  }
  slots.finish(dst);
  return all_valid;
}
