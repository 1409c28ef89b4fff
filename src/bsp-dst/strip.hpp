// Stripping a level: a BSP into a DST that stores, after its bodies, the
// source's BSPX block with a layout record proved to give the source back
// byte for byte.
#pragma once

#include <ostream>
#include <vector>

#include "bsp-dst/bodies.hpp"
#include "bsp-dst/dst.hpp"
#include "qstructs/bspx.hpp"
#include "utility/file_streams.hpp"

// Writes the DST of the level `file` holds at the destination's start:
// the magic, the header, the bodies with the miptexture section stripped
// by zaptex (under `terms`), the block with its record.  Throws a failure.
section_result strip_level(std::ostream& log, input_file& file, output_file& dst, const miptex_index& index,
                           const strip_terms& terms = {});

// Once the 15 bodies are written (the destination at the end of the last):
// writes `block` with the layout record appended to it, then proves the
// record (bsp-dst/layout_proof.hpp) and sets its SHA-256.  Where it does not
// hold (or the source cannot be described), the block is written without
// the record and one line says so in the log.  The removed textures that
// `slots` does not hold (it gives them up) are fetched again through
// `index`, as -bsp will.  `copies` are the lumps copied verbatim.
void write_block_with_layout(std::ostream& log, bounded_reader& src, output_file& dst, const bspx_block& block,
                             const std::vector<copied_lump>& copies, std::vector<stripped_slot>& slots,
                             const miptex_index& index);
