#include "bsp-dst/dst.hpp"
#include "bsp-dst/section.hpp"
#include "utility/messages.hpp"

bool zaptex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index) {
  slot_directory slots;
  slots.read(log, src, dst, "Altering miptexure section with % entr[y](ies).\n");
  bool all_valid = true;
  for (std::size_t k = 0; k < slots.offsets.size(); ++k) {
    if (!slots.reach(k, log, src)) continue;
    const miptex texture(src, false);
    const miptex_id id = texture;
    slots.point_here(k, dst);
    if (!texture.is_valid()) {
      dst.put(tag_bad);
      log << "Ignored invalid miptexture.\n";
      all_valid = false;
      continue;
    }
    // Only what the index gives back pixel for pixel is taken out: the same
    // name and size often hold different images in different map packs.
    miptex indexed;
    if (index.has(id) && index.get(id, indexed) && indexed.same_as(texture)) {
      dst.put(tag_removed);
      write_image(id, dst);
      log << "Removing " << id << "\n";
    } else {
      dst.put(tag_kept);
      texture.write_bytes(dst);
      log << "Keeping " << id << "\n";
    }
  }
  slots.finish(dst);
  return all_valid;
}
