#include "utility/memory_grant.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>

namespace {

// Blocks are cut in steps of this, so that the free ranges left between
// them stay few.
constexpr std::size_t block_step = 64 * 1024;

// The run's amount is one mapping, made when the amount is set, and every
// block is cut from it.  Its pages, once written, stay with the process
// until the amount is set again: a block given back and cut again for the
// next file is memory already in place, with no call into the system, no
// page to fault in again and no change to the memory map, which every
// worker would otherwise wait on while another's block was made or let go.
struct block_pool {
  std::mutex lock;
  std::condition_variable given_back;
  char* base = nullptr;
  std::size_t total = 0;
  std::map<std::size_t, std::size_t> free;  // offset -> size, none adjacent
};

block_pool& the_pool() {
  static block_pool pool;
  return pool;
}

// The smallest free range that holds `size`, the first of them when several
// do: the blocks in use stay low in the mapping, and so the pages written.
std::map<std::size_t, std::size_t>::iterator best_fit(block_pool& pool, std::size_t size) {
  auto best = pool.free.end();
  for (auto r = pool.free.begin(); r != pool.free.end(); ++r)
    if (r->second >= size && (best == pool.free.end() || r->second < best->second)) best = r;
  return best;
}

void let_go(block_pool& pool) {
  if (pool.base != nullptr) ::munmap(pool.base, pool.total);
  pool.base = nullptr;
  pool.total = 0;
  pool.free.clear();
}

}  // namespace

void memory_grant::set_total(long long bytes) {
  block_pool& pool = the_pool();
  const std::lock_guard held(pool.lock);
  let_go(pool);
  if (bytes <= 0) return;
  const std::size_t total = static_cast<std::size_t>(bytes) / block_step * block_step;
  void* mapped = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED || total == 0) return;  // no block then: files go through the buffers
  pool.base = static_cast<char*>(mapped);
  pool.total = total;
  pool.free.emplace(0, total);
}

memory_grant::memory_grant(std::size_t bytes, bool wait) {
  if (bytes == 0) return;
  block_pool& pool = the_pool();
  std::unique_lock held(pool.lock);
  const std::size_t size = (bytes + block_step - 1) / block_step * block_step;
  // Waiting for more than the whole amount would never end.
  if (size > pool.total || size < bytes) return;
  for (;;) {
    const auto range = best_fit(pool, size);
    if (range != pool.free.end()) {
      const std::size_t offset = range->first;
      const std::size_t left = range->second - size;
      pool.free.erase(range);
      if (left > 0) pool.free.emplace(offset + size, left);
      block_ = pool.base + offset;
      size_ = size;
      return;
    }
    // Only blocks in use stand in the way: they come back as their files
    // are done, and once all are back the whole amount is one range.
    if (!wait) return;
    pool.given_back.wait(held);
  }
}

memory_grant::~memory_grant() {
  if (block_ == nullptr) return;
  block_pool& pool = the_pool();
  const std::lock_guard held(pool.lock);
  std::size_t offset = static_cast<std::size_t>(block_ - pool.base);
  std::size_t size = size_;
  // Joined with the free ranges on either side.
  auto next = pool.free.lower_bound(offset);
  if (next != pool.free.end() && next->first == offset + size) {
    size += next->second;
    next = pool.free.erase(next);
  }
  if (next != pool.free.begin()) {
    const auto before = std::prev(next);
    if (before->first + before->second == offset) {
      offset = before->first;
      size += before->second;
      pool.free.erase(before);
    }
  }
  pool.free.emplace(offset, size);
  pool.given_back.notify_all();
}

void keep_heap_room(std::size_t bytes) {
#ifdef M_TOP_PAD
  ::mallopt(M_TOP_PAD, static_cast<int>(bytes));
#else
  static_cast<void>(bytes);
#endif
}
