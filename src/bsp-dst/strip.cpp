#include "bsp-dst/strip.hpp"

#include "bsp-dst/destination.hpp"
#include "bsp-dst/layout_builder.hpp"
#include "bsp-dst/layout_proof.hpp"
#include "utility/messages.hpp"

namespace {

// The record of where the source's bytes went, its SHA-256 still to be set:
// the copied lumps, the textures and, after the block's directory (which
// the record's entry makes longer), the bytes the block carries.  False
// when the source cannot be described.
bool describe_source(bounded_reader& src, const bspx_block::placement& where, const std::vector<copied_lump>& copies,
                     const std::vector<stripped_slot>& slots, bool carries_block, layout_record& record) {
  layout_builder builder;
  for (const copied_lump& c : copies) builder.copied(c.source_at, c.size, c.dst_at);
  for (const stripped_slot& s : slots)
    builder.texture(s.header.data(), s.source_at, s.id, s.dst_at, s.slot, s.removed, s.crc);
  if (carries_block) builder.copied(where.carried_from, src.end() - where.carried_from, where.directory_end);
  return builder.finish(src, src.end(), record);
}

std::vector<stripped_slot*> removed_slots(std::vector<stripped_slot>& slots) {
  std::vector<stripped_slot*> removed;
  for (stripped_slot& s : slots)
    if (s.removed) removed.push_back(&s);
  return removed;
}

// Writes the block with `record` and proves it; true when it holds, its
// SHA-256 then set.  Otherwise the destination is cut back to `bodies_end`.
bool write_proved(bounded_reader& src, output_file& dst, const bspx_block& block, const layout_record& record,
                  long long bodies_end, std::vector<stripped_slot>& slots, const miptex_index& index) {
  bspx_block with_layout = block;
  with_layout.append_lump(layout_record::lump_name, record.encode());
  with_layout.write(src, dst);
  check_written(dst);
  const long long end = static_cast<long long>(dst.tellp());
  std::vector<stripped_slot*> removed = removed_slots(slots);
  const long long entry_at = with_layout.place(bodies_end).entry_at(block.lumps().size());
  const record_proof proof = prove_stored_record(src, dst, entry_at, removed, index);
  if (proof.holds) {
    // The record again with the source's SHA-256, sealed anew over it: the
    // same size, in the same place.
    layout_record proved = record;
    proved.source_sha = proof.digest;
    const std::vector<unsigned char> image = proved.encode();
    dst.seekp(proof.record_at);
    write_bytes(dst, image.data(), image.size());
    dst.seekp(end);
    check_written(dst);
    return true;
  }
  // Back to the end of the bodies, for the block as the source had it.
  if (!dst.cut_at(bodies_end)) throw_lost(dst);
  dst.seekp(bodies_end);
  return false;
}

}  // namespace

void write_block_with_layout(std::ostream& log, bounded_reader& src, output_file& dst, const bspx_block& block,
                             const std::vector<copied_lump>& copies, std::vector<stripped_slot>& slots,
                             const miptex_index& index) {
  const long long bodies_end = static_cast<long long>(dst.tellp());
  // Where the block's parts will stand with the record's entry added.
  bspx_block with_entry = block;
  with_entry.append_lump(layout_record::lump_name, {});
  layout_record record;
  if (describe_source(src, with_entry.place(bodies_end), copies, slots, block.found(), record) &&
      write_proved(src, dst, block, record, bodies_end, slots, index))
    return;
  block.write(src, dst);
  check_written(dst);
  log << "No layout record: this level restores as the same level, not byte for byte.\n";
}

section_result strip_level(std::ostream& log, input_file& file, output_file& dst, const miptex_index& index,
                           const strip_terms& terms) {
  dst.write(dst_magic, sizeof dst_magic);
  bounded_reader src(file, 0, file.size());
  bsp_header header = read_level_header(src);
  const bspx_block block = bspx_block::after_lumps(src, header);
  if (holds_layout(block))
    throw failure("Source file holds a TEXCAIRN_LAYOUT lump, which only a DST may hold: it is not stripped.\n");
  std::vector<stripped_slot> slots;
  const bodies_written bodies =
      write_bodies(src, file, dst, header, 1, [&] { return zaptex(log, src, dst, index, &slots, &terms); });
  write_block_with_layout(log, src, dst, block, bodies.copies, slots, index);
  check_written(dst);
  rewrite_header(dst, bodies.header_at, header);
  return bodies.section;
}
