#include "utility/memory_grant.hpp"

#include <atomic>

namespace {

std::atomic<long long> free_bytes{0};

}  // namespace

void memory_grant::set_total(long long bytes) { free_bytes.store(bytes); }

memory_grant::memory_grant(long long bytes) {
  if (bytes <= 0) return;
  long long left = free_bytes.load();
  while (left >= bytes)
    if (free_bytes.compare_exchange_weak(left, left - bytes)) {
      bytes_ = bytes;
      return;
    }
}

memory_grant::~memory_grant() {
  if (bytes_ > 0) free_bytes.fetch_add(bytes_);
}
