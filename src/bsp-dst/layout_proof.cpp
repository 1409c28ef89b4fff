#include "bsp-dst/layout_proof.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "bsp-dst/layout_rebuild.hpp"
#include "utility/messages.hpp"

namespace {

// The proof reads the DST back and the source again in runs of this size,
// small enough that what the kernel copies into a run is still in the
// processor's cache when it is compared and hashed: runs of 256 KiB made
// the kernel's copies take twice as long per byte.
constexpr std::size_t proof_chunk = 64 * 1024;

// Serves the rebuild's reads of a DST's bytes from the destination as
// written so far, the bytes before `size` only.  A run of direct_size bytes
// or more (a lump, a large kept texture) is read exactly where it lies.
// Shorter ones (small lumps, kept textures, the identities of removed
// textures) come from a few windows at aligned positions, the one used
// longest ago read anew: the pieces ask for them in the source's order,
// which jumps back and forth between the DST's lumps, and then mostly to
// bytes that a window already holds.  So the DST is read about once; one
// window, read again at each jump, read two or three times what it holds.
class dst_pages {
 public:
  dst_pages(long long size, output_file& dst)
      : size_(size), dst_(dst), direct_(std::make_unique_for_overwrite<unsigned char[]>(rebuild_chunk)),
        window_bytes_(std::make_unique_for_overwrite<unsigned char[]>(window_count * window_size)) {}

  const unsigned char* operator()(long long pos, std::size_t n) {
    const auto count = static_cast<long long>(n);
    if (pos < 0 || count > size_ - pos || n > rebuild_chunk) return nullptr;
    if (n >= direct_size) return read_raw(pos, direct_.get(), n) ? direct_.get() : nullptr;
    ++clock_;
    window* oldest = &windows_[0];
    for (window& w : windows_) {
      if (pos >= w.at && pos + count <= w.at + w.held) {
        w.used = clock_;
        return bytes_of(w) + (pos - w.at);
      }
      if (w.used < oldest->used) oldest = &w;
    }
    // From the aligned position before it: a short piece (under
    // direct_size bytes, at most an alignment step in) fits.
    window& w = *oldest;
    w.at = pos / alignment * alignment;
    w.held = std::min(static_cast<long long>(window_size), size_ - w.at);
    w.used = clock_;
    if (!read_raw(w.at, bytes_of(w), static_cast<std::size_t>(w.held))) {
      w.held = 0;
      return nullptr;
    }
    return bytes_of(w) + (pos - w.at);
  }

 private:
  static constexpr std::size_t direct_size = 16 * 1024;
  static constexpr std::size_t alignment = 4 * 1024;
  static constexpr std::size_t window_size = 32 * 1024;
  static constexpr std::size_t window_count = 8;
  static_assert(direct_size + alignment <= window_size);

  struct window {
    long long at = 0, held = 0;
    unsigned long long used = 0;
  };

  bool read_raw(long long pos, unsigned char* into, std::size_t n) {
    return dst_.read_back(pos, reinterpret_cast<char*>(into), n);
  }
  unsigned char* bytes_of(const window& w) { return window_bytes_.get() + (&w - windows_) * window_size; }

  long long size_;
  output_file& dst_;
  std::unique_ptr<unsigned char[]> direct_;
  std::unique_ptr<unsigned char[]> window_bytes_;
  window windows_[window_count];
  unsigned long long clock_ = 0;
};

// Compares the bytes it is given, in order, with the source read from its
// first byte in runs of proof_chunk bytes, and hashes the source a run at a
// time.
class source_comparison {
 public:
  explicit source_comparison(bounded_reader& src)
      : src_(src), run_(std::make_unique_for_overwrite<unsigned char[]>(proof_chunk)) {
    src_.stream().clear();
    same_ = src_.seek(0);
  }

  void operator()(const unsigned char* data, std::size_t n) {
    while (n > 0 && same_) {
      if (used_ == held_ && !refill()) return;
      const std::size_t take = std::min(n, held_ - used_);
      if (std::memcmp(run_.get() + used_, data, take) != 0) {
        same_ = false;
        return;
      }
      used_ += take;
      data += take;
      n -= take;
    }
  }

  // True when the bytes given were the whole source; its SHA-256 then.
  bool finish(sha256::digest& digest) {
    if (!same_ || used_ != held_ || at_ != src_.end()) return false;
    hash_.update(run_.get(), held_);
    digest = hash_.finish();
    return true;
  }

 private:
  bool refill() {
    hash_.update(run_.get(), held_);
    const long long left = src_.end() - at_;
    held_ = static_cast<std::size_t>(std::min(static_cast<long long>(proof_chunk), std::max(left, 0LL)));
    used_ = 0;
    // Bytes past the source's end: not the source.
    if (held_ == 0 || !src_.read(run_.get(), held_)) {
      held_ = 0;
      same_ = false;
      return false;
    }
    at_ += static_cast<long long>(held_);
    return true;
  }

  bounded_reader& src_;
  std::unique_ptr<unsigned char[]> run_;
  sha256 hash_;
  std::size_t held_ = 0, used_ = 0;
  long long at_ = 0;
  bool same_ = true;
};

// The record as it stands in the destination, read back through the block's
// directory entry at `entry_at`; false when it cannot be.
bool read_back_record(output_file& dst, long long entry_at, std::vector<unsigned char>& stored, record_proof& proof) {
  const long long end = static_cast<long long>(dst.tellp());
  unsigned char entry_image[bspx_lump::image_size];
  if (!dst.read_back(entry_at, reinterpret_cast<char*>(entry_image), sizeof entry_image)) return false;
  const bspx_lump entry = bspx_lump::decode(entry_image);
  // Its directory entry must name it at the end of the file.
  if (entry.lump_name() != layout_record::lump_name || entry.offset < 0 ||
      static_cast<long long>(entry.offset) + entry.size != end)
    return false;
  stored.resize(static_cast<std::size_t>(std::max<int32>(entry.size, 0)));
  if (!dst.read_back(entry.offset, reinterpret_cast<char*>(stored.data()), stored.size())) return false;
  proof.record_at = entry.offset;
  return true;
}

// Rebuilds the source from the destination as written so far and compares
// it with the source; false when it differs.
bool rebuilds_source(const layout_record& record, bounded_reader& src, output_file& dst, texture_fetcher& fetch,
                     record_proof& proof) {
  source_comparison compare(src);
  dst_pages pages(static_cast<long long>(dst.tellp()), dst);
  rebuild(record, std::ref(pages), std::ref(fetch), std::ref(compare), proof_chunk);
  return compare.finish(proof.digest);
}

}  // namespace

record_proof prove_stored_record(bounded_reader& src, output_file& dst, long long entry_at,
                                 std::vector<stripped_slot*>& removed, const miptex_index& index) {
  record_proof proof;
  std::vector<unsigned char> stored;
  if (!read_back_record(dst, entry_at, stored, proof)) return proof;
  try {
    const layout_record decoded = layout_record::decode(stored.data(), stored.size());
    texture_fetcher fetch(index, decoded);
    for (std::size_t k = 0; k < removed.size() && k < decoded.textures.size(); ++k) {
      fetch.name(k, removed[k]->id);
      if (removed[k]->fetched.is_valid()) fetch.cache(k, std::move(removed[k]->fetched));
    }
    // A record that names another number of removed textures than the
    // section holds does not hold.
    if (decoded.textures.size() != removed.size()) return proof;
    proof.holds = rebuilds_source(decoded, src, dst, fetch, proof);
  } catch (const failure&) {
    // The record read back, or a texture fetched again, did not hold: the
    // level is then stored without its record, as the caller does.
  }
  return proof;
}
