// The closing summary of a run, and the totals that the progress line of
// the sources counts towards.
#pragma once

#include <ostream>
#include <vector>

#include "index/source_folder.hpp"
#include "texcairn/run_log.hpp"

// What was not read, before the run's totals: the sources and members
// skipped, counted by reason, and the files not identified.  Nothing when
// everything was read.
void write_summary(std::ostream& out, const log_tally& said, const intake_tally& found);

// The files the sources `names` stand for (a folder's, each once) and their
// bytes.
struct source_totals {
  long long files = 0;
  long long bytes = 0;
};
source_totals measure_sources(const std::vector<const char*>& names);

// The size of the file `name` names now, 0 when there is none.
long long size_of(const char* name);
