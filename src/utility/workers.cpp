#include "utility/workers.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

std::size_t window_of(const ordered_plan& plan) { return std::max<std::size_t>(plan.ahead, 1); }

unsigned worker_count() {
  // The mask is sized for the processors the kernel may have, which can be
  // more than CPU_SETSIZE.
  for (int processors = CPU_SETSIZE; processors <= 1 << 20; processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(processors));
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(processors));
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return static_cast<unsigned>(std::clamp(count, 1, static_cast<int>(max_workers)));
    }
    CPU_FREE(set);
    if (errno != EINVAL) return 1;
  }
  return 1;
}

namespace {

// What the workers and the taking thread share, under one lock.
class task_board {
 public:
  task_board(const ordered_plan& plan, const std::function<void(std::size_t, unsigned)>& run)
      : plan_(plan), run_(run), done_(window_of(plan), false), thrown_(window_of(plan)) {}

  // A worker: takes the next task while there is one within reach, waits
  // for the task it follows, runs it, marks it done.
  void work(unsigned worker) {
    std::unique_lock lock(mutex_);
    // Each thread started maps its stack while holding the memory map of
    // the process; a worker already at work faulting its pages in would
    // make every start wait for it, and it for the next start.
    room_.wait(lock, [&] { return started_ || stopped_; });
    for (;;) {
      room_.wait(lock, [&] { return stopped_ || next_ >= plan_.tasks || next_ < taken_ + window_of(plan_); });
      if (stopped_ || next_ >= plan_.tasks) return;
      const std::size_t i = next_++;
      const std::size_t before = i < plan_.after.size() ? plan_.after[i] : ordered_plan::none;
      if (before != ordered_plan::none)
        finished_.wait(lock, [&] { return before < taken_ || done_[slot(before)] || stopped_; });
      if (stopped_) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        run_(i, worker);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      thrown_[slot(i)] = failure;
      done_[slot(i)] = true;
      // The taking thread waits for one task alone; a worker may wait for
      // any task before its own.
      if (i == taken_ || !plan_.after.empty()) finished_.notify_all();
    }
  }

  // The taking thread: hands the tasks back by number.
  void take_all(const std::function<bool(std::size_t)>& take) {
    std::exception_ptr failure;
    for (std::size_t i = 0; i < plan_.tasks && !failure; ++i) {
      {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_[slot(i)]; });
        failure = thrown_[slot(i)];
        // The place serves the task one window later.
        done_[slot(i)] = false;
        thrown_[slot(i)] = nullptr;
      }
      bool go_on = false;
      if (!failure) {
        try {
          go_on = take(i);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      std::lock_guard lock(mutex_);
      taken_ = i + 1;
      if (!go_on) {
        stopped_ = true;
        room_.notify_all();
        finished_.notify_all();
        break;
      }
      room_.notify_one();  // one more task within reach
      // A task taken is done for every worker that waits for it.
      if (!plan_.after.empty()) finished_.notify_all();
    }
    stop();
    if (failure) std::rethrow_exception(failure);
  }

  // Lets the workers go, all of them started.
  void start() {
    std::lock_guard lock(mutex_);
    started_ = true;
    room_.notify_all();
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_all();
    finished_.notify_all();
  }

 private:
  // The tasks not yet taken lie within one window: each has a place of its own.
  std::size_t slot(std::size_t i) const { return i % window_of(plan_); }

  const ordered_plan& plan_;
  const std::function<void(std::size_t, unsigned)>& run_;
  std::mutex mutex_;
  std::condition_variable room_;      // a task came within reach, or the run stopped
  std::condition_variable finished_;  // a task is done, or the run stopped
  std::size_t next_ = 0;   // the first task no worker has taken
  std::size_t taken_ = 0;  // the tasks handed back
  bool stopped_ = false;
  bool started_ = false;
  std::vector<bool> done_;  // by slot()
  std::vector<std::exception_ptr> thrown_;
};

void run_here(const ordered_plan& plan, const std::function<void(std::size_t, unsigned)>& run,
              const std::function<bool(std::size_t)>& take) {
  for (std::size_t i = 0; i < plan.tasks; ++i) {
    run(i, 0);
    if (!take(i)) return;
  }
}

}  // namespace

void run_tasks_in_order(const ordered_plan& plan, const std::function<void(std::size_t, unsigned)>& run,
                        const std::function<bool(std::size_t)>& take) {
  const std::size_t wanted = std::min<std::size_t>(plan.workers, plan.tasks);
  if (wanted <= 1) return run_here(plan, run, take);
  task_board board(plan, run);
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  try {
    for (std::size_t k = 0; k < wanted; ++k)
      threads.emplace_back([&board, k] { board.work(static_cast<unsigned>(k)); });
  } catch (const std::system_error&) {
    // Fewer threads than processors: those started do the work.
  }
  if (threads.empty()) return run_here(plan, run, take);
  struct joiner {
    task_board& board;
    std::vector<std::thread>& threads;
    ~joiner() {
      board.stop();
      for (std::thread& t : threads) t.join();
    }
  } join_at_end{board, threads};
  board.start();
  board.take_all(take);
}
