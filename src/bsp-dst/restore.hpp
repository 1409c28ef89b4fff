// Restoring a level: a DST back into a BSP.  A DST whose block holds a
// layout record gives back, byte for byte, the very file it was made from;
// any other gives back the same level, its miptexture section normalised.
#pragma once

#include <ostream>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "utility/digest.hpp"
#include "utility/file_streams.hpp"

// Checks the DST's magic and its bodies' order, then writes the level it
// holds at the destination's start, exactly or normalised.  Throws a failure.
section_result restore_level(std::ostream& log, input_file& file, output_file& dst, const miptex_index& index);

// What restoring a DST would give, found without writing anything: the
// level rebuilt in memory, its SHA-256 checked against its layout record's.
struct dst_check {
  section_result section;
  long long source_size = 0;  // the level's, as the record names it
  sha256::digest source_sha{};
  std::vector<miptex_id> removed;  // the textures it gave up, in slot order
  long long kept = 0;              // the valid textures it keeps whole
};
// Throws a failure saying why the DST would not restore exactly: as
// restoring it would, or because it holds no layout record.
dst_check check_level(input_file& file, const miptex_index& index);
