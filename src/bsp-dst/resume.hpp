// Resuming a run: a destination that already exists and is what converting
// the source would make counts as converted.
#pragma once

#include <ostream>
#include <string>

#include "bsp-dst/dst.hpp"
#include "utility/file_streams.hpp"

// True when `destination` is what converting the open `src` would make: a
// DST whose layout record names the level's size and SHA-256 and that
// restores with `index`, or a level byte-identical to what the DST restores.
// Then it says so in the log ("e1m1.dst is already the DST of e1m1.bsp.")
// and fills `r` as the conversion would have.
bool already_converted(std::ostream& log, const char* source_name, const std::string& destination, bool to_dst,
                       input_file& src, const miptex_index& index, const strip_terms& terms, conversion_result& r);
