// Exact restoration: -dst stores with every DST a layout record
// (bsp-dst/layout.hpp) that it has proved to rebuild the source byte for
// byte; -bsp rebuilds the source from it and checks its SHA-256.
#pragma once

#include <ostream>
#include <vector>

#include "qstructs/bspx.hpp"
#include "bsp-dst/dst.hpp"
#include "bsp-dst/layout.hpp"
#include "utility/file_streams.hpp"

// True when the block holds a lump named "TEXCAIRN_LAYOUT".
bool holds_layout(const bspx_block& block);

// -dst, once the 15 bodies are written (the destination at the end of the
// last): writes `block` with the layout record appended to it, then proves
// the record by rebuilding the source from the destination's bytes and the
// fetched textures and comparing it with the source, byte for byte, while
// hashing it.  Where it does not hold (or the source cannot be described),
// the block is written without the record and one line says so in the log.
// The removed textures that `slots` does not hold (it gives them up) are
// fetched again through `index`, as -bsp will.
// `copies` are the lumps copied verbatim: (source offset, size, destination
// offset).  `header_written` is the header as it will stand in the DST.
struct copied_lump {
  long long source_at, size, dst_at;
};
void write_block_with_layout(std::ostream& log, bounded_reader& src, output_file& dst, const bspx_block& block,
                             const std::vector<copied_lump>& copies, std::vector<stripped_slot>& slots,
                             const miptex_index& index);

// -bsp of a DST whose block holds a layout record: logs the section as
// fixtex does, fetches every removed miptexture and checks its CRC-32, then
// writes the source rebuilt byte for byte from the destination's first byte
// and checks its SHA-256.  `src` is the view of `file`, whose bytes the
// rebuild copies.  Returns false when the section held a slot
// without a valid miptexture (as fixtex does).  Throws a message when a
// texture has other pixels, the record is damaged or the SHA-256 differs.
bool restore_exact(std::ostream& log, bounded_reader& src, input_file& file, output_file& dst,
                   const bsp_header& header, const bspx_block& block, const miptex_index& index);
