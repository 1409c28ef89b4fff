// The fifteen bodies of a level, as stripping and restoring write them: the
// header, then each body in header order, the miptexture section converted
// and every other body copied byte for byte.
#pragma once

#include <functional>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "qstructs/bsp_header.hpp"
#include "utility/file_streams.hpp"

// Reads a level's header at the view's position; throws "Source file is
// corrupt.\n" unless it is one of a known version.
bsp_header read_level_header(bounded_reader& src);

// A body copied verbatim: where it was in the source, its size, where it
// went in the destination.
struct copied_lump {
  long long source_at, size, dst_at;
};

struct bodies_written {
  long long header_at = 0;  // where the header stands in the destination
  std::vector<copied_lump> copies;
  section_result section;
};

// Writes `header` at the destination's position (the entries to be written
// over once known), then the bodies of `src` (the view of `file`) in header
// order, each at a multiple of `alignment`: the miptexture section by
// `convert_section`, called with the source at its start, the others copied
// from the source's descriptor straight into the destination's buffer.  A
// body of size 0 needs no bytes of the source: wherever its offset points,
// there is nothing to read.  Sets `header`'s entries to where the bodies went.
bodies_written write_bodies(bounded_reader& src, input_file& file, output_file& dst, bsp_header& header,
                            long long alignment, const std::function<section_result()>& convert_section);

// Writes `header` over its place at `at` and checks the destination.
void rewrite_header(output_file& dst, long long at, const bsp_header& header);
