// The members of an archive that are read where they lie (every member of a
// PAK, the stored members of a ZIP or PK3): readers credit what they hold to
// the archive's own file, and this tells which member a place lies in, so
// that what shows textures (the -png page) can name it as a deflated member
// is named, by its member name.
#pragma once

#include <string>
#include <vector>

struct stored_member {
  std::string name;     // its member name (member_name.hpp)
  long long start = 0;  // its first byte in the file on disk
  long long size = 0;
};

// The stored members of the archive file `full_name` (a PAK, ZIP or PK3 on
// disk, by its full name) that a reader takes, and those of the stored
// archives inside them, each after the archive that holds it.  Nothing for a
// file of another kind; what could be listed before a damaged directory
// when one is met.
std::vector<stored_member> stored_members(const std::string& full_name);

// The member of `members` that most closely holds the byte at `offset`, or
// null when none holds it.
const stored_member* member_holding(const std::vector<stored_member>& members, long long offset);
