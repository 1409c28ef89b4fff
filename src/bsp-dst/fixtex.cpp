/*
 * Restores a section by giving walk_dst_slots a visitor that writes each record as soon as it is
 * read. Walk and visitor share one slot_directory, filled from the source and then updated with
 * each record's place in the destination. A failure midway leaves the section partly written.
 */
#include <string>

#include "bsp-dst/dst.hpp"
#include "bsp-dst/dst_slots.hpp"
#include "utility/messages.hpp"

namespace {

// Writes every slot's miptexture as a BSP section holds it.
class normalised_section : public dst_slot_visitor {
 public:
  normalised_section(slot_directory& slots, std::ostream& dst, const miptex_index& index)
      : slots_(slots), dst_(dst), index_(index) {}

  // kept() writes the pixels, so a mere check of the record would not do.
  bool reads_kept_pixels() const override { return true; }
  // Runs once the slot count is known and before any record is written.
  void begin() override { slots_.reserve(dst_); }
  void removed(std::size_t k, const miptex_id& id) override {
    miptex texture;
    if (const outcome fetched = index_.get(id, texture); !fetched) throw not_fetched(index_, id, fetched);
    kept(k, std::move(texture));
  }
  void kept(std::size_t k, miptex texture) override {
    // Must precede the write, while the destination still stands at the record's start.
    slots_.point_here(k, dst_);
    texture.write_bytes(dst_);
  }
  void bad(std::size_t k) override {
    slots_.point_here(k, dst_);
    write_image(miptex_id::bad_id, dst_);
  }

 private:
  slot_directory& slots_;
  std::ostream& dst_;
  const miptex_index& index_;
};

}  // namespace

failure not_fetched(const miptex_index& index, const miptex_id& id, const outcome& fetched) {
  std::string message = "Miptexture was not found in index or didn't read: ";
  message.append(id.name_view()).append(" (");
  message += std::to_string(id.width) + "x" + std::to_string(id.height) + ")";
  const auto found = index.entries().find(id);
  if (found != index.entries().end()) message += std::string(", indexed in ") + index.files()[found->second.file];
  // The line end keeps the empty line that follows the message in the log.
  return failure(message + ": " + fetched.reason().what() + "\n");
}

section_result fixtex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index) {
  slot_directory slots;
  normalised_section section(slots, dst, index);
  const section_result result = walk_dst_slots(log, src, slots, section);
  // Only now has every non-empty slot been pointed at its record.
  slots.finish(dst);
  return result;
}
