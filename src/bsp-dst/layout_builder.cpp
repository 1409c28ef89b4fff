#include "bsp-dst/layout_builder.hpp"

#include <algorithm>
#include <cstring>

namespace {

bool carries_from(int32 kind) { return kind == layout_record::piece_dst || kind == layout_record::piece_texture; }

// Source bytes between the spans: zero runs of this length or more are
// cheaper as a piece of their own than inside a literal.
constexpr long long zero_run = 24;

// Writes the pieces of one record, in source order: the spans as they come,
// the source's bytes between them as literal bytes and zero runs.
class piece_writer {
 public:
  piece_writer(bounded_reader& source, std::vector<layout_builder::known_head>& heads, layout_record& out)
      : source_(source), heads_(heads), out_(out) {
    // The gaps' bytes: those of the texture headers given (the level
    // offsets of removed textures, mostly) as they were given, the rest read.
    std::stable_sort(heads_.begin(), heads_.end(),
                     [](const layout_builder::known_head& a, const layout_builder::known_head& b) { return a.at < b.at; });
    next_head_ = heads_.begin();
  }

  // A piece after the last one, joined to it where it continues it.
  void emit(int32 kind, long long length, long long from, int32 texture) {
    if (!out_.pieces.empty()) {
      layout_record::piece& last = out_.pieces.back();
      const bool follows = last.kind == kind && last.texture == texture &&
                           (!carries_from(kind) || last.from + static_cast<long long>(last.length) == from);
      if (follows && fits_offset32(last.length + length)) {
        last.length += static_cast<int32>(length);
        return;
      }
    }
    out_.pieces.push_back({kind, static_cast<int32>(length), static_cast<int32>(from), texture});
  }

  // The source's bytes from `from` to `to`; false when they cannot be read.
  bool fill(long long from, long long to) {
    if (to <= from) return true;
    gap_.resize(static_cast<std::size_t>(to - from));
    if (!gap_bytes(from, to)) return false;
    // A run of zeros stands alone when it is long, or is the whole gap.
    std::size_t pending = 0, k = 0;
    while (k < gap_.size()) {
      if (gap_[k] != 0) {
        ++k;
        continue;
      }
      std::size_t z = k;
      while (z < gap_.size() && gap_[z] == 0) ++z;
      if (z - k >= static_cast<std::size_t>(zero_run) || z - k == gap_.size()) {
        literal(pending, k);
        emit(layout_record::piece_zeros, static_cast<long long>(z - k), 0, 0);
        pending = z;
      }
      k = z;
    }
    literal(pending, gap_.size());
    return true;
  }

 private:
  static constexpr auto head_size = static_cast<long long>(miptex::header_size);

  bool gap_bytes(long long from, long long to) {
    for (long long at = from; at < to;) {
      // The first head that ends after `at`: it holds `at`, or none does.
      while (next_head_ != heads_.end() && next_head_->at + head_size <= at) ++next_head_;
      unsigned char* into = gap_.data() + (at - from);
      if (next_head_ != heads_.end() && next_head_->at <= at) {
        const long long n = std::min(to, next_head_->at + head_size) - at;
        std::memcpy(into, next_head_->bytes.data() + (at - next_head_->at), static_cast<std::size_t>(n));
        at += n;
        continue;
      }
      const long long stop = next_head_ != heads_.end() ? std::min(to, next_head_->at) : to;
      source_.stream().clear();
      if (!source_.seek(at) || !source_.read(into, static_cast<std::size_t>(stop - at))) return false;
      at = stop;
    }
    return true;
  }

  // The gap's bytes from `begin` to `end` as a literal piece.
  void literal(std::size_t begin, std::size_t end) {
    if (end <= begin) return;
    emit(layout_record::piece_literal, static_cast<long long>(end - begin), 0, 0);
    out_.literal_bytes.insert(out_.literal_bytes.end(), gap_.begin() + static_cast<std::ptrdiff_t>(begin),
                              gap_.begin() + static_cast<std::ptrdiff_t>(end));
  }

  bounded_reader& source_;
  std::vector<layout_builder::known_head>& heads_;
  std::vector<layout_builder::known_head>::iterator next_head_;
  layout_record& out_;
  std::vector<unsigned char> gap_;
};

}  // namespace

void layout_builder::copied(long long source_at, long long length, long long dst_at) {
  if (length <= 0) return;
  if (!fits_offset32(dst_at) || !fits_offset32(dst_at + length)) return;  // stays literal
  spans_.push_back({source_at, length, layout_record::piece_dst, static_cast<int32>(dst_at), 0});
}

void layout_builder::texture(const unsigned char* head, long long record_at, const miptex_id& id,
                             long long dst_record, int32 slot, bool removed, std::uint32_t crc) {
  // Every removed texture has its number, in slot order, as -bsp counts them.
  int32 number = 0;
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

bool layout_builder::finish(bounded_reader& source, long long source_size, layout_record& out) {
  if (!fits_offset32(source_size)) return false;
  out = layout_record{};
  out.source_size = static_cast<int32>(source_size);
  out.textures = textures_;

  // The first span to claim a byte gives it; any later one holds the same
  // source bytes, so which one wins does not matter.
  std::stable_sort(spans_.begin(), spans_.end(), [](const span& a, const span& b) { return a.at < b.at; });
  piece_writer pieces(source, heads_, out);
  long long cursor_at = 0;
  for (const span& s : spans_) {
    long long at = s.at, length = s.length, from = s.from;
    if (at < cursor_at) {
      const long long skip = cursor_at - at;
      at += skip;
      length -= skip;
      from += skip;
    }
    if (at + length > source_size) length = source_size - at;
    if (length <= 0) continue;
    if (!pieces.fill(cursor_at, at)) return false;
    pieces.emit(s.kind, length, from, s.texture);
    cursor_at = at + length;
  }
  return pieces.fill(cursor_at, source_size);
}
