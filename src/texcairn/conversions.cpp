#include "texcairn/conversions.hpp"

#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "bsp-dst/dst.hpp"
#include "utility/folder_flushes.hpp"
#include "utility/memory_grant.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"
#include "utility/workers.hpp"

namespace {

// What one conversion leaves for the log and the report.
struct converted_file {
  std::string log;
  conversion_result result;
};

converted_file convert_one(const char* source, int number, bool to_dst, const miptex_index& index,
                           const strip_terms& terms) {
  std::ostringstream log;
  strip_terms mine = terms;
  if (!mine.same_file.empty()) mine.self = number;
  conversion_result r = convert_file(log, source, to_dst, index, mine);
  if (!r.error.empty()) log << "File error: " << r.error << "\n";
  log << "\n";
  return {std::move(log).str(), std::move(r)};
}

// Orders the conversions that share a destination (by its full name: the
// same file however it is spelled), and says in `serial` when a destination
// is a file the index fetches from.
ordered_plan plan_for(const std::vector<const char*>& sources, bool to_dst, const miptex_index& index,
                      unsigned workers) {
  ordered_plan plan;
  plan.tasks = sources.size();
  plan.workers = workers;
  // Enough finished conversions for the workers to go on while the log of
  // an earlier, longer one is awaited; each holds its log lines alone.
  plan.ahead = 4 * static_cast<std::size_t>(workers);
  plan.after.assign(sources.size(), ordered_plan::none);
  std::unordered_set<std::string> fetched_from;
  for (int f = 0; f < index.files().count(); ++f) fetched_from.insert(index.files()[f]);
  std::unordered_map<std::string, std::size_t> last_with;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string destination = destination_name(sources[i], to_dst);
    if (destination.empty()) continue;
    const std::string full = get_full_name(destination.c_str());
    if (fetched_from.count(full) != 0) plan.workers = 1;
    const auto [earlier, first] = last_with.try_emplace(full, i);
    if (!first) {
      plan.after[i] = earlier->second;
      earlier->second = i;
    }
  }
  return plan;
}

}  // namespace

std::vector<conversion_result> convert_in_order(std::ostream& log, const std::vector<const char*>& sources,
                                                bool to_dst, const miptex_index& index, const strip_terms& terms,
                                                unsigned workers) {
  std::vector<conversion_result> results;
  results.reserve(sources.size());
  const ordered_plan plan = plan_for(sources, to_dst, index, workers);
  // The files held whole in memory: enough for the largest levels on one
  // worker, and a little more for each further one, well within what each
  // worker may take beside its buffers.
  constexpr long long mib = 1024 * 1024;
  memory_grant::set_total(5 * mib + 2 * mib * (static_cast<long long>(plan.workers) - 1));
  run_in_order<converted_file>(
      plan,
      [&](std::size_t i) { return convert_one(sources[i], static_cast<int>(i), to_dst, index, terms); },
      [&](std::size_t, converted_file& done) {
        log << done.log;
        log.flush();
        results.push_back(std::move(done.result));
        return true;
      });
  // Every name is on stable storage before a success is reported; a file
  // whose folder could not be flushed is not converted.
  for (const auto& [name, err] : flush_named_folders()) {
    log << "Error: Could not flush the folder of " << name << ": " << system_reason(err) << "\n";
    for (std::size_t i = 0; i < results.size(); ++i)
      if (destination_name(sources[i], to_dst) == name) results[i].converted = false;
  }
  return results;
}
