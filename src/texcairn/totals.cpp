/*
 * Adds up the results of a run's conversions and words them as closing lines, one function for
 * stripping and one for restoring. Both pass over results that were not written, and both end
 * after a single line when none is left. Stripping also merges the tallies of the separate files
 * into one, so that its counts are of the whole run.
 */
#include "texcairn/totals.hpp"

#include <cstdio>
#include <string>

#include "utility/howmany.hpp"

namespace {

// "24.2% smaller", "0.3% larger" or "the same size", of `after` against `before`.
std::string change(long long before, long long after) {
  // Equal sizes are answered first, so 0 against 0 never reaches the division; for unequal sizes
  // the caller must see that `before` is above zero. The smaller is taken from the larger, which
  // keeps the percentage positive: 1000 to 758 gives 242 / 1000, "24.2% smaller". A tiny change
  // still names its direction, as "0.0% smaller".
  if (before == after) return "the same size";
  const double percent = 100.0 * static_cast<double>(before > after ? before - after : after - before) /
                         static_cast<double>(before);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%% %s", percent, before > after ? "smaller" : "larger");
  return text;
}

}  // namespace

void write_strip_totals(std::ostream& out, const std::vector<conversion_result>& results, const filelist& files) {
  strip_tally all;
  long long written = 0, before = 0, after = 0;
  for (const conversion_result& r : results) {
    if (!r.written) continue;
    ++written;
    before += r.source_bytes;
    after += r.destination_bytes;
    all.add(r.section.stripped);
  }
  if (written == 0) {
    out << "No file was converted.\n";
    return;
  }
  // One sentence from three calls, since each phrase must agree with a number of its own: 1
  // removed, of 20 miptextures, from 3 files.
  out << howmany("Removed % of ", all.removed);
  out << howmany("% miptexture(s) from ", all.miptextures);
  out << howmany("% file(s)", written);
  // Without source bytes there is nothing to take a percentage of, so the sentence then ends at
  // the file count.
  if (before > 0)
    out << ": " << grouped(before) << " bytes became " << grouped(after) << " (" << change(before, after) << ")";
  out << ".\n";
  if (all.removed_against_run > 0)
    out << howmany("Of them, % w[as](ere) removed against the levels of this run, each kept whole in the DST of "
                   "the level the index found it in.\n",
                   all.removed_against_run);
  if (all.kept_converted > 0)
    out << howmany("Kept % miptexture(s) whose indexed cop[y](ies) lie[s] in the files this run converts under "
                   "other names, so that no DST needs [it](them).\n",
                   all.kept_converted);
  for (const auto& [file, u] : all.unreadable) {
    out << howmany("Kept % miptexture(s) indexed in ", u.kept);
    out << files[file] << ": " << u.reason << "\n";
  }
}

void write_restore_totals(std::ostream& out, const std::vector<conversion_result>& results) {
  long long restored = 0, checked = 0, bytes = 0;
  for (const conversion_result& r : results) {
    if (!r.written) continue;
    ++restored;
    bytes += r.destination_bytes;
    if (r.section.exact) ++checked;
  }
  // Only written results are counted as checked, so this can't fall below zero, and the three
  // endings below cover all, none and some.
  const long long unchecked = restored - checked;
  if (restored == 0) {
    out << "No file was converted.\n";
    return;
  }
  out << howmany("Restored % file(s)", restored);
  out << " (" << grouped(bytes) << " bytes)";
  if (unchecked == 0) {
    // The phrase holds no %, so the count only picks the wording: "each" appears for several files
    // and not for one.
    out << ", ";
    out << howmany("(each )checked against its SHA-256.\n", restored);
  } else if (checked == 0) {
    out << " in normal form, not checked: ";
    out << howmany("[its DST holds](their DSTs hold) no layout record.\n", restored);
  } else {
    // With 5 restored and 3 of them exact, this reads "3 checked against their SHA-256, 2 in
    // normal form, not checked".
    out << ": ";
    out << howmany("% checked against [its](their) SHA-256, ", checked);
    out << howmany("% in normal form, not checked", unchecked);
    out << " (no layout record).\n";  // outside the phrase, whose "(" is a mark
  }
}
