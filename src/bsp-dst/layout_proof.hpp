// Proving a layout record (bsp-dst/layout_record.hpp) as -dst stores it:
// the source rebuilt from the DST's bytes as written and the textures the
// index gives back, compared with the source byte for byte.
#pragma once

#include <string>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "bsp-dst/layout_record.hpp"
#include "utility/file_streams.hpp"

struct record_proof {
  bool holds = false;
  sha256::digest digest{};  // the source's SHA-256, when it holds
  long long record_at = 0;  // where the record stands in the destination
};

// Proves the record that ends the destination as written so far: reads the
// block's directory entry at `entry_at` and the record it names back from
// the destination (what -bsp will read), then rebuilds the source from the
// destination's bytes and the removed textures and compares it with `src`
// from its first byte to its end, hashing it.  The textures that `removed`
// holds are used as they are (it gives them up); the others are fetched
// again through `index`, as -bsp will.
record_proof prove_stored_record(bounded_reader& src, output_file& dst, long long entry_at,
                                 std::vector<stripped_slot*>& removed, const miptex_index& index);
