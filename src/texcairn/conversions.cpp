#include "texcairn/conversions.hpp"

#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "bsp-dst/dst.hpp"
#include "texcairn/summary.hpp"
#include "index/member_name.hpp"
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

// The lines of one file: what `work` logs, its "File error:" line when it
// failed, an empty line.
converted_file logged(const std::function<conversion_result(std::ostream&)>& work) {
  std::ostringstream log;
  conversion_result r = work(log);
  if (!r.error.empty()) say_file_error(log, r.error);
  log << "\n";
  return {std::move(log).str(), std::move(r)};
}

converted_file convert_one(const char* source, int number, bool to_dst, const miptex_index& index,
                           const strip_terms& terms) {
  strip_terms mine = terms;
  if (!mine.same_file.empty()) mine.self = number;
  return logged([&](std::ostream& log) { return convert_file(log, source, to_dst, index, mine); });
}

// Conversions of `tasks` files in no order of one another's.
ordered_plan free_plan(std::size_t tasks, unsigned workers) {
  ordered_plan plan;
  plan.tasks = tasks;
  plan.workers = workers;
  // Enough finished conversions for the workers to go on while the log of
  // an earlier, longer one is awaited; each holds its log lines alone.
  plan.ahead = 4 * static_cast<std::size_t>(workers);
  plan.after.assign(tasks, ordered_plan::none);
  return plan;
}

// Orders the conversions that share a destination (the same file however
// it is named: its places, see places_of), and says in `serial` when a
// destination is a file the index fetches from.
ordered_plan plan_for(const std::vector<const char*>& sources, bool to_dst, const miptex_index& index,
                      unsigned workers) {
  ordered_plan plan = free_plan(sources.size(), workers);
  std::unordered_set<std::string> fetched_from;
  for (int f = 0; f < index.files().count(); ++f)
    if (!is_member_name(index.files()[f]))
      for (std::string& place : places_of(index.files()[f])) fetched_from.insert(std::move(place));
  std::unordered_map<std::string, std::size_t> last_with;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string destination = destination_name(sources[i], to_dst);
    if (destination.empty()) continue;
    for (const std::string& place : places_of(destination.c_str())) {
      if (fetched_from.count(place) != 0) plan.workers = 1;
      const auto [earlier, first] = last_with.try_emplace(place, i);
      // The latest earlier conversion to any of its places: those before it
      // are ordered before that one in turn.
      if (!first && earlier->second != i && (plan.after[i] == ordered_plan::none || earlier->second > plan.after[i]))
        plan.after[i] = earlier->second;
      earlier->second = i;
    }
  }
  return plan;
}

// Runs `one` for every task of `plan`, each file's log printed in order;
// with `meter`, each file of `sources` taken in its turn advances it.
std::vector<conversion_result> run_logged(std::ostream& log, const ordered_plan& plan,
                                          const std::function<converted_file(std::size_t)>& one,
                                          const std::vector<const char*>& sources, progress_meter* meter) {
  std::vector<conversion_result> results;
  results.reserve(plan.tasks);
  // The files held whole in memory: enough for the largest levels on one
  // worker, and a little more for each further one, well within what each
  // worker may take beside its buffers.
  constexpr long long mib = 1024 * 1024;
  memory_grant::set_total(6 * mib + 2 * mib * (static_cast<long long>(plan.workers) - 1));
  keep_heap_room(2 * mib);
  run_in_order<converted_file>(plan, one, [&](std::size_t i, converted_file& done) {
    log << done.log;
    log.flush();
    results.push_back(std::move(done.result));
    if (meter != nullptr) meter->advance(size_of(sources[i]));
    return true;
  });
  return results;
}

}  // namespace

std::vector<conversion_result> check_in_order(std::ostream& log, const std::vector<const char*>& sources,
                                              const miptex_index& index, unsigned workers, progress_meter* meter) {
  return run_logged(
      log, free_plan(sources.size(), workers),
      [&](std::size_t i) { return logged([&](std::ostream& one) { return check_file(one, sources[i], index); }); },
      sources, meter);
}

std::vector<conversion_result> convert_in_order(std::ostream& log, const std::vector<const char*>& sources,
                                                bool to_dst, const miptex_index& index, const strip_terms& terms,
                                                unsigned workers, progress_meter* meter) {
  std::vector<conversion_result> results = run_logged(
      log, plan_for(sources, to_dst, index, workers),
      [&](std::size_t i) { return convert_one(sources[i], static_cast<int>(i), to_dst, index, terms); }, sources, meter);
  // Every name is on stable storage before a success is reported; a file
  // whose folder could not be flushed is not converted.
  for (const auto& [name, err] : flush_named_folders()) {
    log << "Error: Could not flush the folder of " << name << ": " << system_reason(err) << "\n";
    for (std::size_t i = 0; i < results.size(); ++i)
      if (destination_name(sources[i], to_dst) == name) results[i].converted = false;
  }
  return results;
}
