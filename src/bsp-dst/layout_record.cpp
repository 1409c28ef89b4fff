/*
 * Turns a layout record into bytes and back, finds it in a block and computes the checksum that
 * ties it to its textures. encode and decode must keep the same field order: format, source size,
 * SHA-256, textures, pieces, literal bytes. Decoding depends on that order too, since pieces are
 * checked against the texture list, and the literal count against the sum the pieces give.
 */
#include "bsp-dst/layout_record.hpp"

#include <algorithm>
#include <sstream>
#include <string>

#include "bsp-dst/dst.hpp"
#include "utility/messages.hpp"

namespace {

// Reaches through the texture count: 8 + 32 + 4 = 44 bytes. A record that passes this test can
// still be cut short, which the later reads find.
constexpr std::size_t fixed_size = layout_record::sha_offset + sha256::size + 4;

// Tells encode and decode alike which pieces have a `from` field, so a piece takes 8 bytes for
// zeros or literals, 12 from the DST and 16 for a texture.
bool carries_from(int32 kind) { return kind == layout_record::piece_dst || kind == layout_record::piece_texture; }

void put(std::vector<unsigned char>& out, int32 v) {
  unsigned char b[4];
  put_le32(b, v);
  out.insert(out.end(), b, b + 4);
}

// Reads an int32 of the record; a record cut short is a damaged one.
int32 next(bounded_reader& in) {
  int32 v = 0;
  if (!in.read(v)) throw failure(defective_dst);
  return v;
}

void decode_textures(bounded_reader& in, layout_record& r) {
  const int32 texture_count = next(in);
  // Checked before the resize, so that a damaged count cannot ask for memory the record has no
  // bytes to fill.
  in.expect_room(texture_count, 8, defective_dst);
  r.textures.resize(static_cast<std::size_t>(texture_count));
  // Starting at -1 lets slot 0 through and refuses negative slots.
  int32 previous_slot = -1;
  for (layout_record::removed& t : r.textures) {
    t.slot = next(in);
    t.crc = static_cast<std::uint32_t>(next(in));
    // Slots in increasing order: each removed texture once.
    if (t.slot <= previous_slot) throw failure(defective_dst);
    previous_slot = t.slot;
  }
}

// The pieces; the number of literal bytes they take.
long long decode_pieces(bounded_reader& in, layout_record& r) {
  // Pieces take 8 bytes or more.
  const int32 piece_count = next(in);
  in.expect_room(piece_count, 8, defective_dst);
  r.pieces.resize(static_cast<std::size_t>(piece_count));
  // Kept in 64 bits: a sum of int32 lengths could overflow before the comparison with source_size.
  long long covered = 0, literal_total = 0;
  for (layout_record::piece& p : r.pieces) {
    p.kind = next(in);
    p.length = next(in);
    if (p.kind < layout_record::piece_zeros || p.kind > layout_record::piece_texture || p.length <= 0)
      throw failure(defective_dst);
    if (carries_from(p.kind)) {
      p.from = next(in);
      // Only the sign can be judged here; whether the range lies inside the DST or the texture is
      // found when the level is rebuilt.
      if (p.from < 0) throw failure(defective_dst);
    }
    if (p.kind == layout_record::piece_texture) {
      p.texture = next(in);
      if (p.texture < 0 || static_cast<std::size_t>(p.texture) >= r.textures.size()) throw failure(defective_dst);
    }
    covered += p.length;
    if (p.kind == layout_record::piece_literal) literal_total += p.length;
    if (covered > r.source_size) throw failure(defective_dst);
  }
  // For a source of 100 bytes, 40 zeros and 60 literal bytes pass and return 60; a total of 99
  // fails here, and one of 101 fails in the loop.
  if (covered != r.source_size) throw failure(defective_dst);
  return literal_total;
}

}  // namespace

// Checks nothing: literal_bytes must already hold as many bytes as the literal pieces add up to,
// or decode will refuse the result.
std::vector<unsigned char> layout_record::encode() const {
  std::vector<unsigned char> out;
  put(out, format);
  put(out, source_size);
  // Lands at sha_offset, where stripping writes the digest over it once the stored record is
  // proved.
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
    if (carries_from(p.kind)) put(out, p.from);
    if (p.kind == piece_texture) put(out, p.texture);
  }
  put(out, static_cast<int32>(literal_bytes.size()));
  out.insert(out.end(), literal_bytes.begin(), literal_bytes.end());
  return out;
}

layout_record layout_record::decode(bounded_reader& in) {
  if (in.extent() < static_cast<long long>(fixed_size)) throw failure(defective_dst);
  layout_record r;
  if (next(in) != format) throw failure(defective_dst);
  r.source_size = next(in);
  if (r.source_size < 0) throw failure(defective_dst);
  if (!in.read(r.source_sha.data(), r.source_sha.size())) throw failure(defective_dst);
  decode_textures(in, r);
  const long long literal_total = decode_pieces(in, r);
  const int32 literal_size = next(in);
  // The sum is never negative, so this also refuses a negative size before it is used to read.
  if (literal_size != literal_total) throw failure(defective_dst);
  r.literal_bytes = in.read_array(literal_size, 1, defective_dst);
  // The literal bytes end the record.
  if (in.position() != in.end()) throw failure(defective_dst);
  return r;
}

layout_record layout_record::decode(const unsigned char* data, std::size_t size) {
  std::istringstream bytes(std::string(reinterpret_cast<const char*>(data), size));
  bounded_reader in(bytes, 0, static_cast<long long>(size));
  return decode(in);
}

// Looks at names only, so a block with two records still gives true; layout_lump is the one that
// refuses it.
bool holds_layout(const bspx_block& block) {
  return std::any_of(block.lumps().begin(), block.lumps().end(),
                     [](const bspx_lump& l) { return l.lump_name() == layout_record::lump_name; });
}

const bspx_lump* layout_lump(const bspx_block& block) {
  const bspx_lump* found = nullptr;
  for (const bspx_lump& l : block.lumps()) {
    if (l.lump_name() != layout_record::lump_name) continue;
    if (found != nullptr) throw failure(defective_dst);  // two records: one of them made up
    found = &l;
  }
  return found;
}

std::uint32_t level_checksum(const miptex& texture) {
  const mip_geometry levels(texture);
  std::uint32_t crc = 0;
  // Each level's CRC is carried into the next, so the result depends on level order, and bytes
  // outside the four levels do not count.
  for (int i = 0; i < mip_geometry::levels; ++i)
    crc = crc32_of(texture.pixels() + levels.start[i], static_cast<std::size_t>(levels.size[i]), crc);
  return crc;
}
