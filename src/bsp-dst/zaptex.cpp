#include "bsp-dst/dst.hpp"
#include "bsp-dst/layout_rebuild.hpp"
#include "bsp-dst/section.hpp"
#include "utility/messages.hpp"

namespace {

// Whether a valid miptexture is taken out.  Only what the index gives back
// pixel for pixel is: the same name and size often hold different images in
// different map packs.  One whose indexed copy lies in a level this run
// converts is kept whole by that level (its holder) and taken out of the
// others; it is kept too where the holder's DST would not be found by the
// index's name for the holder.
bool decide(const miptex& texture, const miptex_id& id, const miptex_index& index, miptex& indexed,
            const strip_terms* terms, strip_tally& tally) {
  const auto found = index.entries().find(id);
  if (found == index.entries().end()) return false;
  const auto file = static_cast<std::size_t>(found->second.file);
  const int holder =
      terms != nullptr && file < terms->levels.size() ? terms->levels[file] : strip_terms::not_converted;
  if (holder == strip_terms::converted_elsewhere) {
    // Counted only when it would otherwise have been taken out: its indexed
    // copy reads back with the same pixels.
    if (index.get(id, indexed) && indexed.same_as(texture)) ++tally.kept_converted;
    return false;
  }
  if (holder != strip_terms::not_converted && terms->holds(holder)) return false;
  const outcome fetched = index.get(id, indexed);
  if (!fetched) {
    strip_tally::unread& u = tally.unreadable[found->second.file];
    if (u.kept++ == 0) u.reason = fetched.reason().what();
    return false;
  }
  if (!indexed.same_as(texture)) return false;
  if (holder != strip_terms::not_converted) {
    ++tally.removed_against_run;
    tally.holders.insert(holder);
  }
  return true;
}

}  // namespace

void strip_tally::add(const strip_tally& other) {
  miptextures += other.miptextures;
  removed += other.removed;
  kept_converted += other.kept_converted;
  removed_against_run += other.removed_against_run;
  holders.insert(other.holders.begin(), other.holders.end());
  for (const auto& [file, u] : other.unreadable) {
    unread& mine = unreadable[file];
    if (mine.kept == 0) mine.reason = u.reason;
    mine.kept += u.kept;
  }
}

section_result zaptex(std::ostream& log, bounded_reader& src, std::ostream& dst, const miptex_index& index,
                      std::vector<stripped_slot>* report, const strip_terms* terms) {
  slot_directory slots;
  slots.read(log, src, "Altering miptexure section with % entr[y](ies).\n");
  slots.reserve(dst);
  section_result result;
  long long cached_bytes = 0;
  for (std::size_t k = 0; k < slots.offsets.size(); ++k) {
    if (!slots.reach(k, log, src)) continue;
    const long long source_at = slots.src_start + slots.offsets[k];
    // The header as it stands, for the layout record: read here, where the
    // stream's buffer holds it anyway, the record is read again from the
    // same bytes.  A valid record always has all of it.
    std::array<unsigned char, miptex::header_size> header{};
    if (report != nullptr) {
      src.read(header.data(), header.size());
      src.stream().clear();
      if (!src.seek(source_at)) throw failure("Bad miptexture offset in source file!\n");
    }
    const miptex texture(src, false);
    const miptex_id id = texture;
    const long long dst_at = static_cast<long long>(dst.tellp());
    slots.point_here(k, dst);
    if (!texture.is_valid()) {
      dst.put(tag_bad);
      log << "Ignored invalid miptexture.\n";
      result.met_invalid = true;
      continue;
    }
    miptex indexed;
    const bool removed = decide(texture, id, index, indexed, terms, result.stripped);
    ++result.stripped.miptextures;
    if (removed) ++result.stripped.removed;
    if (report != nullptr) {
      report->push_back(
          {static_cast<int32>(k), source_at, dst_at, id, header, removed, removed ? level_checksum(indexed) : 0, {}});
      if (removed && cached_bytes + indexed.data_size() <= texture_fetcher::cache_limit) {
        cached_bytes += indexed.data_size();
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
  return result;
}
