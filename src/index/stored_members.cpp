/*
 * Lists what lies uncompressed inside an archive by mutual recursion. The public entry opens the
 * file and starts a walk. The walk reads a PAK or ZIP directory and hands each usable entry to
 * add, which records it and walks into it when it is an archive too. One list and one budget are
 * shared by all levels. Offsets handed to add count from the current view's base, while recorded
 * starts are absolute, so nested results need no later shift.
 */
#include "index/stored_members.hpp"

#include "index/member_name.hpp"
#include "index/miptex_index.hpp"
#include "index/source_kind.hpp"
#include "index/zip_archive.hpp"
#include "qstructs/pak.hpp"
#include "utility/input_file.hpp"
#include "utility/messages.hpp"

namespace {

struct member_walk {
  std::vector<stored_member>& found;
  // Each member listed costs one unit, as it does reading: a crafted
  // archive whose entries all nest the same data ends the walk early.
  long long left;
};

void walk(member_walk& w, const bounded_reader& in, const std::string& container, source_kind kind, int depth);

// Adds the member `path` of `container` at `offset` from the view's base,
// and what it holds when it is an archive.
void add(member_walk& w, const bounded_reader& in, const std::string& container, const std::string& path,
         long long offset, long long size, int depth) {
  const source_kind kind = kind_of(path.c_str());
  // The budget is tested last: an entry of an unknown or idx kind costs nothing, while one dropped
  // below for its name or bounds has already paid.
  if (kind == source_kind::unknown || kind == source_kind::idx || w.left-- <= 0) return;
  const std::string name = member_name_of(container, path);
  if (name.empty() || !in.holds(in.base() + offset, size)) return;
  w.found.push_back({name, in.base() + offset, size});
  // The file on disk is depth 1. With a limit of 3, members of an archive at depth 3 are still
  // listed, but none of them is opened.
  if (is_archive(kind) && depth < miptex_index::max_pak_depth && in.holds_smaller(offset, size))
    walk(w, in.sub(offset, size), name, kind, depth + 1);
}

void walk_pak(member_walk& w, bounded_reader in, const std::string& container, int depth) {
  pak_header header;
  if (!in.seek(in.base()) || !read_image(header, in) || in.failed() || !header.is_valid()) return;
  const pak_directory directory(in, header);
  for (int32 k = 0; k < directory.count(); ++k) {
    const pak_direntry entry = directory.entry(k);
    add(w, in, container, std::string(directory.name(k)), entry.offset, entry.size, depth);
  }
}

void walk_zip(member_walk& w, const bounded_reader& in, const std::string& container, int depth) {
  std::unique_ptr<zip_archive> archive;
  // Opening succeeds with a null archive when the view holds no ZIP, so both results are tested.
  if (in.extent() <= 0 || !zip_archive::open(in, archive) || archive == nullptr) return;
  for (long long i = 0; i < archive->count(); ++i) {
    zip_member m;
    long long header_at = 0, data_at = 0;
    if (!archive->member(i, m) || m.method != zip_archive::stored || m.encrypted || m.size != m.packed) continue;
    if (!archive->extent(i, header_at, data_at)) continue;
    // The extent is absolute and add expects an offset: with a base of 1000, bytes at 1500 are
    // passed as 500.
    add(w, in, container, m.name, data_at - in.base(), m.size, depth);
  }
}

void walk(member_walk& w, const bounded_reader& in, const std::string& container, source_kind kind, int depth) {
  if (kind == source_kind::pak)
    walk_pak(w, in, container, depth);
  else
    walk_zip(w, in, container, depth);
}

}  // namespace

std::vector<stored_member> stored_members(const std::string& full_name) {
  std::vector<stored_member> found;
  const source_kind kind = kind_of(full_name.c_str());
  if ((kind != source_kind::pak && kind != source_kind::zip) || is_member_name(full_name)) return found;
  input_file file;
  if (!file.open(full_name.c_str())) return found;
  member_walk w{found, 1'000'000};
  try {
    walk(w, bounded_reader(file, 0, file.size()), full_name, kind, 1);
  } catch (const failure&) {
    // A damaged directory: what was listed before it stands.
  }
  return found;
}

const stored_member* member_holding(const std::vector<stored_member>& members, long long offset) {
  const stored_member* closest = nullptr;
  // Nested members overlap. With one of 1000 bytes at 100 and one of 50 at 300, offset 320 is in
  // both and the smaller wins. On equal sizes the later wins, which is the inner one, since
  // holders are listed first.
  for (const stored_member& m : members)
    if (offset >= m.start && offset - m.start < m.size && (closest == nullptr || m.size <= closest->size)) closest = &m;
  return closest;
}
