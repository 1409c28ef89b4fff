/*
 * Turns a layout record back into the source's bytes by walking its pieces in order and handing
 * each one's bytes on before the next is looked at. Zeros and literals come from memory, DST bytes
 * through the reader or the copier, and removed textures through the fetch callback, which
 * texture_fetcher can serve. Output is already partly delivered when a later piece fails, so the
 * caller must discard it on a throw.
 */
#include "bsp-dst/layout_rebuild.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "bsp-dst/dst.hpp"
#include "utility/messages.hpp"

namespace {

// The bytes of a "from DST" piece, through `copy` or `read` and `sink`.
void dst_piece(const layout_record::piece& p, const dst_reader& read, const byte_sink& sink, std::size_t chunk,
               const dst_copier& copy) {
  const auto length = static_cast<std::size_t>(p.length);
  if (copy) {
    if (!copy(p.from, length)) throw failure(defective_dst);
    return;
  }
  for (std::size_t done = 0; done < length;) {
    const std::size_t n = std::min(length - done, chunk);
    const unsigned char* bytes = read(static_cast<long long>(p.from) + static_cast<long long>(done), n);
    if (bytes == nullptr) throw failure(defective_dst);
    sink(bytes, n);
    done += n;
  }
}

}  // namespace

void rebuild(const layout_record& record, const dst_reader& read, const texture_fetch& fetch,
             const byte_sink& sink, std::size_t chunk, const dst_copier& copy) {
  // A chunk of 0 would keep dst_piece from ever advancing.
  chunk = std::clamp<std::size_t>(chunk, 1, rebuild_chunk);
  static constexpr std::array<unsigned char, 64 * 1024> zero_chunk{};
  std::size_t literal_at = 0;
  for (const layout_record::piece& p : record.pieces) {
    const auto length = static_cast<std::size_t>(p.length);
    switch (p.kind) {
      case layout_record::piece_zeros:
        for (std::size_t left = length; left > 0;) {
          const std::size_t n = std::min(left, zero_chunk.size());
          sink(zero_chunk.data(), n);
          left -= n;
        }
        break;
      case layout_record::piece_literal:
        // Literal pieces carry no offset: each takes up where the last one ended. literal_at never
        // passes the size, so the subtraction cannot wrap.
        if (length > record.literal_bytes.size() - literal_at) throw failure(defective_dst);
        sink(record.literal_bytes.data() + literal_at, length);
        literal_at += length;
        break;
      case layout_record::piece_dst:
        dst_piece(p, read, sink, chunk, copy);
        break;
      case layout_record::piece_texture: {
        // A negative number becomes huge in the cast and is refused too.
        if (static_cast<std::size_t>(p.texture) >= record.textures.size()) throw failure(defective_dst);
        const miptex& t = fetch(static_cast<std::size_t>(p.texture));
        if (p.from < 0 || static_cast<long long>(p.from) + p.length > t.data_size()) throw failure(defective_dst);
        sink(t.pixels() + p.from, length);
        break;
      }
      default:
        throw failure(defective_dst);
    }
  }
}

// A 4 MiB source may fetch 9 MiB. The record is kept by reference and must outlive the fetcher.
texture_fetcher::texture_fetcher(const miptex_index& index, const layout_record& record)
    : index_(index), record_(record), ids_(record.textures.size()), cached_(record.textures.size()),
      budget_(2LL * record.source_size + 1024 * 1024) {}

// Counts towards cache_limit without being held to it, and is not charged to the budget.
void texture_fetcher::cache(std::size_t k, miptex texture) {
  cached_bytes_ += texture.data_size();
  cached_[k] = std::move(texture);
}

const miptex& texture_fetcher::operator()(std::size_t k) {
  if (cached_[k].is_valid()) return cached_[k];
  if (k == held_) return last_;
  held_ = none;
  miptex fetched;
  if (const outcome got = index_.get(ids_[k], fetched); !got) throw not_fetched(index_, ids_[k], got);
  if (level_checksum(fetched) != record_.textures[k].crc) {
    std::string message = "Miptexture ";
    append_printed(message, ids_[k]);
    message += " in the index has other pixels than the one removed.";
    throw failure(message);
  }
  // Charged at every fetch, so a texture fetched again is paid for again.
  budget_ -= fetched.data_size();
  if (budget_ < 0) throw failure(defective_dst);
  if (cached_bytes_ + fetched.data_size() <= cache_limit) {
    cached_bytes_ += fetched.data_size();
    cached_[k] = std::move(fetched);
    return cached_[k];
  }
  // With 1.5 MiB cached, a 600 KiB texture lands here, replacing the previous one and ending
  // references to it.
  last_ = std::move(fetched);
  held_ = k;
  return last_;
}
