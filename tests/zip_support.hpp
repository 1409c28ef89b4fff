// Fixtures of the ZIP tests: two levels, a WAD2 and archives of them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "index/miptex_index.hpp"
#include "index/numbered_view.hpp"
#include "index/source_folder.hpp"
#include "utility/messages.hpp"
#include "support.hpp"
#include "zip_builder.hpp"

namespace zipfix {

using build::bytes;

inline bytes level_a() {
  build::bsp l;
  l.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("sky4", 64, 32, 4), {}};
  return l.build();
}

inline bytes level_b() {
  build::bsp l;
  l.slots = {build::miptex_record("floor", 32, 16, 7), build::miptex_record("wall", 16, 16, 1),
             build::miptex_record("+0button", 8, 8, 3)};
  return l.build();
}

inline bytes wad() {
  return build::wad2({build::texture_lump("metal", 16, 16, 9), build::texture_lump("floor", 32, 16, 7)});
}

inline build::zip_entry entry(const std::string& name, const bytes& data, int method = 8) {
  build::zip_entry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}

// The PK3 of the tests: levels in maps/, textures in textures/, and a text.
inline bytes pk3(int method = 8) {
  return build::zip({entry("maps/a.bsp", level_a(), method), entry("maps/b.bsp", level_b(), method),
                     entry("textures/t.wad", wad(), method), entry("readme.txt", bytes(100, 'x'), method)});
}

// An archive of `n` empty stored members.
inline bytes many_entries(int n) {
  std::vector<build::zip_entry> entries;
  for (int k = 0; k < n; ++k) entries.push_back(entry("f" + std::to_string(k), {}, 0));
  return build::zip(entries);
}

struct read_result {
  std::string log;
  bool failed = false;
  miptex_index::map_type entries;
  std::vector<std::string> files;
};

// Reads the sources in this process, in order, as the command line would.
inline read_result read_sources(const std::vector<std::string>& names, miptex_index& index) {
  read_result r;
  std::ostringstream log;
  for (const std::string& n : names) {
    try {
      index.read_file(n.c_str(), log);
    } catch (const failure& f) {
      say_source_failed(log, f.what());
      r.failed = true;
    }
  }
  r.log = log.str();
  // As the listing shows them: the files that hold textures, numbered so.
  const numbered_view view(index);
  for (const auto& [id, at] : index.entries()) r.entries.emplace(id, view.numbered(at));
  for (int k = 0; k < view.files().count(); ++k) r.files.push_back(view.files()[k]);
  return r;
}

inline read_result read_sources(const std::vector<std::string>& names) {
  miptex_index index;
  return read_sources(names, index);
}

inline std::vector<miptex_id> identities(const miptex_index::map_type& entries) {
  std::vector<miptex_id> ids;
  for (const auto& e : entries) ids.push_back(e.first);
  return ids;
}

}  // namespace zipfix
