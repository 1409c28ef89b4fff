// The worker pool: results come back by number whatever the order the
// workers finish in, a task that must follow another sees it done, a stop
// starts nothing more, a task's exception comes back in its turn; and the
// worker count follows the affinity mask.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "affinity.hpp"
#include "utility/workers.hpp"

namespace {

// Later tasks finish first: task i sleeps longer the smaller i is.
void uneven_pause(std::size_t i, std::size_t tasks) {
  std::this_thread::sleep_for(std::chrono::microseconds(200 * ((tasks - i) % 7)));
}

TEST(Workers, ResultsComeBackByNumberOnTheCallingThread) {
  for (const unsigned workers : {1U, 2U, 8U}) {
    SCOPED_TRACE(workers);
    ordered_plan plan;
    plan.tasks = 60;
    plan.workers = workers;
    plan.ahead = 3;
    std::atomic<std::size_t> running{0}, most_running{0};
    std::vector<std::size_t> taken;
    const auto caller = std::this_thread::get_id();
    run_in_order<std::size_t>(
        plan,
        [&](std::size_t i) {
          const std::size_t now = ++running;
          for (std::size_t m = most_running; now > m && !most_running.compare_exchange_weak(m, now);) {
          }
          uneven_pause(i, plan.tasks);
          --running;
          return i * i;
        },
        [&](std::size_t i, std::size_t& square) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(square, i * i);
          taken.push_back(i);
          return true;
        });
    ASSERT_EQ(taken.size(), plan.tasks);
    for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
    EXPECT_LE(most_running, std::min<std::size_t>(workers, plan.ahead));
  }
}

// What a task keeps of its worker is its alone: the worker numbers lie
// below worker_slots, and no two tasks of one number ever run at once.
TEST(Workers, EachWorkerNumberRunsOneTaskAtATime) {
  for (const unsigned workers : {1U, 3U, 8U}) {
    SCOPED_TRACE(workers);
    ordered_plan plan;
    plan.tasks = 80;
    plan.workers = workers;
    plan.ahead = 16;
    std::vector<std::atomic<int>> busy(worker_slots(plan));
    std::atomic<bool> overlapped{false}, outside{false};
    run_in_order<std::size_t>(
        plan,
        [&](std::size_t i, unsigned w) {
          if (w >= busy.size()) {
            outside = true;
            return i;
          }
          if (++busy[w] != 1) overlapped = true;
          uneven_pause(i, plan.tasks);
          --busy[w];
          return i;
        },
        [&](std::size_t i, std::size_t& r) {
          EXPECT_EQ(r, i);
          return true;
        });
    EXPECT_FALSE(outside);
    EXPECT_FALSE(overlapped);
  }
}

TEST(Workers, ATaskAfterAnotherSeesItDone) {
  ordered_plan plan;
  plan.tasks = 40;
  plan.workers = 8;
  plan.ahead = 40;
  plan.after.assign(plan.tasks, ordered_plan::none);
  for (std::size_t i = 4; i < plan.tasks; i += 4) plan.after[i] = i - 4;  // one chain: 0, 4, 8, ...
  std::mutex m;
  std::vector<bool> done(plan.tasks, false);
  run_tasks_in_order(
      plan,
      [&](std::size_t i) {
        if (i % 4 == 0 && i > 0) {
          const std::lock_guard lock(m);
          EXPECT_TRUE(done[i - 4]) << i;
        }
        uneven_pause(i, plan.tasks);
        const std::lock_guard lock(m);
        done[i] = true;
      },
      [](std::size_t) { return true; });
}

TEST(Workers, AChainOfTasksEachAfterTheLastEndsWhateverTheWindow) {
  // Each task follows the one before: a worker waits while the task it
  // follows is being taken.
  for (const std::size_t ahead : {1U, 2U, 8U}) {
    ordered_plan plan;
    plan.tasks = 300;
    plan.workers = 4;
    plan.ahead = ahead;
    plan.after.resize(plan.tasks);
    for (std::size_t i = 0; i < plan.tasks; ++i) plan.after[i] = i == 0 ? ordered_plan::none : i - 1;
    std::size_t taken = 0;
    run_tasks_in_order(plan, [](std::size_t) {}, [&](std::size_t) { return ++taken > 0; });
    EXPECT_EQ(taken, plan.tasks);
  }
}

TEST(Workers, AStopStartsNothingMoreAndAnExceptionComesInItsTurn) {
  for (const unsigned workers : {1U, 4U}) {
    SCOPED_TRACE(workers);
    ordered_plan plan;
    plan.tasks = 100;
    plan.workers = workers;
    plan.ahead = 4;
    std::atomic<std::size_t> started{0};
    std::size_t last_taken = 0;
    run_tasks_in_order(
        plan, [&](std::size_t) { ++started; },
        [&](std::size_t i) {
          last_taken = i;
          return i < 10;
        });
    EXPECT_EQ(last_taken, 10U);
    EXPECT_LE(started, 10U + 1 + plan.ahead);

    std::vector<std::size_t> taken;
    EXPECT_THROW(run_tasks_in_order(
                     plan,
                     [&](std::size_t i) {
                       if (i == 7) throw std::runtime_error("seven");
                     },
                     [&](std::size_t i) {
                       taken.push_back(i);
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(taken.size(), 7U);  // 0 to 6, then the exception of 7
  }
}

TEST(Workers, TheCountIsTheProcessorsOfTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  const unsigned all = worker_count();
  EXPECT_EQ(all, std::min<unsigned>(static_cast<unsigned>(CPU_COUNT(&before)), max_workers));
  const cpu_set_t one = first_processor_of(before);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(worker_count(), 1U);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(worker_count(), all);
}

}  // namespace
