// A conversion whose destination already exists, as a run stopped part way
// leaves them: done when that file is what the conversion would make.
#include "bsp-dst/resume.hpp"

#include <vector>

#include "bsp-dst/restore.hpp"
#include "utility/digest.hpp"
#include "utility/messages.hpp"

namespace {

sha256::digest whole_sha(input_file& file) {
  sha256 hash;
  std::vector<char> chunk(1 << 20);
  file.clear();
  file.seekg(0);
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    hash.update(chunk.data(), static_cast<std::size_t>(file.gcount()));
  }
  file.clear();
  return hash.finish();
}

// What stripping found, told by the DST: the textures it gave up, and to
// which levels of the run.  False when it gave up one that this run keeps
// whole (one this level holds for the others, or one whose holder the run
// converts under another name), as a DST made against another index may:
// it would be found nowhere once the levels are gone.
bool tally_of(const dst_check& check, const miptex_index& index, const strip_terms& terms, strip_tally& tally) {
  tally.removed = static_cast<long long>(check.removed.size());
  tally.miptextures = tally.removed + check.kept;
  for (const miptex_id& id : check.removed) {
    const auto found = index.entries().find(id);
    if (found == index.entries().end()) continue;
    const auto file = static_cast<std::size_t>(found->second.file);
    const int holder = file < terms.levels.size() ? terms.levels[file] : strip_terms::not_converted;
    if (holder == strip_terms::converted_elsewhere || terms.holds(holder)) return false;
    if (holder < 0) continue;
    ++tally.removed_against_run;
    tally.holders.insert(holder);
  }
  return true;
}

}  // namespace

bool already_converted(std::ostream& log, const char* source_name, const std::string& destination, bool to_dst,
                       input_file& src, const miptex_index& index, const strip_terms& terms, conversion_result& r) {
  input_file existing;
  if (!existing.open(destination.c_str())) return false;
  input_file& dst_file = to_dst ? existing : src;
  input_file& level = to_dst ? src : existing;
  dst_check check;
  try {
    check = check_level(dst_file, index);
  } catch (const failure&) {
    return false;
  }
  if (check.source_size != level.size() || whole_sha(level) != check.source_sha) return false;
  strip_tally tally;
  if (to_dst && !tally_of(check, index, terms, tally)) return false;
  if (to_dst)
    log << destination << " is already the DST of " << source_name << ".\n";
  else
    log << destination << " is already what " << source_name << " restores.\n";
  r.section = check.section;
  if (to_dst) r.section.stripped = tally;
  r.converted = !r.section.met_invalid;
  r.written = true;
  r.source_bytes = src.size();
  r.destination_bytes = existing.size();
  return true;
}
