#include "bsp-dst/dst.hpp"
#include "bsp-dst/layout.hpp"
#include "bsp-dst/section.hpp"
#include "utility/messages.hpp"

bool zaptex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index,
            std::vector<stripped_slot>* report) {
  slot_directory slots;
  slots.read(log, src, dst, "Altering miptexure section with % entr[y](ies).\n");
  bool all_valid = true;
  long long kept_bytes = 0;
  for (std::size_t k = 0; k < slots.offsets.size(); ++k) {
    if (!slots.reach(k, log, src)) continue;
    const long long source_at = slots.src_start + slots.offsets[k];
    const miptex texture(src, false);
    const miptex_id id = texture;
    const long long dst_at = static_cast<long long>(dst.tellp());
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
    const bool removed = index.has(id) && index.get(id, indexed) && indexed.same_as(texture);
    if (report != nullptr) {
      report->push_back({static_cast<int32>(k), source_at, dst_at, id, removed, removed ? level_checksum(indexed) : 0, {}});
      if (removed && kept_bytes + indexed.data_size() <= stripped_slot::kept_limit) {
        kept_bytes += indexed.data_size();
        report->back().fetched = std::move(indexed);
      }
    }
    if (removed) {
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
