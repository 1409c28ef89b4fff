// ZIP and PK3 archives as sources.  Members are chosen by the extension of
// their names, as PAK members are.  A stored member is read where it lies,
// like a PAK member, and located by its position in the file on disk; a
// deflated one is inflated (its CRC-32 checked) and read as a file of its own
// under its member name (member_name.hpp), located inside its own bytes.
// A damaged member (its bytes, or what they hold) is a failure of the source
// with a "File error: " line that names it, and the next members are still
// read; a member of a kind that is not read is skipped with one line; damage
// to the archive ends the source.
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>

#include "index/member_bytes.hpp"
#include "index/member_name.hpp"
#include "index/miptex_index.hpp"
#include "index/readers.hpp"
#include "index/source_kind.hpp"
#include "index/zip_archive.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"

namespace {

struct zip_reading {
  read_context& context;
  bounded_reader& in;
  std::ostream& log;
  int depth;
  const member_path& container;
  zip_archive& archive;
  std::map<long long, long long> taken;  // first byte -> end of each member read
  std::unordered_set<std::string> names;  // of the members so far
};


void skip(zip_reading& r, const zip_member& m, const std::string& why) {
  r.log << "Skipping ZIP member " << m.name << ": " << why << ".\n";
}

void damaged(zip_reading& r, const zip_member& m, const std::string& why) {
  r.context.member_failed(r.log, "ZIP member " + m.name, why + ".");
}

void read_guarded(zip_reading& r, const zip_member& m, read_context& context, bounded_reader view, source_kind kind,
                  const member_path& name) {
  read_member_alone(context, r.context, view, kind, r.log, r.depth, name, "ZIP member " + m.name,
                    "what it holds runs past its end.");
}

// True when [start, end) meets a member read before.
bool overlaps(const std::map<long long, long long>& taken, long long start, long long end) {
  auto next = taken.lower_bound(start);
  if (next != taken.end() && next->first < end) return true;
  return next != taken.begin() && std::prev(next)->second > start;
}

void read_stored(zip_reading& r, const zip_member& m, const member_path& path, source_kind kind, long long data_at) {
  if (m.size != m.packed) return damaged(r, m, "it is stored, yet declares " + std::to_string(m.size) +
                                                " bytes in " + std::to_string(m.packed));
  if (is_archive(kind) && !r.in.holds_smaller(data_at - r.in.base(), m.size))
    throw failure("Nested archive does not lie inside the archive that holds it.");
  r.log << found_phrase(kind, false) << m.name << " (" << m.size << " bytes) at " << data_at << ".\n";
  if (!r.in.seek(data_at)) throw failure("Bad member offset in ZIP file.");
  read_guarded(r, m, r.context, r.in.sub(data_at - r.in.base(), m.size), kind, path);
}

// The member numbered `n` in the file list, inflated and read.
void inflate_and_read(zip_reading& r, const zip_member& m, const member_path& path, source_kind kind, long long i,
                      long long data_at, int n) {
  member_bytes bytes(m.size);
  if (const outcome read = r.archive.read_all(i, m, bytes); !read) return damaged(r, m, read.reason().what());
  r.log << found_phrase(kind, false) << m.name << " (" << m.size << " bytes, deflated to " << m.packed << " at " << data_at
        << ").\n";
  bounded_reader view(bytes.stream(), 0, bytes.size());
  read_context member(r.context, n);
  read_guarded(r, m, member, view, kind, path);
}

void read_deflated(zip_reading& r, const zip_member& m, const member_path& path, source_kind kind, long long i,
                   long long data_at) {
  const std::string& name = path.name;
  if (name.empty()) return skip(r, m, "its member name would be ambiguous (a path on its way holds \"//\" or ends in \"/\")");
  // Inflated bytes cost the source's read budget as the bytes of its
  // directories do: a small archive that claims or inflates to gigabytes
  // is refused before anything is inflated.
  if (!r.context.afford(m.size / read_context::inflated_bytes_a_unit + 1))
    return skip(r, m, "it declares " + std::to_string(m.size) + " bytes, more than this source may still inflate");
  int n = 0;
  if (!r.context.add_file(path, n)) {
    r.log << name << " already visited.\n";
    return;
  }
  inflate_and_read(r, m, path, kind, i, data_at, n);
  r.context.end_file();
}

void read_zip_member(zip_reading& r, long long i) {
  zip_member m;
  if (const outcome entry = r.archive.member(i, m); !entry)
    throw failure(std::string("ZIP directory entry could not be read: ") + entry.reason().what() + ".");
  // Fetching finds a member by its name when that name is the first of its
  // kind, so every name counts, read or not.
  const bool first_of_name = r.names.insert(m.name).second;
  const source_kind kind = kind_of(m.name.c_str());
  if (!member_is_read(kind, m.size)) return;
  if (m.size == 0 && m.packed == 0) return;  // an empty member holds nothing (and libzip reads no header of it)
  if (m.encrypted) return skip(r, m, "it is encrypted");
  if (m.method != zip_archive::stored && m.method != zip_archive::deflated)
    return skip(r, m, "compression method " + std::to_string(m.method) + " is not read (only stored and deflated)");
  if (is_archive(kind) && r.depth >= miptex_index::max_pak_depth) throw source_failure("Archives are nested too deeply.");
  long long header_at = 0, data_at = 0;
  if (const outcome found = r.archive.extent(i, header_at, data_at); !found)
    return damaged(r, m, found.reason().what());
  if (!r.in.holds(data_at, m.packed)) return damaged(r, m, "it runs past the end of the archive");
  if (const std::string whole = r.archive.whole_name(header_at, m); whole.find('\0') != std::string::npos) {
    zip_member shown = m;
    shown.name = whole;
    return skip(r, shown, "its name holds a NUL byte");
  }
  if (overlaps(r.taken, header_at, data_at + m.packed)) return damaged(r, m, "it overlaps another member");
  r.taken.emplace(header_at, data_at + m.packed);
  const member_path path = member_path_of(r.container, m.name, static_cast<int32>(i), first_of_name);
  if (m.method == zip_archive::stored)
    read_stored(r, m, path, kind, data_at);
  else
    read_deflated(r, m, path, kind, i, data_at);
}

// A ZIP holds its directory at its end; one whose start is a member's local
// header but whose end is gone was cut short.
bool begins_as_zip(bounded_reader& in) {
  unsigned char magic[4] = {};
  const bool read = in.seek(in.base()) && in.read(magic, 4);
  in.stream().clear();
  return read && std::memcmp(magic, "PK\3\4", 4) == 0;
}

}  // namespace

void read_member(read_context& context, bounded_reader view, source_kind kind, std::ostream& log, int depth,
                 const member_path& name) {
  switch (kind) {
    case source_kind::bsp: read_bsp(context, view, log); break;
    case source_kind::dst: read_dst(context, view, log); break;
    case source_kind::wad2: read_wad2(context, view, log); break;
    case source_kind::palette: read_palette_member(context, view, log); break;
    case source_kind::pak: read_pak(context, view, log, depth + 1, name); break;
    case source_kind::zip: read_zip(context, view, log, depth + 1, name); break;
    default: break;
  }
}

void read_member_alone(read_context& context, read_context& archive, bounded_reader view, source_kind kind,
                       std::ostream& log, int depth, const member_path& name, const std::string& member,
                       const char* past_end) {
  try {
    read_member(context, view, kind, log, depth, name);
    // A member that runs past its end (a level or WAD2 whose header is cut,
    // a palette cut short) leaves the stream failed; for the last member
    // nothing else would say so.
    if (view.failed()) throw failure(past_end);
  } catch (const source_failure&) {
    throw;
  } catch (const failure& f) {
    archive.member_failed(log, member, f.what());
  }
  view.stream().clear();
}

bool read_zip(read_context& context, bounded_reader in, std::ostream& log, int depth, const member_path& container) {
  std::unique_ptr<zip_archive> archive;
  // libzip takes an empty file for an empty archive; it holds no ZIP.
  if (in.extent() != 0)
    if (const outcome opened = zip_archive::open(in, archive); !opened)
      throw failure(std::string("ZIP archive could not be read: ") + opened.reason().what() + ".");
  if (archive == nullptr) {
    if (begins_as_zip(in)) throw failure("ZIP archive is cut short or damaged: no central directory fits its members.");
    log << "Not a ZIP archive.\n";
    return false;
  }
  const long long members = archive->count();
  if (members >= max_zip_entries) throw failure("ZIP archive holds 65535 or more entries.");
  log << howmany("Opening ZIP file with % file(s).\n", members);
  context.spend(members);
  zip_reading r{context, in, log, depth, container, *archive, {}, {}};
  for (long long i = 0; i < members; ++i) read_zip_member(r, i);
  return true;
}
