// The compressed archive members that fetching reads textures from, each
// inflated once in a run however many textures it gives, and found again by
// its member name (member_name.hpp).  Members are kept in memory up to a
// bound in all; the rest go into one unnamed temporary file.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class member_bytes;
struct member_place;
class spill_file;

class member_cache {
 public:
  // Bytes of inflated members held in memory at most, in all.
  static constexpr long long memory_total = 64LL * 1024 * 1024;

  member_cache();
  ~member_cache();
  member_cache(const member_cache&) = delete;
  member_cache& operator=(const member_cache&) = delete;

  // The member's bytes, positions from its first byte; null when the member
  // cannot be reached, is not compressed, or fails to inflate or its CRC-32
  // (then it is not tried again until the file on disk changes).
  // It is found at `place` when that is known (member_name.hpp).  On one
  // thread while no other uses the cache.
  std::istream* open(const std::string& name, const member_place& place);
  // open() and `use` of what it gives, under the cache's own lock: the
  // members serve every worker, one reads them at a time.
  template <class Use>
  auto read(const std::string& name, const member_place& place, Use&& use) {
    const std::lock_guard held(lock_);
    return use(open(name, place));
  }
  // Makes open() ask once more whether each file on disk is still the one
  // its members came from (see miptex_index::recheck_cached_files).
  void recheck();

 private:
  struct kept;
  std::unique_ptr<member_bytes> inflate(const std::string& name, const member_place& place);

  std::unordered_map<std::string, std::unique_ptr<kept>> kept_;
  long long in_memory_ = 0;
  std::shared_ptr<spill_file> spill_;
  std::mutex lock_;
};
