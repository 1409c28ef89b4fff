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
//
// The record ends in a seal: its own size, the CRC-32 of its bytes and a
// magic.  -dst writes it last, so a DST whose file ends in the magic holds a
// record whatever its BSPX directory says: a record that a damaged name or
// lump count hides from the directory is still found, and the DST refused,
// rather than restored without the check.  Records written before the seal
// (format 1) are still read.
// docs/formats.md describes the encoding byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/bspx.hpp"
#include "qstructs/image.hpp"
#include "qstructs/miptex.hpp"
#include "utility/digest.hpp"

struct layout_record {
  static constexpr char lump_name[] = "TEXCAIRN_LAYOUT";
  static constexpr int32 format = 2;           // sealed, as written
  static constexpr int32 unsealed_format = 1;  // as written before the seal
  // The encoding's fixed start: the format, the source's size, its SHA-256.
  static constexpr std::size_t sha_offset = 8;
  // The seal that ends a record: its size (the seal included), the CRC-32
  // of the bytes before the CRC, then the magic.
  static constexpr char seal_magic[8] = {'T', 'X', 'C', 'N', 'S', 'E', 'A', 'L'};
  static constexpr std::size_t seal_size = 16;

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

  // The sealed encoding.
  std::vector<unsigned char> encode() const;
  // Reads an encoded record, sealed or of format 1, the whole view, checking
  // the seal, every count against the bytes there are and that the pieces
  // cover exactly `source_size` bytes.  Throws the failure "Defective DST
  // file." for anything else.
  static layout_record decode(bounded_reader& in);
  static layout_record decode(const unsigned char* data, std::size_t size);

  // True when the `seal_size` bytes at `tail` end in the seal's magic: a
  // sealed record, whole or damaged, ends there.
  static bool seal_ends(const unsigned char* tail);
};

// True when the block holds a lump named "TEXCAIRN_LAYOUT".
bool holds_layout(const bspx_block& block);
// That lump; null when there is none.  Throws "Defective DST file." when
// there are two (one of them made up).
const bspx_lump* layout_lump(const bspx_block& block);

// The layout record of the DST that `src` views, whose block is `block`:
// the lump named "TEXCAIRN_LAYOUT", or null when the DST holds no record at
// all.  Throws "Defective DST file." when a record is there that the
// directory does not name as such: the file ends in a seal that is not that
// lump's, or a lump of another name holds a record.
const bspx_lump* find_layout(bounded_reader& src, const bspx_block& block);

// The CRC-32 of a texture's four levels, their pixels only, level 0 first.
// Throws a failure for the palette or a texture without all its pixels.
std::uint32_t level_checksum(const miptex& texture);
