#include "bsp-dst/exact.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "bsp-dst/section.hpp"
#include "utility/messages.hpp"

namespace {

constexpr const char* defective = "Defective DST file.";
constexpr std::size_t sha_at = 8;  // where the SHA-256 stands in an encoded record

// The proof reads the DST back and the source again in runs of this size,
// small enough that what the kernel copies into a run is still in the
// processor's cache when it is compared and hashed: runs of 256 KiB made
// the kernel's copies take twice as long per byte.
constexpr std::size_t proof_chunk = 64 * 1024;

void throw_if_lost(output_file& dst) {
  if (!dst.fail()) return;
  const int err = dst.failed_with();
  throw failure("Could not write destination file: " + system_reason(err) + ".");
}

const bspx_lump* layout_lump(const bspx_block& block) {
  const bspx_lump* found = nullptr;
  for (const bspx_lump& l : block.lumps()) {
    if (l.lump_name() != layout_record::lump_name) continue;
    if (found != nullptr) throw failure(defective);  // two records: one of them made up
    found = &l;
  }
  return found;
}

// Fetches the removed textures through the index, each checked against the
// CRC-32 of its levels that the record holds.  The textures of a level are
// kept while they take no more than `kept_limit` bytes (most levels' do), so
// that a texture the section's walk fetched need not be read again for the
// rebuild; past that, only the last one.  A record whose pieces jump
// between such textures could make it fetch without end: it may fetch twice
// the bytes of the file it rebuilds, and a little more.
class texture_fetcher {
 public:
  static constexpr long long kept_limit = stripped_slot::kept_limit;

  texture_fetcher(const miptex_index& index, const layout_record& record)
      : index_(index), record_(record), ids_(record.textures.size()), kept_(record.textures.size()),
        budget_(2LL * record.source_size + 1024 * 1024) {}

  void name(std::size_t k, const miptex_id& id) { ids_[k] = id; }
  // A texture already fetched (and checked) for number `k`.
  void keep(std::size_t k, miptex texture) {
    kept_bytes_ += texture.data_size();
    kept_[k] = std::move(texture);
  }

  const miptex& operator()(std::size_t k) {
    if (kept_[k].is_valid()) return kept_[k];
    if (k == held_) return last_;
    held_ = none;
    miptex fetched;
    if (!index_.get(ids_[k], fetched)) throw failure("Miptexture was not found in index or didn't read.\n");
    if (level_checksum(fetched) != record_.textures[k].crc) {
      std::string message = "Miptexture ";
      append_printed(message, ids_[k]);
      message += " in the index has other pixels than the one removed.";
      throw failure(message);
    }
    budget_ -= fetched.data_size();
    if (budget_ < 0) throw failure(defective);
    if (kept_bytes_ + fetched.data_size() <= kept_limit) {
      kept_bytes_ += fetched.data_size();
      kept_[k] = std::move(fetched);
      return kept_[k];
    }
    last_ = std::move(fetched);
    held_ = k;
    return last_;
  }

 private:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  const miptex_index& index_;
  const layout_record& record_;
  std::vector<miptex_id> ids_;
  std::vector<miptex> kept_;
  long long kept_bytes_ = 0;
  long long budget_;
  std::size_t held_ = none;
  miptex last_;
};

// Serves the rebuild's reads of a DST's bytes from `read_raw` (bool(position,
// into, count)), the bytes before `size` only.  A run of direct_size bytes
// or more (a lump, a large kept texture) is read exactly where it lies.
// Shorter ones (small lumps, kept textures, the identities of removed
// textures) come from a few windows at aligned positions, the one used
// longest ago read anew: the pieces ask for them in the source's order,
// which jumps back and forth between the DST's lumps, and then mostly to
// bytes that a window already holds.  So the DST is read about once; one
// window, read again at each jump, read two or three times what it holds.
template <typename RawRead>
class dst_pages {
 public:
  dst_pages(long long size, RawRead read_raw) : size_(size), read_raw_(read_raw) {}

  const unsigned char* operator()(long long pos, std::size_t n) {
    const auto count = static_cast<long long>(n);
    if (pos < 0 || count > size_ - pos || n > rebuild_chunk) return nullptr;
    if (n >= direct_size) return read_raw_(pos, direct(), n) ? direct() : nullptr;
    ++clock_;
    window* oldest = &windows_[0];
    for (window& w : windows_) {
      if (pos >= w.at && pos + count <= w.at + w.held) {
        w.used = clock_;
        return windows() + (&w - windows_) * window_size + (pos - w.at);
      }
      if (w.used < oldest->used) oldest = &w;
    }
    // From the aligned position before it: a short piece (under
    // direct_size bytes, at most an alignment step in) fits.
    window& w = *oldest;
    unsigned char* bytes = windows() + (&w - windows_) * window_size;
    w.at = pos / alignment * alignment;
    w.held = std::min(static_cast<long long>(window_size), size_ - w.at);
    w.used = clock_;
    if (!read_raw_(w.at, bytes, static_cast<std::size_t>(w.held))) {
      w.held = 0;
      return nullptr;
    }
    return bytes + (pos - w.at);
  }

 private:
  static constexpr std::size_t direct_size = 16 * 1024;
  static constexpr std::size_t alignment = 4 * 1024;
  static constexpr std::size_t window_size = 32 * 1024;
  static constexpr std::size_t window_count = 8;
  static_assert(direct_size + alignment <= window_size);
  // The buffers serve every conversion of the thread, one at a time.
  static unsigned char* direct() {
    thread_local const std::unique_ptr<unsigned char[]> bytes(new unsigned char[rebuild_chunk]);
    return bytes.get();
  }
  static unsigned char* windows() {
    thread_local const std::unique_ptr<unsigned char[]> bytes(new unsigned char[window_count * window_size]);
    return bytes.get();
  }

  struct window {
    long long at = 0, held = 0;
    unsigned long long used = 0;
  };
  long long size_;
  RawRead read_raw_;
  window windows_[window_count];
  unsigned long long clock_ = 0;
};

// Compares the bytes it is given, in order, with the source read from its
// first byte in runs of proof_chunk bytes, and hashes the source a run at a
// time.
class source_comparison {
 public:
  explicit source_comparison(bounded_reader& src) : src_(src) {
    src_.stream().clear();
    same_ = src_.seek(0);
  }

  void operator()(const unsigned char* data, std::size_t n) {
    while (n > 0 && same_) {
      if (used_ == held_ && !refill()) return;
      const std::size_t take = std::min(n, held_ - used_);
      if (std::memcmp(run() + used_, data, take) != 0) {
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
    hash_.update(run(), held_);
    digest = hash_.finish();
    return true;
  }

 private:
  static constexpr std::size_t run_size = proof_chunk;
  static unsigned char* run() {
    thread_local const std::unique_ptr<unsigned char[]> bytes(new unsigned char[run_size]);
    return bytes.get();
  }

  bool refill() {
    hash_.update(run(), held_);
    const long long left = src_.end() - at_;
    held_ = static_cast<std::size_t>(std::min(static_cast<long long>(run_size), std::max(left, 0LL)));
    used_ = 0;
    // Bytes past the source's end: not the source.
    if (held_ == 0 || !src_.read(run(), held_)) {
      held_ = 0;
      same_ = false;
      return false;
    }
    at_ += static_cast<long long>(held_);
    return true;
  }

  bounded_reader& src_;
  sha256 hash_;
  std::size_t held_ = 0, used_ = 0;
  long long at_ = 0;
  bool same_ = true;
};

// Rebuilds the source from the destination as written so far and compares
// it with the source; the source's SHA-256 on success.
bool proves(const layout_record& record, bounded_reader& src, output_file& dst, texture_fetcher& fetch,
            sha256::digest& digest) {
  source_comparison compare(src);
  const long long written = static_cast<long long>(dst.tellp());
  dst_pages pages(written, [&dst](long long pos, unsigned char* into, std::size_t n) {
    return dst.read_back(pos, reinterpret_cast<char*>(into), n);
  });
  try {
    rebuild(record, std::ref(pages), std::ref(fetch), std::ref(compare), proof_chunk);
  } catch (const failure&) {
    return false;
  }
  return compare.finish(digest);
}

}  // namespace

bool holds_layout(const bspx_block& block) {
  return std::any_of(block.lumps().begin(), block.lumps().end(),
                     [](const bspx_lump& l) { return l.lump_name() == layout_record::lump_name; });
}

void write_block_with_layout(std::ostream& log, bounded_reader& src, output_file& dst, const bspx_block& block,
                             const std::vector<copied_lump>& copies, std::vector<stripped_slot>& slots,
                             const miptex_index& index) {
  const long long bodies_end = static_cast<long long>(dst.tellp());

  // Where the block will stand, and the source's bytes it carries.
  const long long block_at = round_up4(bodies_end);
  const std::size_t lumps = block.lumps().size();
  layout_builder builder;
  for (const copied_lump& c : copies) builder.copied(c.source_at, c.size, c.dst_at);
  std::vector<stripped_slot*> removed;
  for (stripped_slot& s : slots) {
    builder.texture(s.header.data(), s.source_at, s.id, s.dst_at, s.slot, s.removed, s.crc);
    if (s.removed) removed.push_back(&s);
  }
  if (block.found()) {
    const long long carried_from =
        block.start() + static_cast<long long>(bspx_block::head_size + lumps * bspx_lump::image_size);
    const long long carried_to =
        block_at + static_cast<long long>(bspx_block::head_size + (lumps + 1) * bspx_lump::image_size);
    builder.copied(carried_from, src.end() - carried_from, carried_to);
  }
  layout_record record;
  bool described = builder.finish(src, src.end(), record);

  bool proved = false;
  if (described) {
    std::vector<unsigned char> image = record.encode();
    bspx_block with_layout = block;
    with_layout.append_lump(layout_record::lump_name, image);
    with_layout.write(src, dst);
    throw_if_lost(dst);
    const long long end = static_cast<long long>(dst.tellp());
    // The record as it stands in the file, read back through the block's
    // last directory entry: what -bsp will read.
    unsigned char entry_image[bspx_lump::image_size];
    const long long entry_at = block_at + static_cast<long long>(bspx_block::head_size + lumps * bspx_lump::image_size);
    if (dst.read_back(entry_at, reinterpret_cast<char*>(entry_image), sizeof entry_image)) {
      const bspx_lump entry = bspx_lump::decode(entry_image);
      std::vector<unsigned char> stored(static_cast<std::size_t>(std::max<int32>(entry.size, 0)));
      sha256::digest digest{};
      if (entry.lump_name() == layout_record::lump_name && entry.offset >= 0 &&
          static_cast<long long>(entry.offset) + entry.size == end &&
          dst.read_back(entry.offset, reinterpret_cast<char*>(stored.data()), stored.size())) {
        try {
          const layout_record decoded = layout_record::decode(stored.data(), stored.size());
          texture_fetcher fetch(index, decoded);
          for (std::size_t k = 0; k < removed.size() && k < decoded.textures.size(); ++k) {
            fetch.name(k, removed[k]->id);
            if (removed[k]->fetched.is_valid()) fetch.keep(k, std::move(removed[k]->fetched));
          }
          proved = decoded.textures.size() == removed.size() && proves(decoded, src, dst, fetch, digest);
        } catch (const failure&) {
          proved = false;
        }
      }
      if (proved) {
        dst.seekp(entry.offset + static_cast<long long>(sha_at));
        write_bytes(dst, digest.data(), digest.size());
        dst.seekp(end);
        throw_if_lost(dst);
      }
    }
    if (!proved) {
      // Back to the end of the bodies, and the block as the source had it.
      if (!dst.cut_at(bodies_end)) {
        const int err = dst.failed_with();
        throw failure("Could not write destination file: " + system_reason(err) + ".");
      }
      dst.seekp(bodies_end);
    }
  }
  if (!proved) {
    block.write(src, dst);
    throw_if_lost(dst);
    log << "No layout record: this level restores as the same level, not byte for byte.\n";
  }
}

bool restore_exact(std::ostream& log, bounded_reader& src, input_file& file, output_file& dst,
                   const bsp_header& header, const bspx_block& block, const miptex_index& index) {
  const bspx_lump* lump = layout_lump(block);
  if (lump == nullptr) throw failure(defective);
  // The block's reading found the lump inside the file.
  bounded_reader lump_view = src.sub(lump->offset, lump->size);
  src.stream().clear();
  if (!lump_view.seek(lump->offset)) throw failure(defective);
  const layout_record record = layout_record::decode(lump_view);

  // The section, slot by slot, with the lines restoring always writes; every
  // removed miptexture is fetched and checked before a byte is written.
  bool all_valid = true;
  texture_fetcher fetch(index, record);
  std::size_t next_removed = 0;
  const bsp_entry& section = header.entry[bsp_header::miptex_entry];
  if (section.size != 0) {
    src.stream().clear();
    if (!src.seek(section.offset)) throw failure(defective);
    std::ostream nowhere(nullptr);
    slot_directory slots;
    slots.read(log, src, nowhere, "Restoring miptexure section with % entr[y](ies).\n");
    for (std::size_t k = 0; k < slots.offsets.size(); ++k) {
      if (!slots.reach(k, log, src)) continue;
      unsigned char tag = 0;
      if (!src.read(&tag, 1)) throw failure(defective);
      if (tag == tag_removed) {
        unsigned char image[miptex_id::image_size];
        if (!src.read(image, sizeof image)) throw failure(defective);
        const miptex_id id = miptex_id::decode(image);
        log << "Replacing " << id << "\n";
        if (next_removed == record.textures.size() || record.textures[next_removed].slot != static_cast<int32>(k))
          throw failure(defective);
        fetch.name(next_removed, id);
        fetch(next_removed);
        ++next_removed;
      } else if (tag == tag_kept) {
        miptex_id id{};
        const bool valid = miptex::probe(src, false, id);
        log << "Keeping " << (valid ? id : miptex_id::bad_id) << "\n";
        if (!valid) throw failure(defective);
      } else if (tag == tag_bad) {
        log << "Ignoring invalid miptexture.\n";
        all_valid = false;
      } else {
        throw failure(defective);
      }
    }
  }
  if (next_removed != record.textures.size()) throw failure(defective);

  // The DST's bytes go from the file straight into the destination's
  // buffer and are hashed there: no copy in between.
  struct hashing : byte_observer {
    sha256 hash;
    void take(const char* bytes, std::size_t count) override { hash.update(bytes, count); }
  } observer;
  sha256& hash = observer.hash;
  const dst_copier copy = [&](long long pos, std::size_t n) {
    const auto count = static_cast<long long>(n);
    if (!src.holds(pos, count)) return false;
    src.stream().clear();
    if (!src.seek(pos)) return false;
    const long long copied = dst.copy_from(file, count, &observer);
    throw_if_lost(dst);
    return copied == count;
  };
  rebuild(
      record, [](long long, std::size_t) -> const unsigned char* { return nullptr; }, std::ref(fetch),
      [&](const unsigned char* data, std::size_t n) {
        hash.update(data, n);
        write_bytes(dst, data, n);
      },
      rebuild_chunk, copy);
  throw_if_lost(dst);
  if (hash.finish() != record.source_sha)
    throw failure("Restored file is not the one that was stripped: its SHA-256 differs.");
  return all_valid;
}
