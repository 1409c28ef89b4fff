// The conversions of one -dst or -bsp run, spread over the workers.
#pragma once

#include <ostream>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "index/miptex_index.hpp"
#include "utility/progress.hpp"

// Converts every source (a BSP to a DST when `to_dst`, a DST to a BSP
// otherwise) with up to `workers` at once, and prints each file's log lines
// together, followed by its "File error:" line when it failed and an empty
// line, in the order of `sources`, as soon as every earlier file is done:
// the log is the one a single worker writes.  Conversions whose outcome one
// another's could change keep their order: a file converts only after every
// earlier file with the same destination (the same source twice, or two
// sources with one destination), and when a destination is one of the
// index's own files (a later conversion may fetch from it), the files
// convert one after another.  Destinations and the index's files are
// compared as files, whatever links their names pass through.  The index is only read.  The folders of the
// destinations are flushed in batches, and all of them before this returns.
// Hands back each source's conversion_result (bsp-dst/dst.hpp), by source.
// Checks every DST (check_file, bsp-dst/dst.hpp) with up to `workers` at
// once, each file's log printed as convert_in_order prints it.
std::vector<conversion_result> check_in_order(std::ostream& log, const std::vector<const char*>& sources,
                                              const miptex_index& index, unsigned workers,
                                              progress_meter* meter = nullptr);
// With `meter`, each file taken in its turn advances it.
std::vector<conversion_result> convert_in_order(std::ostream& log, const std::vector<const char*>& sources,
                                                bool to_dst, const miptex_index& index, const strip_terms& terms,
                                                unsigned workers, progress_meter* meter = nullptr);
