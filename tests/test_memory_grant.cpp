// The blocks that hold whole files: never more than the run's amount, a
// block given back serves the next grant it fits, and a grant that waits
// gets its block once others give theirs back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "utility/memory_grant.hpp"

namespace {

constexpr std::size_t kib = 1024;

TEST(MemoryGrant, BlocksStayWithinTheAmountAndAreKeptForTheNextThatFits) {
  memory_grant::set_total(1024 * kib);
  {
    const memory_grant none;
    EXPECT_FALSE(none);
    EXPECT_FALSE(memory_grant(2048 * kib)) << "larger than the whole amount";
    EXPECT_FALSE(memory_grant(2048 * kib, true)) << "waiting for more than the whole amount would never end";
  }
  char* first = nullptr;
  {
    const memory_grant a(512 * kib);
    ASSERT_TRUE(a);
    first = a.data();
    EXPECT_FALSE(memory_grant(600 * kib)) << "the amount is taken";
    const memory_grant b(256 * kib);
    EXPECT_TRUE(b);
  }
  {
    // The 512 KiB block comes back for a smaller file, and the room of the
    // 256 KiB block kept is made again for a larger one.
    const memory_grant again(400 * kib);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.data(), first);
    const memory_grant larger(300 * kib);
    EXPECT_TRUE(larger);
  }
  memory_grant::set_total(0);
  EXPECT_FALSE(memory_grant(1));
}

TEST(MemoryGrant, AWaitingGrantGetsItsBlockWhenAnotherIsGivenBack) {
  memory_grant::set_total(1024 * kib);
  std::atomic<bool> got{false};
  std::thread waiter;
  {
    const memory_grant held(1000 * kib);
    ASSERT_TRUE(held);
    waiter = std::thread([&] {
      const memory_grant mine(800 * kib, true);
      got = static_cast<bool>(mine);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got) << "granted while the amount was taken";
  }
  waiter.join();
  EXPECT_TRUE(got);
  memory_grant::set_total(0);
}

}  // namespace
