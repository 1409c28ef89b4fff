/*
 * Walks the slot directory of the miptexture lump and offers each filled slot to the read context,
 * which records the valid ones. A header of another kind ends the read with false; later damage
 * throws. Header positions are planned before the first slot is visited, and the count taken on
 * entry lets the closing line tell how many textures were new.
 */
#include <algorithm>
#include <cstdint>
#include <ios>

#include "index/readers.hpp"
#include "qstructs/bsp_header.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"

namespace {

// Offsets in messages are the 32-bit values of the file format.
std::uint32_t as_hex32(long long v) { return static_cast<std::uint32_t>(v); }

constexpr slot_directory_texts bsp_slot_texts = {"Opening BSP file with % miptexture(s).\n",
                                                 "Negative miptexture count in BSP file.",
                                                 "Failed to read BSP miptexture directory.\n"};

}  // namespace

bool read_bsp(read_context& context, bounded_reader in, std::ostream& log) {
  const std::size_t before = context.recorded();
  const long long base = in.base();
  bsp_header header;
  if (!read_container_header(header, in, log, "Bad BSP file header (possibly not version 29).\n",
                             "BSP file header is cut short."))
    return false;
  const bsp_entry& lump = header.entry[bsp_header::miptex_entry];
  // A lump of size 0 holds no textures; a count read at its offset would
  // belong to the next lump.
  if (lump.size == 0) {
    log << howmany(bsp_slot_texts.count_phrase, 0);
    log << howmany("Found % new miptexture(s).\n", 0);
    return true;
  }
  const long long lump_start = base + lump.offset;
  if (!in.seek(lump_start)) throw failure("Bad offset of the miptexture lump in BSP file.");
  const std::vector<int32> slots = read_slot_directory(in, log, bsp_slot_texts);
  // Charged before any texture is read, so a directory beyond the budget stops the source here.
  context.spend(static_cast<long long>(slots.size()));
  {
    std::vector<long long> starts;
    starts.reserve(std::min(slots.size(), read_context::planned_headers_at_most));
    // Slot offsets count from the start of the lump: with the lump at 1000, a slot of 40 plans
    // position 1040. A slot of -1 is empty and takes no place in the plan.
    for (std::size_t k = 0; k < slots.size() && starts.size() < read_context::planned_headers_at_most; ++k)
      if (slots[k] != -1) starts.push_back(lump_start + slots[k]);
    context.plan_headers(std::move(starts));
  }
  for (const int32 slot : slots) {
    if (slot == -1) continue;
    const long long at = lump_start + slot;
    if (!in.seek(at)) throw failure("Bad offset in BSP file.");
    miptex_id id{};
    const bool valid = context.take(in, at, false, id);
    // Tested before validity: a read that ran out of bytes ends the source, while a texture that
    // is merely invalid is logged and the loop goes on.
    if (in.failed()) throw failure("Could not read miptexture.");
    if (!valid) {
      log << "Invalid miptexture " << miptex_id::bad_id << " at 0x" << std::hex << as_hex32(at)
          << " (base+0x" << as_hex32(slot) << ")\n"
          << std::dec;
    }
  }
  context.say_found(log, before);
  return true;
}
