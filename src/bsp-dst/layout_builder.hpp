// Building a layout record (bsp-dst/layout_record.hpp) for a source level
// from what stripping knows of where its bytes went.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bsp-dst/layout_record.hpp"

// Collects what is known of where the source's bytes went, then fills the
// rest from the source itself.
class layout_builder {
 public:
  // `length` bytes of the source from `source_at` stand verbatim in the DST
  // at `dst_at`.
  void copied(long long source_at, long long length, long long dst_at);
  // A texture record of the source at `record_at`, whose first
  // miptex::header_size bytes are `head`: kept whole in the DST at
  // `dst_record` (its tag byte), or, when `removed`, removed from slot `slot`
  // with `crc` the level_checksum of what the index gives back for it.  The
  // level offsets are taken from `head`; without it (null), the record's
  // bytes are left to the literal bytes, as are levels that cannot be placed.
  void texture(const unsigned char* head, long long record_at, const miptex_id& id, long long dst_record,
               int32 slot, bool removed, std::uint32_t crc);
  // The record for a source of `source_size` bytes (its SHA-256 still to be
  // set): the known pieces, the rest read from `source` as literal bytes or
  // zero runs.  False when the source cannot be described (too large, or
  // unreadable where a literal is needed).
  bool finish(bounded_reader& source, long long source_size, layout_record& out);

  struct span {
    long long at, length;
    int32 kind, from, texture;
  };
  // The texture headers given, source bytes that need not be read again.
  struct known_head {
    long long at;
    std::array<unsigned char, miptex::header_size> bytes;
  };

 private:
  std::vector<span> spans_;
  std::vector<layout_record::removed> textures_;
  std::vector<known_head> heads_;
};
