#include "bsp-dst/dst_slots.hpp"

#include "utility/messages.hpp"

namespace {

void visit_removed(std::ostream& log, bounded_reader& src, std::size_t k, dst_slot_visitor& visitor) {
  unsigned char image[miptex_id::image_size];
  if (!src.read(image, sizeof image)) throw failure(defective_dst);
  const miptex_id id = miptex_id::decode(image);
  log << "Replacing " << id << "\n";
  // Only a valid texture is ever taken out: the palette's identity, or any
  // other no texture record has, names nothing a level could hold.
  if (!id.is_texture()) throw failure(defective_dst);
  visitor.removed(k, id);
}

void visit_kept(std::ostream& log, bounded_reader& src, std::size_t k, dst_slot_visitor& visitor) {
  miptex texture;
  miptex_id id{};
  bool valid = false;
  if (visitor.reads_kept_pixels()) {
    texture = miptex(src, false);
    valid = texture.is_valid();
    id = texture;
  } else {
    valid = miptex::probe(src, false, id);
  }
  // Logged before the check, so a record that ends the walk still shows in the log, as bad_id.
  log << "Keeping " << (valid ? id : miptex_id::bad_id) << "\n";
  // A DST never keeps an invalid record: writing nothing for it would
  // leave its slot pointing at the next one.
  if (!valid) throw failure(defective_dst);
  visitor.kept(k, std::move(texture));
}

}  // namespace

section_result walk_dst_slots(std::ostream& log, bounded_reader& src, slot_directory& slots,
                              dst_slot_visitor& visitor) {
  slots.read(log, src, "Restoring miptexure section with % entr[y](ies).\n");
  visitor.begin();
  section_result result;
  for (std::size_t k = 0; k < slots.offsets.size(); ++k) {
    // An empty slot has no record, so reading a tag for it would consume the next slot's.
    if (!slots.reach(k, log, src)) continue;
    unsigned char tag = 0;
    if (!src.read(&tag, 1)) throw failure(defective_dst);
    if (tag == tag_removed) {
      visit_removed(log, src, k, visitor);
    } else if (tag == tag_kept) {
      visit_kept(log, src, k, visitor);
    } else if (tag == tag_bad) {
      log << "Ignoring invalid miptexture.\n";
      // This does not end the walk: later slots are still visited, and the caller learns of it
      // from the result.
      result.met_invalid = true;
      visitor.bad(k);
    } else {
      throw failure(defective_dst);
    }
  }
  return result;
}
