#include <algorithm>
#include <string>

#include "index/member_name.hpp"
#include "index/readers.hpp"
#include "index/miptex_index.hpp"
#include "index/source_kind.hpp"
#include "qstructs/pak.hpp"
#include "utility/file_streams.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"

namespace {

// A nested archive must lie strictly inside the one that holds it, so every
// level is smaller than the one around it and reading ends.
void check_nesting(const bounded_reader& in, const pak_direntry& entry, source_kind kind, int depth) {
  const bool pak = kind == source_kind::pak;
  if (!in.holds_smaller(entry.offset, entry.size))
    throw failure(pak ? "Nested PAK file does not lie inside the PAK file that holds it."
                      : "Nested archive does not lie inside the archive that holds it.");
  if (depth >= miptex_index::max_pak_depth)
    throw source_failure(pak ? "PAK files are nested too deeply." : "Archives are nested too deeply.");
}

// Reads what one member holds.  Damage to what it holds is the member's
// alone, as it would be a loose file's; a member cut by the end of the file
// is damage to the archive, and ends the source.
void read_pak_member(read_context& context, bounded_reader view, source_kind kind, std::ostream& log, int depth,
                     const member_path& path, const std::string& name, bool within_file) {
  static constexpr char cut[] = "Could not read PAK member.";
  if (within_file) return read_member_alone(context, context, view, kind, log, depth, path, "PAK member " + name, cut);
  read_member(context, view, kind, log, depth, path);
  if (view.failed()) throw failure(cut);
}

}  // namespace

bool read_pak(read_context& context, bounded_reader in, std::ostream& log, int depth, const member_path& container,
              const member_run* run) {
  const long long base = in.base();
  pak_header header;
  if (!read_container_header(header, in, log, "Invalid PAK file header.\n", "PAK file header is cut short."))
    return false;
  const int32 members = header.entry_count();
  // The first of a PAK's parts says what the whole holds and pays for its
  // directory.
  const bool first_part = run == nullptr || run->first == 0;
  if (first_part) log << howmany("Opening PAK file with % file(s).\n", members);
  const pak_directory directory(in, header);
  if (first_part) context.spend(members);
  std::vector<bool> firsts;  // of their names, once an archive member needs them
  const int32 end = run == nullptr ? members : std::min(run->end, members);
  for (int32 k = run == nullptr ? 0 : run->first; k < end; ++k) {
    const pak_direntry entry = directory.entry(k);
    const std::string name(directory.name(k));
    const long long at = base + entry.offset;
    auto announce = [&](const char* kind) {
      log << kind << name << " (" << entry.size << " bytes) at " << at << ".\n";
    };
    // The member is read within its own bytes, as a file is.
    auto reach = [&] {
      if (!in.seek(at)) throw failure("Bad member offset in PAK file.");
      return in.sub(entry.offset, entry.size);
    };
    const source_kind kind = kind_of(name.c_str());
    if (!member_is_read(kind, entry.size)) continue;
    announce(found_phrase(kind, true));
    if (is_archive(kind)) {
      check_nesting(in, entry, kind, depth);
      if (firsts.empty()) firsts = directory.firsts_of_their_names();
    }
    const bool within_file = in.holds(at, entry.size);
    read_pak_member(context, reach(), kind, log, depth,
                    is_archive(kind) ? member_path_of(container, name, k, firsts[k]) : member_path{}, name,
                    within_file);
  }
  return true;
}

std::vector<member_run> pak_member_runs(input_file& file, long long part_bytes) {
  std::vector<member_run> runs;
  try {
    bounded_reader in(file, 0, file.size());
    pak_header header;
    read_image(header, in);
    if (in.failed() || !header.is_valid()) return {};
    const pak_directory directory(in, header);
    long long bytes = 0;
    for (int32 k = 0; k < directory.count(); ++k) {
      if (runs.empty() || bytes >= part_bytes) {
        runs.push_back({k, k});
        bytes = 0;
      }
      ++runs.back().end;
      bytes += std::max<int32>(0, directory.entry(k).size);
    }
  } catch (const failure&) {
    return {};
  }
  if (runs.size() < 2) return {};
  return runs;
}
