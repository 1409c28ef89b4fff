// The name under which a compressed archive member stands in the file list:
// the full name of the file on disk, then for each archive on the way down
// "//" and the member's path inside the archive that holds it, e.g.
//
//   /games/quake/id1/maps.zip//maps/e1m1.bsp
//   /games/quake/id1/pak0.pak//mods/x.pk3//textures/x.wad
//
// A full file name never holds "//" (its folder is canonical, its file part
// holds no "/"), so the first "//" ends the file on disk.  A member whose
// path holds "//" or ends in "/" would make the name ambiguous: it gets no
// such name, and is not read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qstructs/image.hpp"

inline constexpr std::string_view member_separator = "//";

// True when `name` names an archive member rather than a file on disk.
bool is_member_name(std::string_view name);
// True when `path` (a member's path in its archive) can be a part of a
// member name.
bool member_path_fits(std::string_view path);
// Where a member lies: its number in the directory of each archive on the
// way down, from the outside in.  A member is fetched where it was read, so
// that two members of one name, or a name that a library would spell
// otherwise, give back what was catalogued.
struct member_place {
  std::vector<int32> numbers;
  // At every level the first member of its name: its name alone finds it
  // again (an IDX then needs no place for it).
  bool found_by_name = true;
  bool operator==(const member_place&) const = default;
};

// An archive (or a member in one) as readers name what they find in it: its
// member name prefix (empty when it can have no member names) and its place.
struct member_path {
  std::string name;
  member_place place;
};

// The name of the member at `path` in the archive named `container`; empty
// when the container has no name (empty) or the path does not fit.
std::string member_name_of(const std::string& container, std::string_view path);
// The member numbered `number` at `path` in `container`, `first` when no
// member before it has its name; an empty name as member_name_of.
member_path member_path_of(const member_path& container, std::string_view path, int32 number, bool first);
// The full name of a member name: the file on disk made full
// (get_full_name), the member paths as they are.
std::string member_full_name(const char* name);
// The file on disk and the member paths, in order from the outside in.
std::vector<std::string> split_member_name(std::string_view name);
// True when a member name read from outside (an IDX) has the form the
// program writes: an absolute file name, then member paths that fit, every
// one but the last naming an archive, the last a source of textures.
bool member_name_is_sound(std::string_view name);
