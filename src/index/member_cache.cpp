/*
 * Inflates compressed archive members on demand and keeps each result under its full name. open()
 * answers from the kept entries, comparing the outer file's identity first when a check is due;
 * otherwise it calls inflate(), which follows the name from the file on disk inwards, narrowing or
 * replacing one bounded view at each archive. Failures are kept like results, until the outer file
 * is seen to have changed.
 */
#include "index/member_cache.hpp"

#include <sys/stat.h>

#include <vector>

#include "index/member_bytes.hpp"
#include "index/member_name.hpp"
#include "index/read_context.hpp"
#include "index/source_kind.hpp"
#include "index/zip_archive.hpp"
#include "qstructs/pak.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

namespace {

// Same device, inode, size and modification time.
struct file_identity {
  unsigned long long device = 0, inode = 0;
  long long size = -1, modified_s = 0, modified_ns = 0;
  bool operator==(const file_identity&) const = default;
};

file_identity identity_of(const std::string& name) {
  struct stat st {};
  file_identity id;
  // The default size of -1 matches no existing file, so a file deleted since it was cached
  // compares unequal.
  if (::stat(name.c_str(), &st) != 0) return id;
  id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
        static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec)};
  return id;
}

// The number of member `path` in the PAK that fills `view`, and `view` made
// its view: the member numbered `number` when that is known, else the first
// of that name, as reading met them.
bool find_in_pak(bounded_reader& view, const std::string& path, int32 number) {
  pak_header header;
  if (!view.seek(view.base()) || !read_image(header, view) || !header.is_valid()) return false;
  try {
    const pak_directory directory(view, header);
    const int32 k = number >= 0 ? number : directory.find(path);
    // A number given from outside must also lead to the expected name, or it is taken as not
    // found.
    if (k < 0 || k >= directory.count() || directory.name(k) != path) return false;
    const pak_direntry e = directory.entry(k);
    if (!view.holds_smaller(e.offset, e.size)) return false;
    view = view.sub(e.offset, e.size);
    return view.seek(view.base());
  } catch (const failure&) {
    return false;
  }
}

// The index of member `path` in `archive`, found as in find_in_pak by its
// names as the archive stores them (no library's spelling of them); -1 when
// there is none.
long long find_in_zip(const zip_archive& archive, const std::string& path, int32 number) {
  zip_member m;
  // Member names may repeat within an archive, so a known number picks the exact one; the loop
  // below would stop at the first.
  if (number >= 0) return number < archive.count() && archive.member(number, m) && m.name == path ? number : -1;
  for (long long i = 0; i < archive.count(); ++i)
    if (archive.member(i, m) && m.name == path) return i;
  return -1;
}

}  // namespace

struct member_cache::kept {
  std::unique_ptr<member_bytes> bytes;  // null: could not be had
  file_identity file;
  bool checked = true;
};

member_cache::member_cache() = default;
member_cache::~member_cache() = default;

void member_cache::recheck() {
  const std::lock_guard held(lock_);
  // Only marks the entries; the outer file is looked at when open() next meets each of them.
  for (auto& entry : kept_) entry.second->checked = false;
}

std::istream* member_cache::open(const std::string& name, const member_place& place) {
  auto found = kept_.find(name);
  if (found != kept_.end() && !found->second->checked) {
    if (identity_of(split_member_name(name).front()) == found->second->file) {
      found->second->checked = true;
    } else {
      // Only members held in memory count towards the total, so only those are taken off it.
      if (found->second->bytes != nullptr && found->second->bytes->in_memory())
        in_memory_ -= found->second->bytes->size();
      kept_.erase(found);
      found = kept_.end();
    }
  }
  if (found == kept_.end()) {
    auto entry = std::make_unique<kept>();
    // Taken before inflating, so a change to the file meanwhile shows as a difference at the next
    // check.
    entry->file = identity_of(split_member_name(name).front());
    try {
      entry->bytes = inflate(name, place);
    } catch (const failure&) {
      entry->bytes = nullptr;  // no temporary file could be made
    }
    if (entry->bytes != nullptr && entry->bytes->in_memory()) in_memory_ += entry->bytes->size();
    // An entry with null bytes is kept as well, which spares repeated attempts at a member that
    // cannot be had.
    found = kept_.emplace(name, std::move(entry)).first;
  }
  member_bytes* bytes = found->second->bytes.get();
  // Every open of a member hands out the same stream, set back to its start, so a caller still
  // reading it would lose its position.
  return bytes != nullptr ? &bytes->stream() : nullptr;
}

std::unique_ptr<member_bytes> member_cache::inflate(const std::string& name, const member_place& place) {
  const std::vector<std::string> parts = split_member_name(name);
  input_file file;
  if (parts.size() < 2 || !file.open(parts.front().c_str())) return nullptr;
  // Numbers are used only when there is one for each step: a name of three parts needs two, and
  // step k takes number k - 1. Otherwise -1 has each step searched by name.
  const bool placed = place.numbers.size() + 1 == parts.size();
  auto number = [&](std::size_t k) { return placed ? place.numbers[k - 1] : -1; };
  // The same bound on inflated bytes as when the file was read as a source.
  long long budget = read_context::budget_of(file.size()) * read_context::inflated_bytes_a_unit;
  bounded_reader view(file, 0, file.size());
  std::vector<std::unique_ptr<member_bytes>> outer;  // inflated archives on the way
  source_kind kind = kind_of(parts.front().c_str());
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const bool last = k + 1 == parts.size();
    if (kind == source_kind::pak) {
      // A PAK can only be a step on the way here: a name that ends in one gives null, as there is
      // nothing to inflate.
      if (last || !find_in_pak(view, parts[k], number(k))) return nullptr;
      kind = kind_of(parts[k].c_str());
      continue;
    }
    if (kind != source_kind::zip) return nullptr;
    std::unique_ptr<zip_archive> archive;
    if (!zip_archive::open(view, archive)) return nullptr;
    const long long i = archive != nullptr ? find_in_zip(*archive, parts[k], number(k)) : -1;
    zip_member m;
    long long header_at = 0, data_at = 0;
    if (i < 0 || !archive->member(i, m) || m.encrypted || !archive->extent(i, header_at, data_at) ||
        !view.holds(data_at, m.packed))
      return nullptr;
    kind = kind_of(parts[k].c_str());
    // An archive stored without compression is read where it lies, by narrowing the view; nothing
    // is copied and the budget is not touched.
    if (m.method == zip_archive::stored && !last && m.size == m.packed && view.holds_smaller(data_at - view.base(), m.size)) {
      view = view.sub(data_at - view.base(), m.size);
      continue;
    }
    // The size is checked before any room is made for it, and each inflated layer lowers what the
    // next may take.
    if (m.method != zip_archive::deflated || m.size > budget) return nullptr;
    budget -= m.size;
    // An outer archive passes a null spill file and so gets a temporary file of its own if it is
    // over 16 MiB, released when this call returns. A final member that does not fit in memory
    // goes to the shared spill file instead.
    const bool keep_in_memory = !last || (m.size <= member_bytes::memory_bound && in_memory_ + m.size <= memory_total);
    if (!keep_in_memory && spill_ == nullptr) spill_ = std::make_shared<spill_file>();
    auto bytes = std::make_unique<member_bytes>(m.size, keep_in_memory ? nullptr : spill_);
    if (!archive->read_all(i, m, *bytes)) return nullptr;
    if (last) return bytes;
    // The view reads from this object's stream, so the object must live until the walk ends.
    outer.push_back(std::move(bytes));
    view = bounded_reader(outer.back()->stream(), 0, outer.back()->size());
  }
  return nullptr;
}
