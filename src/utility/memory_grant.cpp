#include "utility/memory_grant.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Blocks are made in steps of this, so that one serves files of about the
// same size.
constexpr std::size_t block_step = 64 * 1024;

struct kept_block {
  std::size_t size;
  std::unique_ptr<char[]> bytes;
};

struct block_pool {
  std::mutex lock;
  std::condition_variable given_back;
  long long total = 0;      // what all blocks may take
  long long allocated = 0;  // what the blocks kept and in use take
  std::vector<kept_block> kept;
};

block_pool& the_pool() {
  static block_pool pool;
  return pool;
}

}  // namespace

void memory_grant::set_total(long long bytes) {
  block_pool& pool = the_pool();
  const std::lock_guard held(pool.lock);
  pool.kept.clear();
  pool.allocated = 0;
  pool.total = bytes;
}

memory_grant::memory_grant(std::size_t bytes, bool wait) {
  if (bytes == 0) return;
  block_pool& pool = the_pool();
  std::unique_lock held(pool.lock);
  const std::size_t size = (bytes + block_step - 1) / block_step * block_step;
  for (;;) {
    // The smallest kept block that holds it.
    auto best = pool.kept.end();
    for (auto k = pool.kept.begin(); k != pool.kept.end(); ++k)
      if (k->size >= bytes && (best == pool.kept.end() || k->size < best->size)) best = k;
    if (best != pool.kept.end()) {
      size_ = best->size;
      block_ = best->bytes.release();
      pool.kept.erase(best);
      return;
    }
    // Room made by letting kept blocks go, the largest first.
    std::sort(pool.kept.begin(), pool.kept.end(),
              [](const kept_block& a, const kept_block& b) { return a.size < b.size; });
    while (pool.allocated + static_cast<long long>(size) > pool.total && !pool.kept.empty()) {
      pool.allocated -= static_cast<long long>(pool.kept.back().size);
      pool.kept.pop_back();
    }
    if (pool.allocated + static_cast<long long>(size) <= pool.total) break;
    // Only blocks in use stand in the way: they come back as their files
    // are done, unless this block is larger than the whole amount.
    if (!wait || static_cast<long long>(size) > pool.total) return;
    pool.given_back.wait(held);
  }
  block_ = new char[size];
  size_ = size;
  pool.allocated += static_cast<long long>(size);
}

memory_grant::~memory_grant() {
  if (block_ == nullptr) return;
  block_pool& pool = the_pool();
  const std::lock_guard held(pool.lock);
  pool.kept.push_back({size_, std::unique_ptr<char[]>(block_)});
  pool.given_back.notify_all();
}
