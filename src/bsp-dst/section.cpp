/*
 * Carries a section's slot directory from source to destination while its records move. The order
 * is read, reserve, then reach and point_here slot by slot, and finish last. Offsets count from
 * the slot count's own position, src_start on one side and dst_start on the other.
 */
#include "bsp-dst/section.hpp"

#include "qstructs/bsp_header.hpp"
#include "utility/messages.hpp"

namespace {

void write_offsets(std::ostream& dst, const std::vector<int32>& offsets) {
  std::vector<unsigned char> raw(4 * offsets.size());
  for (std::size_t k = 0; k < offsets.size(); ++k) put_le32(raw.data() + 4 * k, offsets[k]);
  write_bytes(dst, raw.data(), raw.size());
}

}  // namespace

void slot_directory::read(std::ostream& log, bounded_reader& src, const char* phrase) {
  src_start = src.position();
  offsets = read_slot_directory(
      src, log, {phrase, "Negative miptexture count in source file!\n", "Could not read miptexture directory!\n"});
}

void slot_directory::reserve(std::ostream& dst) {
  dst_start = static_cast<long long>(dst.tellp());
  write_image(static_cast<int32>(offsets.size()), dst);
  write_offsets(dst, offsets);
  // A slot that point_here never touches keeps its source offset, and an empty one its -1.
  rewritten = offsets;
}

bool slot_directory::reach(std::size_t k, std::ostream& log, bounded_reader& src) const {
  if (offsets[k] == -1) {
    log << "Skipping empty entry.\n";
    return false;
  }
  // Any other negative value is an ordinary offset, before the section.
  if (!src.seek(src_start + offsets[k])) throw failure("Bad miptexture offset in source file!\n");
  return true;
}

void slot_directory::point_here(std::size_t k, std::ostream& dst) {
  // With dst_start at 1000 and the destination at 1240, the slot gets 240.
  rewritten[k] = static_cast<int32>(static_cast<long long>(dst.tellp()) - dst_start);
}

void slot_directory::finish(std::ostream& dst) const {
  const auto end = dst.tellp();
  // Steps over the 4-byte count, which stays as reserved.
  dst.seekp(dst_start + 4);
  write_offsets(dst, rewritten);
  dst.seekp(end);
}
