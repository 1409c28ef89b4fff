// The closing lines of the runs: what the run made, in counts and bytes.
#pragma once

#include <ostream>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "index/filelist.hpp"

// After the report of -dst: how much was taken out of the DSTs written and
// what that saved; how many miptextures were kept because their indexed copy
// lies in a file the run converts; and, once for each indexed file that could
// not be read back, why and how many miptextures were kept for it.
// `files` is the index's file list, which the tallies number.
void write_strip_totals(std::ostream& out, const std::vector<conversion_result>& results, const filelist& files);

// After the report of -bsp: the files restored, their bytes, and whether
// each was checked against the SHA-256 its layout record holds.
void write_restore_totals(std::ostream& out, const std::vector<conversion_result>& results);
