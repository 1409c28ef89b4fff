/*
 * Writes a copy of a DST's slots in which each miptexture stands in full, the kept ones rewritten
 * in normal form and the removed ones taken from the index. walk_dst_slots drives the visitor, and
 * the directory is finished only after the walk.
 */
#include "bsp-dst/dst.hpp"
#include "bsp-dst/dst_slots.hpp"
#include "utility/messages.hpp"

namespace {

// Writes every slot's miptexture as a BSP section holds it.
class normalised_section : public dst_slot_visitor {
 public:
  normalised_section(slot_directory& slots, std::ostream& dst, const miptex_index& index)
      : slots_(slots), dst_(dst), index_(index) {}

  bool reads_kept_pixels() const override { return true; }
  void begin() override { slots_.reserve(dst_); }
  void removed(std::size_t k, const miptex_id& id) override {
    miptex texture;
    // A texture the index can't supply ends the whole run; otherwise it takes the same path as a
    // kept one.
    if (!index_.get(id, texture)) throw failure("Miptexture was not found in index or didn't read.\n");
    kept(k, std::move(texture));
  }
  void kept(std::size_t k, miptex texture) override {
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

section_result fixtex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index) {
  slot_directory slots;
  normalised_section section(slots, dst, index);
  const section_result result = walk_dst_slots(log, src, slots, section);
  // By now point_here has been called for every slot written.
  slots.finish(dst);
  return result;
}
