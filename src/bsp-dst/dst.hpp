// DST files: BSP levels (version 29) from which the miptextures an index
// already holds have been taken out, each replaced by its identity.
//
//   "ZarnoDST", the BSP header (version and 15 entries), the 15 bodies in
//   header order, back to back.  The "miptextures" body is the DST section:
//   slot count N, N slot offsets (-1 for an empty slot), then one record per
//   non-empty slot in slot order: 'r' + identity (removed), 'k' + the whole
//   miptexture (kept), or 'b' (the slot held no valid miptexture).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "index/miptex_index.hpp"
#include "qstructs/bounded_reader.hpp"
#include "qstructs/bsp_header.hpp"
#include "utility/unnamed_output.hpp"


// What every damage to a DST's own structure is reported as.
constexpr const char* defective_dst = "Defective DST file.";

// What zaptex decided for the valid miptextures of a section.
struct strip_tally {
  long long miptextures = 0;     // valid ones met
  long long removed = 0;
  long long kept_converted = 0;  // kept for their indexed copy lies in a file this run converts under another name
  long long removed_against_run = 0;  // of `removed`, those whose indexed copy lies in another level of the run
  // The levels of the run (strip_terms::levels) whose DSTs keep whole what
  // this one gave up to them.
  std::set<int> holders;
  // Kept for their indexed copy could not be read back: by file number in
  // the index, the first reason and how many.
  struct unread {
    std::string reason;
    long long kept = 0;
  };
  std::map<int, unread> unreadable;
  void add(const strip_tally& other);
};

// What converting a miptexture section met, beside what it threw.
struct section_result {
  bool met_invalid = false;  // a slot held no valid miptexture ('b')
  strip_tally stripped;      // stripping: what was taken out and what kept
  bool exact = false;        // restoring: the very level, through its layout record, checked by its SHA-256
};

// Turns the miptexture section of a BSP (the source positioned at its slot
// count, within the view of its file) into a DST section written at the
// destination's position, and leaves the destination at its end.  A
// miptexture is removed only when the index holds one of the same identity
// with the same pixels, so restoring brings back exactly what was taken
// out.  Says whether a slot held no valid miptexture.  Throws a failure on
// damage.
//
// With `report`, every slot that held a valid miptexture is added to it:
// where its record was in the source and went in the destination, its
// header as the source had it (the level offsets included), and for a
// removed one the CRC-32 of the levels the index gives back (and, for the
// first 2 MiB of them, the texture itself, so that it need not be read again).
//
// With `terms`, a miptexture whose indexed copy lies in a level the run
// converts (its holder) is kept whole in the holder's DST and removed from
// every other level of the run with the same texture: restoring fetches it
// from the holder's DST once the holder is gone, under the name the
// conversion gives it.  One whose holder the run converts under another
// name than the index's is kept: that DST would not be found.
struct stripped_slot {
  int32 slot = 0;
  long long source_at = 0;  // the record in the source
  long long dst_at = 0;     // its tag byte in the destination
  miptex_id id{};
  std::array<unsigned char, miptex::header_size> header{};  // the record's first bytes in the source
  bool removed = false;
  std::uint32_t crc = 0;  // removed: level_checksum of what the index gives back
  miptex fetched;         // removed, while the level's so far take at most 2 MiB: that texture
};
struct strip_terms {
  static constexpr int not_converted = -1, converted_elsewhere = -2;
  // By file number in the index: the number of the run's source that
  // converts it to the DST beside the index's name for it,
  // `converted_elsewhere` for a file the run converts under other names
  // only, or `not_converted`.
  std::vector<int> levels;
  // By source number: the first source that is the same file.
  std::vector<int> same_file;
  int self = not_converted;  // the source being stripped
  bool holds(int level) const { return level >= 0 && self >= 0 && same_file[level] == same_file[self]; }
};
section_result zaptex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index,
                      std::vector<stripped_slot>* report, const strip_terms* terms = nullptr);
inline section_result zaptex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index) {
  return zaptex(log, src, dst, index, nullptr);
}

// Why the removed miptexture `id` could not be fetched through `index`
// (`fetched` the failed fetch): the texture, the file the index holds it in
// when it does, and the reason, e.g. "Miptexture was not found in index or
// didn't read: +0button (64x64), indexed in /q/lq_tech.wad: Could not open
// /q/lq_tech.wad: No such file or directory.".
failure not_fetched(const miptex_index& index, const miptex_id& id, const outcome& fetched);

// Turns a DST section back into a BSP miptexture section, fetching every
// removed miptexture through the index.  Says whether a 'b' record was
// met.  Throws a failure on damage or when a miptexture cannot be fetched.
section_result fixtex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index);

// What converting one file came to.
struct conversion_result {
  bool converted = false;  // the destination is complete and every slot held a valid miptexture
  std::string error;       // the failure that ended the conversion, or empty
  bool written = false;    // the destination is on disk under its name
  long long source_bytes = 0, destination_bytes = 0;  // once written
  section_result section;  // what its miptexture section met
  // With publication left to the caller: the destination, written whole
  // and unnamed, until published_together() is told how its publication
  // went.
  unnamed_output unnamed;
};

// The name of the file that converting `source_name` makes beside it (its
// extension replaced), or empty when the source's extension is not the one
// the direction takes.
std::string destination_name(const char* source_name, bool to_dst);

// Converts one file beside itself: a BSP to a DST when `to_dst`, a DST to a
// BSP otherwise.  Checks the source name, opens the source, creates the
// destination exclusively, strips (bsp-dst/strip.hpp) or restores
// (bsp-dst/restore.hpp) the level, and publishes the destination or drops
// it.  The destination is closed before the source.
// With `publish_later`, a destination that is an unnamed file is left in
// the result's `unnamed`, not yet flushed nor named, for the caller to
// publish with others (publish_together, utility/unnamed_output.hpp) and
// then to finish the result with published_together().
conversion_result convert_file(std::ostream& log, const char* source_name, bool to_dst, const miptex_index& index,
                               const strip_terms& terms = {}, bool publish_later = false);
// Finishes a result whose destination was left to the caller, given the
// outcome of its publication (0 or the errno): written and its size, or
// not converted with the error publishing it at once would have given.
void published_together(conversion_result& r, int outcome);
// Restores the DST `source_name` in memory and checks it against its layout
// record, writing nothing: converted when it would restore byte for byte.
conversion_result check_file(std::ostream& log, const char* source_name, const miptex_index& index);
