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
#include <type_traits>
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

// Runs run(i, w) for every task i of the plan on worker number w, at most
// plan.workers at a time and at most plan.ahead past the last one handed
// back, and calls take(i) on the calling thread for i = 0, 1, ... each once
// run(i) is done.  Worker numbers are below worker_slots(plan), and a
// worker runs one task at a time: what a task keeps of worker w (its open
// files, its buffers) is its alone while it runs.  take returns false to
// end the run: no further task starts, those running are waited for.  A
// task that throws is ended; its exception is thrown again from here when
// its turn to be taken comes.
void run_tasks_in_order(const ordered_plan& plan, const std::function<void(std::size_t, unsigned)>& run,
                        const std::function<bool(std::size_t)>& take);
inline void run_tasks_in_order(const ordered_plan& plan, const std::function<void(std::size_t)>& run,
                               const std::function<bool(std::size_t)>& take) {
  run_tasks_in_order(plan, [&](std::size_t i, unsigned) { run(i); }, take);
}

// The number of workers a run of the plan may number.
inline unsigned worker_slots(const ordered_plan& plan) { return std::max(plan.workers, 1u); }

// The same with results: task(i) (or task(i, w), for a task that keeps
// something of its worker) makes the result of task i, take(i, r) receives
// it, by number.
template <class Result, class Task, class Take>
void run_in_order(const ordered_plan& plan, Task&& task, Take&& take) {
  // One place for each task that may be done and not yet taken.
  const std::size_t places = window_of(plan);
  std::vector<std::optional<Result>> results(std::min(places, plan.tasks));
  run_tasks_in_order(
      plan,
      [&](std::size_t i, unsigned w) {
        if constexpr (std::is_invocable_v<Task&, std::size_t, unsigned>)
          results[i % places].emplace(task(i, w));
        else
          results[i % places].emplace(task(i));
      },
      [&](std::size_t i) {
        Result r = std::move(*results[i % places]);
        results[i % places].reset();
        return take(i, r);
      });
}
