#include "bsp-dst/dst.hpp"
#include "bsp-dst/section.hpp"

bool fixtex(std::ostream& log, std::istream& src, std::ostream& dst, const miptex_index& index) {
  slot_directory slots;
  slots.read(log, src, dst, "Restoring miptexure section with % entr[y](ies).\n");
  bool all_valid = true;
  for (std::size_t k = 0; k < slots.offsets.size(); ++k) {
    if (!slots.reach(k, log, src)) continue;
    const int tag = src.get();
    if (src.fail()) throw "Defective DST file.";
    miptex texture;
    if (tag == tag_removed) {
      miptex_id id{};
      read_image(id, src);
      if (src.fail()) throw "Defective DST file.";
      log << "Replacing " << id << "\n";
      if (!index.get(id, texture)) throw "Miptexture was not found in index or didn't read.\n";
    } else if (tag == tag_kept) {
      texture = miptex(src, false);
      log << "Keeping " << static_cast<miptex_id>(texture) << "\n";
      // A DST never keeps an invalid record: writing nothing for it would
      // leave its slot pointing at the next one.
      if (!texture.is_valid()) throw "Defective DST file.";
    } else if (tag == tag_bad) {
      log << "Ignoring invalid miptexture.\n";
      all_valid = false;
    } else {
      throw "Defective DST file.";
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
