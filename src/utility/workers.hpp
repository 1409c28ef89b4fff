// Work spread over the processors, results taken in order.
//
// A run has as many workers as the processors the process may use (its
// affinity mask: under `taskset -c 0` there is one).  run_in_order() runs
// numbered tasks on them and hands every result back on the calling thread
// strictly by number, each as soon as it and all before it are done, so
// that what the caller makes of the results (the log, an output written in
// order) is the same whatever the number of workers.  With one worker the
// tasks run on the calling thread itself, one after another.
#pragma once

#include <cstddef>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The processors in the affinity mask of the calling thread, at least 1,
// at most max_workers (what a run keeps open at once stays bounded).
constexpr unsigned max_workers = 64;
unsigned worker_count();

// The scheduling of run_in_order without the results' type.
struct ordered_plan {
  std::size_t tasks = 0;
  unsigned workers = 1;
  // How many tasks may be done but not yet handed back: what bounds the
  // results held at once.
  std::size_t ahead = 0;
  // after[i], when given and not `none`, is a task before i that must be
  // done before i starts (both then see the world in their serial order).
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> after;
};

// How many tasks may be done and not yet taken: plan.ahead, at least 1.
std::size_t window_of(const ordered_plan& plan);

// Runs run(i) for every task of the plan, at most plan.workers at a time and
// at most plan.ahead past the last one handed back, and calls take(i) on the
// calling thread for i = 0, 1, ... each once run(i) is done.  take returns
// false to end the run: no further task starts, those running are waited
// for.  A task that throws is ended; its exception is thrown again from
// here when its turn to be taken comes.
void run_tasks_in_order(const ordered_plan& plan, const std::function<void(std::size_t)>& run,
                        const std::function<bool(std::size_t)>& take);

// The same with results: task(i) makes the result of task i, take(i, r)
// receives it, by number.
template <class Result, class Task, class Take>
void run_in_order(const ordered_plan& plan, Task&& task, Take&& take) {
  // One place for each task that may be done and not yet taken.
  const std::size_t places = window_of(plan);
  std::vector<std::optional<Result>> results(std::min(places, plan.tasks));
  run_tasks_in_order(
      plan, [&](std::size_t i) { results[i % places].emplace(task(i)); },
      [&](std::size_t i) {
        Result r = std::move(*results[i % places]);
        results[i % places].reset();
        return take(i, r);
      });
}
