/*
 * Joins archive member names and takes them apart again. A name grows one archive at a time, each
 * result serving as the container of the next level; splitting undoes this from the left, and the
 * soundness check judges the split parts.
 */
#include "index/member_name.hpp"

#include "index/source_kind.hpp"
#include "utility/names.hpp"

bool is_member_name(std::string_view name) { return name.find(member_separator) != std::string_view::npos; }

bool member_path_fits(std::string_view path) {
  // A final "/" would shift the split: "a/" joined with "b" gives "a///b", which splits into "a"
  // and "/b".
  return !path.empty() && path.back() != '/' && !is_member_name(path);
}

std::string member_name_of(const std::string& container, std::string_view path) {
  if (container.empty() || !member_path_fits(path)) return {};
  return container + std::string(member_separator) + std::string(path);
}

member_path member_path_of(const member_path& container, std::string_view path, int32 number, bool first) {
  member_path inner{member_name_of(container.name, path), container.place};
  inner.place.numbers.push_back(number);
  // Once false, it stays false at every level further in.
  inner.place.found_by_name = inner.place.found_by_name && first;
  return inner;
}

std::vector<std::string> split_member_name(std::string_view name) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = name.find(member_separator);
    if (at == std::string_view::npos) break;
    parts.emplace_back(name.substr(0, at));
    name.remove_prefix(at + member_separator.size());
  }
  // What follows the last separator; even an empty name gives one part.
  parts.emplace_back(name);
  return parts;
}

std::string member_full_name(const char* name) {
  const std::string_view whole(name);
  const std::size_t at = whole.find(member_separator);
  const std::string file(whole.substr(0, at));
  return get_full_name(file.c_str()) + std::string(whole.substr(at));
}

bool member_name_is_sound(std::string_view name) {
  const std::vector<std::string> parts = split_member_name(name);
  if (parts.size() < 2 || parts.front().empty() || parts.front()[0] != '/' || parts.front().back() == '/') return false;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // Split parts hold no separator, so this refuses those ending in "/" and empty ones, as in
    // "/a.zip////x.wad".
    if (k > 0 && !member_path_fits(parts[k])) return false;
    const source_kind kind = kind_of(parts[k].c_str());
    if (k + 1 < parts.size() && !is_archive(kind)) return false;
    if (k + 1 == parts.size() && (kind == source_kind::unknown || kind == source_kind::idx)) return false;
  }
  return true;
}
