/*
 * Sorts file names into kinds with one ordered table. The lookup and both listings for messages
 * walk that table, so a new row reaches all three. The other functions start from a kind already
 * found and tell whether it is an archive, whether a member of that kind is worth reading and how
 * its log line begins.
 */
#include "index/source_kind.hpp"

#include "utility/names.hpp"

namespace {

struct named_kind {
  const char* text;
  bool whole_ending;  // the name ends with `text` (not just its extension)
  source_kind kind;
};

constexpr named_kind kinds[] = {
    {".bsp", false, source_kind::bsp},
    {".dst", false, source_kind::dst},
    {".pak", false, source_kind::pak},
    {".wad", false, source_kind::wad2},
    {".idx", false, source_kind::idx},
    {".zip", false, source_kind::zip},
    {".pk3", false, source_kind::zip},
    {"palette.lmp", true, source_kind::palette},
};

}  // namespace

// The first matching row wins, so the order of the rows matters once a name can fit two of them.
source_kind kind_of(const char* name) {
  for (const named_kind& k : kinds)
    if (k.whole_ending ? ends_with(name, k.text) : has_extension(name, k.text)) return k.kind;
  return source_kind::unknown;
}

std::string readable_kinds() {
  std::string extensions, endings;
  std::size_t shown = 0, extension_count = 0;
  for (const named_kind& k : kinds) extension_count += k.whole_ending ? 0 : 1;
  for (const named_kind& k : kinds) {
    if (k.whole_ending) {
      endings += std::string(", or a ") + k.text;
      continue;
    }
    ++shown;
    // With seven extensions, the second to the sixth get a comma before them and the seventh " or
    // "; the count made beforehand tells which is last.
    if (shown > 1) extensions += shown == extension_count ? " or " : ", ";
    extensions += k.text;
  }
  return "a " + extensions + " file" + endings;
}

std::string source_kind_names() {
  std::string names;
  for (const named_kind& k : kinds) names.append(names.empty() ? "" : " ").append(k.text);
  return names;
}

bool is_archive(source_kind kind) { return kind == source_kind::pak || kind == source_kind::zip; }

bool member_is_read(source_kind kind, long long size) {
  switch (kind) {
    case source_kind::unknown:
    case source_kind::idx: return false;
    case source_kind::palette: return size == 768;
    // A kind added to the enum is read from archives unless it gets a case above.
    default: return true;
  }
}

const char* found_phrase(source_kind kind, bool in_pak) {
  switch (kind) {
    case source_kind::bsp: return "Found BSP file ";
    case source_kind::dst: return "Found DST file ";
    case source_kind::wad2: return "Found WAD2 file ";
    case source_kind::pak: return in_pak ? "Found rare nested PAK file " : "Found PAK file ";
    case source_kind::zip: return "Found ZIP file ";
    default: return "Found ";
  }
}
