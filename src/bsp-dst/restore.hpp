// Restoring a level: a DST back into a BSP.  A DST whose block holds a
// layout record gives back, byte for byte, the very file it was made from;
// any other gives back the same level, its miptexture section normalised.
#pragma once

#include <ostream>

#include "bsp-dst/dst.hpp"
#include "utility/file_streams.hpp"

// Checks the DST's magic and its bodies' order, then writes the level it
// holds at the destination's start, exactly or normalised.  Throws a failure.
section_result restore_level(std::ostream& log, input_file& file, output_file& dst, const miptex_index& index);
