// Rebuilding a level from its layout record (bsp-dst/layout_record.hpp):
// the DST's bytes, the record's own and the textures fetched again.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "bsp-dst/layout_record.hpp"
#include "index/miptex_index.hpp"

// The `n` bytes of a DST at an absolute position, valid until the next call;
// null when they are not there.  The rebuild asks for at most the chunk
// it is given (at most rebuild_chunk bytes) at a time.
using dst_reader = std::function<const unsigned char*(long long position, std::size_t n)>;
constexpr std::size_t rebuild_chunk = 256 * 1024;
using byte_sink = std::function<void(const unsigned char* data, std::size_t n)>;

// The texture of `record.textures[k]`, fetched; throws when it cannot be.
using texture_fetch = std::function<const miptex&(std::size_t k)>;

// Puts the `n` bytes of a DST at an absolute position where the rebuilt
// bytes go, itself, in their turn; false when they are not there.
using dst_copier = std::function<bool(long long position, std::size_t n)>;

// Hands `sink` the source's bytes in order, `source_size` in all, from the
// DST (through `read`, `chunk` bytes at a time or fewer) and the fetched
// textures.  With `copy`, the DST's bytes go through it instead of `read`
// and `sink`.  Throws "Defective DST file." when a piece reaches outside
// what it names.
void rebuild(const layout_record& record, const dst_reader& read, const texture_fetch& fetch,
             const byte_sink& sink, std::size_t chunk = rebuild_chunk, const dst_copier& copy = {});

// Fetches the removed textures through the index, each checked against the
// CRC-32 of its levels that the record holds.  The textures of a level are
// cached while they take no more than `cache_limit` bytes (most levels' do),
// so that a texture the section's walk fetched need not be read again for
// the rebuild; past that, only the last one.  A record whose pieces jump
// between such textures could make it fetch without end: it may fetch twice
// the bytes of the file it rebuilds, and a little more.
class texture_fetcher {
 public:
  static constexpr long long cache_limit = 2 * 1024 * 1024;

  texture_fetcher(const miptex_index& index, const layout_record& record);

  // The identity of texture number `k`, as the DST names it.
  void name(std::size_t k, const miptex_id& id) { ids_[k] = id; }
  const miptex_id& id(std::size_t k) const { return ids_[k]; }
  // A texture already fetched (and checked) for number `k`.
  void cache(std::size_t k, miptex texture);

  const miptex& operator()(std::size_t k);

 private:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  const miptex_index& index_;
  const layout_record& record_;
  std::vector<miptex_id> ids_;
  std::vector<miptex> cached_;
  long long cached_bytes_ = 0;
  long long budget_;
  std::size_t held_ = none;
  miptex last_;
};
