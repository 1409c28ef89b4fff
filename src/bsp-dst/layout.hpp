// The layout record: what it takes to give back, byte for byte, the level a
// DST was made from.  -dst stores it in the DST's BSPX block as the lump
// "TEXCAIRN_LAYOUT"; -bsp rebuilds the level from it.
//
// The record describes the source file as a run of pieces that cover it from
// its first byte to its last, each one of
//   zeros      a run of zero bytes;
//   literal    bytes held in the record itself (the header, the slot table,
//              each texture's 40-byte header, gaps, the BSPX directory...);
//   from DST   bytes that the DST holds verbatim at a given offset (the
//              lumps, the pixels of kept textures, the BSPX lump bodies);
//   texture    pixels of a removed texture, fetched through the index.
// With them go the SHA-256 of the whole source and, for each removed texture,
// the CRC-32 of its four levels, so that a texture that has other pixels now
// than the one removed is found before anything is written.
// docs/formats.md describes the encoding byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <vector>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"
#include "qstructs/miptex.hpp"
#include "utility/digest.hpp"

struct layout_record {
  static constexpr char lump_name[] = "TEXCAIRN_LAYOUT";
  static constexpr int32 format = 1;

  enum piece_kind : int32 { piece_zeros = 0, piece_literal = 1, piece_dst = 2, piece_texture = 3 };
  struct piece {
    int32 kind = piece_zeros;
    int32 length = 0;
    int32 from = 0;     // DST offset, or offset in the texture's pixel data
    int32 texture = 0;  // from_texture: number in `textures`
  };
  // A removed texture: its slot in the section and the CRC-32 of its levels.
  struct removed {
    int32 slot = 0;
    std::uint32_t crc = 0;
  };

  int32 source_size = 0;
  sha256::digest source_sha{};
  std::vector<removed> textures;  // in slot order
  std::vector<piece> pieces;
  std::vector<unsigned char> literal_bytes;  // the literal pieces' bytes, in order

  std::vector<unsigned char> encode() const;
  // Reads an encoded record, the whole view, checking every count against
  // the bytes there are and that the pieces cover exactly `source_size`
  // bytes.  Throws the failure "Defective DST file." for anything else.
  static layout_record decode(bounded_reader& in);
  static layout_record decode(const unsigned char* data, std::size_t size);
};

// The CRC-32 of a texture's four levels, their pixels only, level 0 first.
std::uint32_t level_checksum(const miptex& texture);

// Collects what is known of where the source's bytes went, then fills the
// rest from the source itself.
class layout_builder {
 public:
  // `length` bytes of the source from `source_at` stand verbatim in the DST
  // at `dst_at`.
  void copied(long long source_at, long long length, long long dst_at);
  // A texture record of the source at `record_at`: kept whole in the DST at
  // `dst_record` (its tag byte), or, when `removed`, removed from slot `slot`
  // with `crc` the level_checksum of what the index gives back for it.
  // Reads its level offsets from the source; a record whose levels cannot
  // be placed is left to the literal bytes.
  void texture(bounded_reader& source, long long record_at, const miptex_id& id, long long dst_record,
               int32 slot, bool removed, std::uint32_t crc);
  // The record for a source of `source_size` bytes (its SHA-256 still to be
  // set): the known pieces, the rest read from `source` as literal bytes or
  // zero runs.  False when the source cannot be described (too large, or
  // unreadable where a literal is needed).
  bool finish(bounded_reader& source, long long source_size, layout_record& out);

 private:
  struct span {
    long long at, length;
    int32 kind, from, texture;
  };
  std::vector<span> spans_;
  std::vector<layout_record::removed> textures_;
};

// Reads bytes of a DST at absolute positions; false when they are not there.
using dst_reader = std::function<bool(long long position, unsigned char* into, std::size_t n)>;
using byte_sink = std::function<void(const unsigned char* data, std::size_t n)>;

// The texture of `record.textures[k]`, fetched; throws when it cannot be.
using texture_fetch = std::function<const miptex&(std::size_t k)>;

// Hands `sink` the source's bytes in order, `source_size` in all, from the
// DST (through `read`) and the fetched textures.  Throws "Defective DST
// file." when a piece reaches outside what it names.
void rebuild(const layout_record& record, const dst_reader& read, const texture_fetch& fetch,
             const byte_sink& sink);
