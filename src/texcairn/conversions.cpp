#include "texcairn/conversions.hpp"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "bsp-dst/dst.hpp"
#include "texcairn/summary.hpp"
#include "index/cached_files.hpp"
#include "index/member_name.hpp"
#include "utility/folder_flushes.hpp"
#include "utility/memory_grant.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"
#include "utility/unnamed_output.hpp"
#include "utility/workers.hpp"

namespace {

// What one conversion leaves for the log and the report.
struct converted_file {
  std::string log;
  conversion_result result;
  bool awaits_publication = false;  // its lines end once its destination is published
};

// Ends the lines of one file: its "File error:" line when it failed, an
// empty line.
void end_lines(converted_file& done) {
  std::ostringstream tail;
  if (!done.result.error.empty()) say_file_error(tail, done.result.error);
  tail << "\n";
  done.log += std::move(tail).str();
}

// The lines of one file: what `work` logs, and their end unless its
// destination awaits its publication.
converted_file logged(const std::function<conversion_result(std::ostream&)>& work) {
  std::ostringstream log;
  converted_file done{{}, work(log)};
  done.log = std::move(log).str();
  done.awaits_publication = static_cast<bool>(done.result.unnamed);
  if (!done.awaits_publication) end_lines(done);
  return done;
}

converted_file convert_one(const char* source, int number, bool to_dst, const miptex_index& index,
                           const strip_terms& terms, bool publish_later) {
  strip_terms mine = terms;
  if (!mine.same_file.empty()) mine.self = number;
  return logged(
      [&](std::ostream& log) { return convert_file(log, source, to_dst, index, mine, publish_later); });
}

// The workers the limit on open files allows: each keeps the index's files
// it fetches from open (up to cached_files::most), its source, its
// destination and the destination's folder, and the run some more for
// itself.  A worker that found no descriptor for a file of the index would
// leave its texture unread.
constexpr long for_the_run = 64, for_each_worker = static_cast<long>(cached_files::most) + 8;
unsigned workers_the_limit_allows(unsigned workers) {
  const long limit = open_file_limit();
  if (limit < 0) return workers;
  const long fit = std::max(1L, (limit - for_the_run) / for_each_worker);
  return static_cast<unsigned>(std::min(static_cast<long>(workers), fit));
}

// Conversions of `tasks` files in no order of one another's.
ordered_plan free_plan(std::size_t tasks, unsigned workers) {
  ordered_plan plan;
  plan.tasks = tasks;
  plan.workers = workers_the_limit_allows(workers);
  // Enough finished conversions for the workers to go on while the log of
  // an earlier, longer one is awaited, and while a batch of destinations is
  // published; each holds its log lines alone, and its destination's
  // descriptor until then.
  plan.ahead = 4 * static_cast<std::size_t>(plan.workers) + batch_names;
  plan.after.assign(tasks, ordered_plan::none);
  return plan;
}

// The order of the conversions, and whether their destinations wait to be
// published together: only when no conversion looks at another's
// destination, and when the descriptors the publications hold fit in the
// table of descriptors, made room for before the workers start.  A
// publication takes up to `together` destinations (or batch_bytes bytes
// of them) with one flush of their file system.
struct conversion_plan {
  ordered_plan order;
  bool publish_later = true;
  std::size_t together = batch_names;
};

// The most destinations one publication takes.  Each flush of the file
// system waits for everything written until then, the destinations still
// converting too, and their names are then given in batches of
// batch_names, each flushed with its folder: fewer, larger publications
// wait less for the disk, and lose no more names to a crash.
constexpr std::size_t most_together = 4 * static_cast<std::size_t>(batch_names);

// The descriptors a run holds at once when its destinations wait to be
// published together: two for each destination of a publication and of
// the conversions done ahead of it, each worker's own (as for
// workers_the_limit_allows), and the run's.
int descriptors_held(const ordered_plan& plan, std::size_t together) {
  const std::size_t waiting = 2 * (together + plan.ahead);
  return static_cast<int>(waiting + plan.workers * static_cast<std::size_t>(for_each_worker) + for_the_run);
}

// The largest publication the limit on open files leaves room for: the
// most, or a batch of names, or none (0: each destination is published
// at once).
std::size_t publication_size(const ordered_plan& plan) {
  for (const std::size_t together : {most_together, static_cast<std::size_t>(batch_names)})
    if (room_for_descriptors(descriptors_held(plan, together))) return together;
  return 0;
}

// Orders the conversions that share a destination (the same file however
// it is named: its places, see places_of), one after another when a
// destination is a file the index fetches from; either way each
// destination is published before any other conversion starts.
conversion_plan plan_for(const std::vector<const char*>& sources, bool to_dst, const miptex_index& index,
                         unsigned workers) {
  conversion_plan made{free_plan(sources.size(), workers), true};
  ordered_plan& plan = made.order;
  std::unordered_set<std::string> fetched_from;
  full_names names;  // the run's files lie in few folders
  for (int f = 0; f < index.files().count(); ++f)
    if (!is_member_name(index.files()[f]))
      for (std::string& place : places_of(index.files()[f], names)) fetched_from.insert(std::move(place));
  std::unordered_map<std::string, std::size_t> last_with;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string destination = destination_name(sources[i], to_dst);
    if (destination.empty()) continue;
    for (const std::string& place : places_of(destination.c_str(), names)) {
      if (fetched_from.count(place) != 0) {
        plan.workers = 1;
        made.publish_later = false;
      }
      const auto [earlier, first] = last_with.try_emplace(place, i);
      // The latest earlier conversion to any of its places: those before it
      // are ordered before that one in turn.
      if (!first && earlier->second != i && (plan.after[i] == ordered_plan::none || earlier->second > plan.after[i]))
        plan.after[i] = earlier->second;
      earlier->second = i;
    }
  }
  made.publish_later = made.publish_later &&
                       std::all_of(plan.after.begin(), plan.after.end(), [](std::size_t a) { return a == ordered_plan::none; });
  if (made.publish_later) made.together = publication_size(plan);
  made.publish_later = made.publish_later && made.together > 0;
  return made;
}

// The files taken in their turn, printed in order: at once, unless a
// destination awaits its publication; then with it, once `together` of
// them are published together (one flush of the file system for them), or
// at the end of the run.
class in_order_log {
 public:
  in_order_log(std::ostream& log, const std::vector<const char*>& sources, progress_meter* meter,
               std::size_t together)
      : log_(log), sources_(sources), meter_(meter), together_(together) {}

  void take(std::size_t i, converted_file& done) {
    if (done.awaits_publication) {
      ++unnamed_;
      bytes_ += done.result.unnamed.length();
    }
    waiting_.emplace_back(i, std::move(done));
    if (unnamed_ == 0 || unnamed_ >= together_ || bytes_ >= batch_bytes) print();
  }

  // Publishes the destinations waiting and prints every file taken.
  void print() {
    std::vector<unnamed_output*> outputs;
    for (auto& [i, w] : waiting_)
      if (w.awaits_publication) outputs.push_back(&w.result.unnamed);
    const std::vector<int> outcome = publish_together(outputs);
    std::size_t k = 0;
    for (auto& [i, w] : waiting_) {
      if (w.awaits_publication) {
        published_together(w.result, outcome[k++]);
        end_lines(w);
      }
      log_ << w.log;
      results_.push_back(std::move(w.result));
      if (meter_ != nullptr) meter_->advance(size_of(sources_[i]));
    }
    log_.flush();
    waiting_.clear();
    unnamed_ = 0;
    bytes_ = 0;
  }

  std::vector<conversion_result> results() { return std::move(results_); }

 private:
  std::ostream& log_;
  const std::vector<const char*>& sources_;
  progress_meter* meter_;
  std::size_t together_;
  std::vector<std::pair<std::size_t, converted_file>> waiting_;
  std::size_t unnamed_ = 0;
  long long bytes_ = 0;
  std::vector<conversion_result> results_;
};

// Runs `one` for every task of `plan`, each file's log printed in order;
// with `meter`, each file of `sources` taken in its turn advances it.
std::vector<conversion_result> run_logged(std::ostream& log, const ordered_plan& plan, std::size_t together,
                                          const std::function<converted_file(std::size_t)>& one,
                                          const std::vector<const char*>& sources, progress_meter* meter) {
  // The files held whole in memory: enough for the largest levels on one
  // worker, and a little more for each further one, well within what each
  // worker may take beside its buffers.
  constexpr long long mib = 1024 * 1024;
  memory_grant::set_total(6 * mib + 2 * mib * (static_cast<long long>(plan.workers) - 1));
  keep_heap_room(2 * mib);
  in_order_log printed(log, sources, meter, together);
  try {
    run_in_order<converted_file>(plan, one, [&](std::size_t i, converted_file& done) {
      printed.take(i, done);
      return true;
    });
  } catch (...) {
    printed.print();  // what was done before stays done
    throw;
  }
  printed.print();
  return printed.results();
}

}  // namespace

std::vector<conversion_result> check_in_order(std::ostream& log, const std::vector<const char*>& sources,
                                              const miptex_index& index, unsigned workers, progress_meter* meter) {
  return run_logged(
      log, free_plan(sources.size(), workers), 0,
      [&](std::size_t i) { return logged([&](std::ostream& one) { return check_file(one, sources[i], index); }); },
      sources, meter);
}

std::vector<conversion_result> convert_in_order(std::ostream& log, const std::vector<const char*>& sources,
                                                bool to_dst, const miptex_index& index, const strip_terms& terms,
                                                unsigned workers, progress_meter* meter) {
  const conversion_plan plan = plan_for(sources, to_dst, index, workers);
  std::vector<conversion_result> results = run_logged(
      log, plan.order, plan.together,
      [&](std::size_t i) {
        return convert_one(sources[i], static_cast<int>(i), to_dst, index, terms, plan.publish_later);
      },
      sources, meter);
  // Every name is on stable storage before a success is reported; a file
  // whose folder could not be flushed is not converted.
  for (const auto& [name, err] : flush_named_folders()) {
    log << "Error: Could not flush the folder of " << name << ": " << system_reason(err) << "\n";
    for (std::size_t i = 0; i < results.size(); ++i)
      if (destination_name(sources[i], to_dst) == name) results[i].converted = false;
  }
  return results;
}
