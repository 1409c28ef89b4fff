// File names and fixed-width name fields.
#pragma once

#include <string>
#include <vector>

// The absolute name of a file: the canonical path of its folder (symbolic
// links resolved), "/", and the file part exactly as given.  Two names are
// the same file exactly when their full names are equal.  A folder that does
// not exist (an index made on another machine names such files) keeps its
// own path, made absolute against the current folder with "." and ".."
// resolved.  The current directory is never changed.
std::string get_full_name(const char* name);

// Full names as get_full_name makes them, for many files named one after
// another in few folders (a folder's files as its walk lists them): the
// folder of the last name is resolved once for the names in it that follow,
// sparing the system a look at every step of the path for each file.  For
// one run of names, while the folders and the current folder stay as they
// are.
class full_names {
 public:
  std::string of(const char* name);

 private:
  bool known_ = false;
  std::string folder_;    // as named
  std::string resolved_;  // its full name, ending in "/"
};

// True when the extension of the file part of `name` (from its last "."; a
// file part without "." has the extension ".") equals `ext`, letters compared
// without regard to case.  `ext` must begin with ".".
bool has_extension(const char* name, const char* ext);
// `name` with its extension `from` (as has_extension tells it) replaced by
// `to`, of the same length; empty when its extension is not `from`.  A
// level "maps/E1M1.BSP" is stripped to "maps/E1M1.dst".
std::string with_extension(const char* name, const char* from, const char* to);

// True when `name` ends with `suffix`, letters compared without regard to case.
bool ends_with(const char* name, const char* suffix);

// ASCII-only case-insensitive equality of two strings.
bool equal_ignoring_case(const char* a, const char* b);

// What a file is, whatever name leads to it: its device and inode, with its
// size.  Two names lead to the same file exactly when their keys are equal.
struct file_key {
  unsigned long long device = 0, inode = 0;
  long long size = 0;
  bool operator==(const file_key& o) const { return device == o.device && inode == o.inode; }
};
// The key of the file `name` leads to (links followed); false when there is
// none.
bool key_of_file(const char* name, file_key& out);

// The places `name` stands for, so that two names of one file are told to
// be the same even when they differ by links: the file it leads to (its
// key, when there is a file), and its full name with the links of its file
// part followed (which two names of a file not yet made share).  Two names
// reach the same file when they share a place.  The full names come from
// `names`: for many names in few folders, each folder is resolved once.
std::vector<std::string> places_of(const char* name, full_names& names);
