/*
 * Encodes and decodes the layout record, builds one for a source level, and replays it to give the
 * level back. The builder gathers spans of source bytes known to lie in the DST or in a removed
 * texture; finish sorts them, sweeps the source once from start to end and turns what lies between
 * them into literals and zero runs. encode and decode must agree on field order, and rebuild takes
 * the pieces and the literal bytes strictly in sequence. A damaged record, or a piece that can't
 * be served, ends in one and the same failure.
 */
#include "bsp-dst/layout.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "utility/messages.hpp"

namespace {

constexpr const char* defective = "Defective DST file.";
// Format, source size, digest and texture count: 4 + 4 + 32 + 4 = 44 bytes. The two later counts
// are not included; next catches a record that ends before them.
constexpr std::size_t fixed_size = 4 + 4 + sha256::size + 4;

// Tells whether a piece has a `from`. The encoder, the decoder and the joining of pieces all rely
// on it, so a new kind of piece must be settled here first.
bool carries_from(int32 kind) { return kind == layout_record::piece_dst || kind == layout_record::piece_texture; }

void put(std::vector<unsigned char>& out, int32 v) {
  unsigned char b[4];
  put_le32(b, v);
  out.insert(out.end(), b, b + 4);
}

// Reads an int32 of the record; a record cut short is a damaged one.
int32 next(bounded_reader& in) {
  int32 v = 0;
  if (!in.read(v)) throw failure(defective);
  return v;
}

}  // namespace

// Every count goes before its items, since decode reads straight through without seeking.
std::vector<unsigned char> layout_record::encode() const {
  std::vector<unsigned char> out;
  put(out, format);
  put(out, source_size);
  out.insert(out.end(), source_sha.begin(), source_sha.end());
  put(out, static_cast<int32>(textures.size()));
  for (const removed& t : textures) {
    put(out, t.slot);
    put(out, static_cast<int32>(t.crc));
  }
  put(out, static_cast<int32>(pieces.size()));
  for (const piece& p : pieces) {
    put(out, p.kind);
    put(out, p.length);
    // A piece so takes 8 bytes as zeros or literal, 12 from the DST and 16 from a texture.
    if (carries_from(p.kind)) put(out, p.from);
    if (p.kind == piece_texture) put(out, p.texture);
  }
  put(out, static_cast<int32>(literal_bytes.size()));
  out.insert(out.end(), literal_bytes.begin(), literal_bytes.end());
  return out;
}

layout_record layout_record::decode(bounded_reader& in) {
  if (in.extent() < static_cast<long long>(fixed_size)) throw failure(defective);
  layout_record r;
  if (next(in) != format) throw failure(defective);
  r.source_size = next(in);
  if (r.source_size < 0) throw failure(defective);
  if (!in.read(r.source_sha.data(), r.source_sha.size())) throw failure(defective);

  const int32 texture_count = next(in);
  // Checked before the resize, so that a damaged count doesn't size the vector. Each entry takes 8
  // bytes, slot and CRC.
  in.expect_room(texture_count, 8, defective);
  r.textures.resize(static_cast<std::size_t>(texture_count));
  // Starting at -1 lets slot 0 through and refuses negative slots with the same comparison.
  int32 previous_slot = -1;
  for (removed& t : r.textures) {
    t.slot = next(in);
    t.crc = static_cast<std::uint32_t>(next(in));
    // Slots in increasing order: each removed texture once.
    if (t.slot <= previous_slot) throw failure(defective);
    previous_slot = t.slot;
  }

  // Pieces take 8 bytes or more.
  const int32 piece_count = next(in);
  in.expect_room(piece_count, 8, defective);
  r.pieces.resize(static_cast<std::size_t>(piece_count));
  // Summed in 64 bits, as two lengths near the int32 limit would already overflow an int32.
  long long covered = 0, literal_total = 0;
  for (piece& p : r.pieces) {
    p.kind = next(in);
    p.length = next(in);
    if (p.kind < piece_zeros || p.kind > piece_texture || p.length <= 0) throw failure(defective);
    if (carries_from(p.kind)) {
      p.from = next(in);
      if (p.from < 0) throw failure(defective);
    }
    if (p.kind == piece_texture) {
      p.texture = next(in);
      if (p.texture < 0 || static_cast<std::size_t>(p.texture) >= r.textures.size()) throw failure(defective);
    }
    covered += p.length;
    if (p.kind == piece_literal) literal_total += p.length;
    if (covered > r.source_size) throw failure(defective);
  }
  if (covered != r.source_size) throw failure(defective);

  const int32 literal_size = next(in);
  // With this equality, the literal pieces use up literal_bytes exactly when rebuild walks them.
  if (literal_size != literal_total) throw failure(defective);
  r.literal_bytes = in.read_array(literal_size, 1, defective);
  // The literal bytes end the record.
  if (in.position() != in.end()) throw failure(defective);
  return r;
}

layout_record layout_record::decode(const unsigned char* data, std::size_t size) {
  std::istringstream bytes(std::string(reinterpret_cast<const char*>(data), size));
  bounded_reader in(bytes, 0, static_cast<long long>(size));
  return decode(in);
}

// The CRC runs on from one level into the next, so the order of the levels is part of the result.
std::uint32_t level_checksum(const miptex& texture) {
  const mip_geometry levels(texture);
  std::uint32_t crc = 0;
  for (int i = 0; i < mip_geometry::levels; ++i)
    crc = crc32_of(texture.pixels() + levels.start[i], static_cast<std::size_t>(levels.size[i]), crc);
  return crc;
}

// ---- building ---------------------------------------------------------------

void layout_builder::copied(long long source_at, long long length, long long dst_at) {
  // A span that isn't recorded is no error: finish sees a gap there and takes the bytes from the
  // source.
  if (length <= 0) return;
  if (!fits_offset32(dst_at) || !fits_offset32(dst_at + length)) return;  // stays literal
  spans_.push_back({source_at, length, layout_record::piece_dst, static_cast<int32>(dst_at), 0});
}

void layout_builder::texture(const unsigned char* head, long long record_at, const miptex_id& id,
                             long long dst_record, int32 slot, bool removed, std::uint32_t crc) {
  // Every removed texture has its number, in slot order, as -bsp counts them.
  int32 number = 0;
  // Done before the test for a null head, so that a texture without one still takes its number.
  // Callers must pass removed textures in increasing slot order, or decode refuses the record.
  if (removed) {
    number = static_cast<int32>(textures_.size());
    textures_.push_back({slot, crc});
  }
  if (head == nullptr) return;
  heads_.push_back({record_at, {}});
  std::memcpy(heads_.back().bytes.data(), head, miptex::header_size);
  const miptex_header source_head = decode_image<miptex_header>(head);
  const mip_geometry levels(id);
  // The DST holds the identity after the tag, and a kept texture's whole
  // header in the form texcairn writes: where the source's bytes are the
  // same (as map compilers write them), they need not be stored again.
  unsigned char expected[miptex::header_size];
  encode_image(miptex_header::normalised(id), expected);
  // Only the identity of a removed texture is in the DST, so only that much is compared and
  // claimed. The + 1 below steps over the tag byte.
  const std::size_t same = removed ? miptex_id::image_size : miptex::header_size;
  if (std::memcmp(head, expected, same) == 0) copied(record_at, static_cast<long long>(same), dst_record + 1);
  for (int i = 0; i < mip_geometry::levels; ++i) {
    const long long at = record_at + source_head.level_offset[i];
    const long long n = levels.size[i];
    if (removed)
      spans_.push_back({at, n, layout_record::piece_texture, levels.start[i], number});
    else
      copied(at, n, dst_record + 1 + static_cast<long long>(miptex::header_size) + levels.start[i]);
  }
}

// On a failed read `out` is left partly filled, so it is of use only when this returns true.
bool layout_builder::finish(bounded_reader& source, long long source_size, layout_record& out) {
  if (!fits_offset32(source_size)) return false;
  out = layout_record{};
  out.source_size = static_cast<int32>(source_size);
  out.textures = textures_;

  // The first span to claim a byte gives it; any later one holds the same
  // source bytes, so which one wins does not matter.
  std::stable_sort(spans_.begin(), spans_.end(), [](const span& a, const span& b) { return a.at < b.at; });

  auto emit = [&out](int32 kind, long long length, long long from, int32 texture) {
    if (!out.pieces.empty()) {
      layout_record::piece& last = out.pieces.back();
      // Zero and literal pieces join whenever they are neighbours; the others must also continue
      // at the right offset. A DST piece from 100 of length 50 followed by one from 150 of length
      // 30 becomes one of length 80.
      const bool follows = last.kind == kind && last.texture == texture &&
                           (!carries_from(kind) || last.from + static_cast<long long>(last.length) == from);
      if (follows && fits_offset32(last.length + length)) {
        last.length += static_cast<int32>(length);
        return;
      }
    }
    out.pieces.push_back({kind, static_cast<int32>(length), static_cast<int32>(from), texture});
  };

  // Source bytes between the spans: zero runs of this length or more are
  // cheaper as a piece of their own than inside a literal.
  constexpr long long zero_run = 24;
  // The gaps' bytes: those of the texture headers given (the level offsets
  // of removed textures, mostly) as they were given, the rest read.
  std::stable_sort(heads_.begin(), heads_.end(), [](const known_head& a, const known_head& b) { return a.at < b.at; });
  constexpr auto head_size = static_cast<long long>(miptex::header_size);
  // Moves only forward, which works because the heads are sorted and the gaps are filled in rising
  // order.
  auto next_head = heads_.begin();
  std::vector<unsigned char> gap;
  // Puts a gap together from heads and reads in turn. With a 40-byte head at 100, a gap from 90 to
  // 150 reads 10 bytes, copies 40 and reads the last 10.
  auto gap_bytes = [&](long long from, long long to) -> bool {
    for (long long at = from; at < to;) {
      // The first head that ends after `at`: it holds `at`, or none does.
      while (next_head != heads_.end() && next_head->at + head_size <= at) ++next_head;
      unsigned char* into = gap.data() + (at - from);
      if (next_head != heads_.end() && next_head->at <= at) {
        const long long n = std::min(to, next_head->at + head_size) - at;
        std::memcpy(into, next_head->bytes.data() + (at - next_head->at), static_cast<std::size_t>(n));
        at += n;
        continue;
      }
      const long long stop = next_head != heads_.end() ? std::min(to, next_head->at) : to;
      // An earlier read that hit the end may have left the stream in a failed state, and the seek
      // would then fail too.
      source.stream().clear();
      if (!source.seek(at) || !source.read(into, static_cast<std::size_t>(stop - at))) return false;
      at = stop;
    }
    return true;
  };
  auto fill = [&](long long from, long long to) -> bool {
    if (to <= from) return true;
    gap.resize(static_cast<std::size_t>(to - from));
    if (!gap_bytes(from, to)) return false;
    // A run of zeros stands alone when it is long, or is the whole gap.
    std::size_t pending = 0, k = 0;
    // `pending` is the first gap byte not yet given to a piece; flush makes a literal of those
    // from there to `end`.
    auto flush = [&](std::size_t end) {
      if (end <= pending) return;
      emit(layout_record::piece_literal, static_cast<long long>(end - pending), 0, 0);
      out.literal_bytes.insert(out.literal_bytes.end(), gap.begin() + static_cast<std::ptrdiff_t>(pending),
                         gap.begin() + static_cast<std::ptrdiff_t>(end));
    };
    while (k < gap.size()) {
      if (gap[k] != 0) {
        ++k;
        continue;
      }
      std::size_t z = k;
      while (z < gap.size() && gap[z] == 0) ++z;
      // Splitting a literal adds up to two pieces of 8 bytes, so a run of 24 zeros still saves 8.
      // Five other bytes, 30 zeros and five more give three pieces; with 10 zeros they stay one
      // literal of 20.
      if (z - k >= static_cast<std::size_t>(zero_run) || z - k == gap.size()) {
        flush(k);
        emit(layout_record::piece_zeros, static_cast<long long>(z - k), 0, 0);
        pending = z;
      }
      k = z;
    }
    flush(gap.size());
    return true;
  };

  long long cursor_at = 0;
  for (const span& s : spans_) {
    long long at = s.at, length = s.length, from = s.from;
    // Cuts off what earlier spans already gave. With the cursor at 120, a span at 100 of length 50
    // becomes 30 bytes at 120, its `from` raised by 20; one wholly covered drops out below.
    if (at < cursor_at) {
      const long long skip = cursor_at - at;
      at += skip;
      length -= skip;
      from += skip;
    }
    // A span beginning past the source's end gets a negative length here and is skipped.
    if (at + length > source_size) length = source_size - at;
    if (length <= 0) continue;
    if (!fill(cursor_at, at)) return false;
    emit(s.kind, length, from, s.texture);
    cursor_at = at + length;
  }
  if (!fill(cursor_at, source_size)) return false;
  return true;
}

// ---- rebuilding -------------------------------------------------------------

void rebuild(const layout_record& record, const dst_reader& read, const texture_fetch& fetch,
             const byte_sink& sink, std::size_t chunk, const dst_copier& copy) {
  // A chunk of 0 would keep the DST loop below from ever advancing.
  chunk = std::clamp<std::size_t>(chunk, 1, rebuild_chunk);
  static const std::vector<unsigned char> zero_chunk(64 * 1024, 0);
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
        // literal_at never exceeds the size, so the subtraction can't wrap round.
        if (length > record.literal_bytes.size() - literal_at) throw failure(defective);
        sink(record.literal_bytes.data() + literal_at, length);
        literal_at += length;
        break;
      case layout_record::piece_dst:
        // When given, `copy` handles the whole piece, and `sink` doesn't see those bytes.
        if (copy) {
          if (!copy(p.from, length)) throw failure(defective);
          break;
        }
        for (std::size_t done = 0; done < length;) {
          const std::size_t n = std::min(length - done, chunk);
          // The bytes go to the sink before the next read, since a reader may reuse its buffer.
          const unsigned char* bytes = read(static_cast<long long>(p.from) + static_cast<long long>(done), n);
          if (bytes == nullptr) throw failure(defective);
          sink(bytes, n);
          done += n;
        }
        break;
      case layout_record::piece_texture: {
        if (static_cast<std::size_t>(p.texture) >= record.textures.size()) throw failure(defective);
        const miptex& t = fetch(static_cast<std::size_t>(p.texture));
        // decode can't check this range, as the size of the pixel data is known only once the
        // texture is fetched.
        if (p.from < 0 || static_cast<long long>(p.from) + p.length > t.data_size()) throw failure(defective);
        sink(t.pixels() + p.from, length);
        break;
      }
      default:
        throw failure(defective);
    }
  }
}
