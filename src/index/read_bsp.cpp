#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>

#include "index/readers.hpp"
#include "qstructs/bsp_header.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"

namespace {

// Offsets in messages are the 32-bit values of the file format.
std::uint32_t as_hex32(long long v) { return static_cast<std::uint32_t>(v); }

// What tells a level from its DST when their textures are read.
struct level_form {
  slot_directory_texts slot_texts;
  const char* bad_header;
  const char* cut_header;
  const char* bad_lump_offset;
  const char* bad_slot_offset;
  bool tagged;  // each slot's record begins with a DST tag byte
};

constexpr level_form bsp_form = {{"Opening BSP file with % miptexture(s).\n", "Negative miptexture count in BSP file.",
                                  "Failed to read BSP miptexture directory.\n"},
                                 "Bad BSP file header (possibly not version 29).\n",
                                 "BSP file header is cut short.",
                                 "Bad offset of the miptexture lump in BSP file.",
                                 "Bad offset in BSP file.",
                                 false};
constexpr level_form dst_form = {{"Opening DST file with % miptexture(s).\n", "Negative miptexture count in DST file.",
                                  "Failed to read DST miptexture directory.\n"},
                                 "Bad DST file header.\n",
                                 "DST file header is cut short.",
                                 "Bad offset of the miptexture lump in DST file.",
                                 "Bad offset in DST file.",
                                 true};

// Where the record of the slot at `at` begins, or -1 for a slot of a DST
// that holds no pixels: a removed texture (its identity alone) or one that
// held no valid texture.
long long record_at(bounded_reader& in, long long at, bool tagged) {
  if (!tagged) return at;
  unsigned char tag = 0;
  if (!in.read(&tag, 1)) throw failure("Could not read miptexture.");
  if (tag == static_cast<unsigned char>(tag_kept)) return at + 1;
  if (tag == static_cast<unsigned char>(tag_removed) || tag == static_cast<unsigned char>(tag_bad)) return -1;
  throw failure("Defective DST file.");
}

// The textures of the "miptextures" lump that `header` places, the view's
// base being the level's first byte.
void read_texture_lump(read_context& context, bounded_reader& in, std::ostream& log, const bsp_header& header,
                       const level_form& form) {
  const std::size_t before = context.recorded();
  const long long base = in.base();
  const bsp_entry& lump = header.entry[bsp_header::miptex_entry];
  // A lump of size 0 holds no textures; a count read at its offset would
  // belong to the next lump.
  if (lump.size == 0) {
    log << howmany(form.slot_texts.count_phrase, 0);
    log << howmany("Found % new miptexture(s).\n", 0);
    return;
  }
  const long long lump_start = base + lump.offset;
  if (!in.seek(lump_start)) throw failure(form.bad_lump_offset);
  const std::vector<int32> slots = read_slot_directory(in, log, form.slot_texts);
  context.spend(static_cast<long long>(slots.size()));
  if (!form.tagged) {
    std::vector<long long> starts;
    starts.reserve(std::min(slots.size(), read_context::planned_headers_at_most));
    for (std::size_t k = 0; k < slots.size() && starts.size() < read_context::planned_headers_at_most; ++k)
      if (slots[k] != -1) starts.push_back(lump_start + slots[k]);
    context.plan_headers(std::move(starts));
  }
  for (const int32 slot : slots) {
    if (slot == -1) continue;
    if (!in.seek(lump_start + slot)) throw failure(form.bad_slot_offset);
    const long long at = record_at(in, lump_start + slot, form.tagged);
    if (at < 0) continue;
    miptex_id id{};
    const bool valid = context.take(in, at, false, id);
    if (in.failed()) throw failure("Could not read miptexture.");
    if (!valid) {
      log << "Invalid miptexture " << miptex_id::bad_id << " at 0x" << std::hex << as_hex32(at) << " (base+0x"
          << as_hex32(at - lump_start) << ")\n"
          << std::dec;
    }
  }
  context.say_found(log, before);
}

bool read_level(read_context& context, bounded_reader& in, std::ostream& log, const level_form& form) {
  bsp_header header;
  if (!read_container_header(header, in, log, form.bad_header, form.cut_header)) return false;
  read_texture_lump(context, in, log, header, form);
  return true;
}

}  // namespace

bool read_bsp(read_context& context, bounded_reader in, std::ostream& log) {
  return read_level(context, in, log, bsp_form);
}

bool read_dst(read_context& context, bounded_reader in, std::ostream& log) {
  char magic[sizeof dst_magic] = {};
  in.read(reinterpret_cast<unsigned char*>(magic), sizeof magic);
  if (std::memcmp(magic, dst_magic, sizeof magic) != 0) {
    log << dst_form.bad_header;
    return false;
  }
  return read_level(context, in, log, dst_form);
}
