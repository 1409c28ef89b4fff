// A source named on the command line may be a folder: it stands for the
// files below it that a reader takes (by their names, as read_file chooses),
// at any depth, in byte order of their paths.  Links to folders met inside
// are not followed, so no tree is walked twice or without end; a link to a
// file is read as the file, and a file met under two names is read once.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class miptex_index;

// One read a source stands for: a file to read, or, when `error` is not
// empty, a part of the folder that could not be listed and why.
struct source_entry {
  std::string name;
  std::string error;
  bool named = false;  // the name given itself, not a file found in a folder
};

// What reading the sources found beside their log, for the run's summary
// and its exit status.
struct intake_tally {
  // Files named as sources that no reader took: of no kind a reader knows,
  // or whose header is of another kind.  A named file read as nothing is a
  // failure of that source, as a missing one is.
  long long unidentified_named = 0;
  // Files inside the named folders that are of no kind a reader takes,
  // passed over without a word.
  long long passed_over = 0;
};

// `name` itself when it is no folder (read_file then says what it is);
// otherwise the files of the folder that a reader takes, each once, and the
// folders below it that could not be listed, in byte order of their paths.
// With `passed_over`, the folder's other files are added to it.  Without
// `once`, a file met under two names is there under both: the caller keeps
// the first of each file (the workers that read them tell which files they
// are).
std::vector<source_entry> source_entries(const char* name, long long* passed_over = nullptr, bool once = true);

// The "File error: " line of a source that failed, `what` the failure, and
// the empty line that ends the lines of every source.
void say_source_failed(std::ostream& log, const std::string& what);

// The line of a folder that holds no file a reader takes.
void say_no_file_to_read(const char* folder, std::ostream& log);

// Reads the source `name` into `index`: the file, or every file of the
// folder, each reported as a source of its own; a failure is a
// "File error: " line of its own and the other files are still read.  A
// folder holding no such file is said so in one line.  False when anything
// failed.  With `identified`: whether there was a file to read and every
// file was of a kind a reader takes (see miptex_index::read_file).  With
// `tally`, what was found is added to it.
bool read_source(miptex_index& index, const char* name, std::ostream& log, bool* identified = nullptr,
                 intake_tally* tally = nullptr);
