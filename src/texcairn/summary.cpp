/*
 * Writes the closing lines about what a run did not read, drawing on the log's tally and on the
 * count found in the folders; a count of zero gives no line. Separately, it measures sources by
 * expanding each name into its files and adding up their sizes.
 */
#include "texcairn/summary.hpp"

#include "utility/howmany.hpp"
#include "utility/names.hpp"

void write_summary(std::ostream& out, const log_tally& said, const intake_tally& found) {
  if (said.already_visited > 0)
    out << howmany("Skipped % source(s) already visited.\n",
                   said.already_visited);
  // The map is ordered by reason, so these lines follow the text of the reasons and not the order
  // in which the members were met.
  for (const auto& [reason, count] : said.zip_skipped) {
    out << howmany("Skipped % ZIP member(s): ", count);
    out << reason << ".\n";
  }
  if (said.not_identified > 0)
    out << howmany("Could not identify % file(s): of no kind a reader takes, or with a header of another kind.\n",
                   said.not_identified);
  if (found.passed_over > 0)
    out << howmany("Passed over % file(s) in the folders, of no kind a reader takes.\n", found.passed_over);
}

source_totals measure_sources(const std::vector<const char*>& names) {
  source_totals totals;
  for (const char* name : names)
    for (const source_entry& e : source_entries(name)) {
      // An entry with an error adds neither a file nor bytes, while a file whose size can't be had
      // still counts as one file of 0 bytes.
      if (!e.error.empty()) continue;
      ++totals.files;
      totals.bytes += size_of(e.name.c_str());
    }
  return totals;
}

long long size_of(const char* name) {
  file_key key;
  return key_of_file(name, key) ? key.size : 0;
}
