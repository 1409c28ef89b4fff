// IDX files: the program's own record of a filled index.
//
//   "tCRN", N, N NUL-terminated full file names, M, M entries of
//   (miptex_id image, location image), in identity order, and the places
//   of the members whose names would not find them (write_places).
//
// A compressed archive member is a file of its own, named in the table by
// its member name (member_name.hpp), which must have the form the program
// writes; an IDX of no such member is as it always was.
//
// The reader trusts nothing: counts are checked against what the file can
// hold before anything is allocated, every name must end in its NUL, every
// file number must lie in the file table, and nothing is merged until the
// whole file has been read and checked.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "index/member_name.hpp"
#include "index/numbered_view.hpp"
#include "index/readers.hpp"
#include "utility/file_streams.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"

namespace {

constexpr char idx_magic[4] = {'t', 'C', 'R', 'N'};
// The block of places that may follow the entries (see write_places).
constexpr char places_magic[4] = {'t', 'P', 'L', 'C'};
constexpr std::size_t entry_size = idx_contents::entry_size;

const char* const cut_short = "IDX file is cut short.";

int32 read_count(bounded_reader& in) {
  int32 n = 0;
  if (!in.read(n)) throw failure(cut_short);
  return n;
}

// The miptexture at the stream's position, after "Visiting N: " is said.
miptex read_visited(std::istream& in, bool palette, std::ostream& log) {
  try {
    return miptex(in, palette);
  } catch (const failure&) {
    log << "\n";  // every failure of a fetch is shown on a line of its own
    throw;
  }
}

// The places of the member files that their names alone would not find
// again (a member of a name an earlier member of its archive has): "tPLC",
// a count, and for each such file its number, its depth and its member
// numbers from the outside in.  An IDX of none has no such block, and is
// what it always was; a reader that knows no places ignores it.
void write_places(const filelist& files, std::ostream& file) {
  std::vector<int> placed;
  for (int k = 0; k < files.count(); ++k)
    if (!files.place(k).numbers.empty() && !files.place(k).found_by_name) placed.push_back(k);
  if (placed.empty()) return;
  file.write(places_magic, 4);
  write_image(static_cast<int32>(placed.size()), file);
  for (const int k : placed) {
    const std::vector<int32>& numbers = files.place(k).numbers;
    write_image(static_cast<int32>(k), file);
    write_image(static_cast<int32>(numbers.size()), file);
    for (const int32 n : numbers) write_image(n, file);
  }
}

// The block of places after the entries, when there is one, checked: each
// names a member file of the table once, with a number for every archive
// on the way down.
void read_places(bounded_reader& in, idx_contents& idx) {
  unsigned char magic[4] = {};
  if (!in.holds(in.position(), 4) || !in.read(magic, 4) || std::memcmp(magic, places_magic, 4) != 0) return;
  const int32 count = read_count(in);
  if (count < 0 || static_cast<std::size_t>(count) > idx.names.size())
    throw failure("IDX file holds a malformed block of member places.");
  idx.places.resize(idx.names.size());
  for (int32 k = 0; k < count; ++k) {
    const int32 file = read_count(in);
    const int32 depth = read_count(in);
    if (file < 0 || static_cast<std::size_t>(file) >= idx.names.size() || !idx.places[file].numbers.empty() ||
        depth < 1 || static_cast<std::size_t>(depth) + 1 != split_member_name(idx.names[file]).size())
      throw failure("IDX file holds a malformed block of member places.");
    member_place& place = idx.places[file];
    place.found_by_name = false;
    for (int32 d = 0; d < depth; ++d) {
      const int32 number = read_count(in);
      if (number < 0) throw failure("IDX file holds a malformed block of member places.");
      place.numbers.push_back(number);
    }
  }
}

}  // namespace

void write_idx(const numbered_view& view, std::ostream& file) {
  const filelist& files = view.files();
  file.write(idx_magic, 4);
  write_image(static_cast<int32>(files.count()), file);
  for (int k = 0; k < files.count(); ++k) file.write(files[k], static_cast<std::streamsize>(std::strlen(files[k]) + 1));
  write_image(static_cast<int32>(view.entries().size()), file);
  for (const auto& [id, at] : view.entries()) {
    idx_entry entry{id, view.numbered(at)};
    entry.id.clean();
    write_image(entry, file);
  }
  write_places(files, file);
}

std::optional<idx_contents> read_idx(bounded_reader& in, std::ostream& log) {
  unsigned char magic[4] = {};
  in.read(magic, 4);
  if (in.failed() || std::memcmp(magic, idx_magic, 4) != 0) {
    log << "IDX file does not begin with \"tCRN\".\n";
    return std::nullopt;
  }
  const int32 file_count = read_count(in);
  log << howmany("Opening IDX file which indexes % file(s)", file_count);
  idx_contents idx;
  int32 entry_count = 0;
  try {
    if (file_count < 0) throw failure("IDX file has a negative file count.");
    // Every name takes at least its NUL.
    in.expect_room(file_count, 1, cut_short);
    idx.names.reserve(static_cast<std::size_t>(file_count));
    for (int32 k = 0; k < file_count; ++k) {
      std::string name;
      if (!in.read_until(name, '\0')) throw failure("IDX file ends inside a file name.");
      if (is_member_name(name) && !member_name_is_sound(name))
        throw failure("IDX file holds a malformed archive member name.");
      idx.names.push_back(std::move(name));
    }
    // The line is still open while the miptexture count is read.
    entry_count = read_count(in);
  } catch (const failure&) {
    log << "\n";  // end the open line before the failure is shown
    throw;
  }

  log << howmany(" and % miptexture(s).\n", entry_count);
  if (entry_count < 0) throw failure("IDX file has a negative miptexture count.");
  idx.table = in.read_array(entry_count, entry_size, cut_short);
  for (int32 k = 0; k < entry_count; ++k) {
    const int32 number = decode_image<idx_entry>(idx.table.data() + k * entry_size).at.file;
    if (number < 0 || number >= file_count) throw failure("IDX entry names a file outside its file table.");
  }
  read_places(in, idx);
  return idx;
}

void miptex_index::merge(const idx_contents& idx, std::ostream& log) {
  const std::vector<std::string>& names = idx.names;
  const std::vector<unsigned char>& table = idx.table;
  const std::size_t entry_count = idx.entry_count();
  std::vector<int> translated(names.size());
  for (std::size_t k = 0; k < names.size(); ++k)
    files_.add(names[k].c_str(), translated[k], k < idx.places.size() ? idx.places[k] : member_place{});
  // Each location with the identity its entry gives.
  std::vector<std::pair<location, miptex_id>> to_visit;
  location palette_at(-1, 0);
  // The entries come in identity order, so each goes in just before the
  // place after the one before it: a hint the map takes in constant time.
  auto next = map_.end();
  for (std::size_t k = 0; k < entry_count; ++k) {
    const idx_entry e = decode_image<idx_entry>(table.data() + k * entry_size);
    const miptex_id& id = e.id;
    const location at(translated[static_cast<std::size_t>(e.at.file)], e.at.offset);
    const std::size_t before = map_.size();
    next = std::next(map_.try_emplace(next, id, at));
    if (map_.size() == before) continue;
    if (visitor_ != nullptr) to_visit.emplace_back(at, id);
    if (id == miptex_id::palette_id) palette_at = at;
  }
  if (visitor_ != nullptr) visit_merged(std::move(to_visit), palette_at, log);
}

void miptex_index::visit_merged(std::vector<std::pair<location, miptex_id>> to_visit, const location& palette_at,
                                std::ostream& log) {
  // Each indexed file is opened once and read from front to back.
  std::sort(to_visit.begin(), to_visit.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  input_file indexed;
  std::istream* from = nullptr;
  int open_number = -1;
  for (const auto& [at, id] : to_visit) {
    if (at.file != open_number) {
      open_number = at.file;
      log << "\nOpening indexed file: " << files_[at.file];
      long long size = -1;
      from = open_to_read(at.file, indexed, size);
      log << " (" << size << " bytes).\n";
    }
    if (from == nullptr || from->fail()) throw failure("Error in index -- bad location");
    log << "Visiting " << at.offset << ": ";
    from->seekg(at.offset);
    miptex m = read_visited(*from, at == palette_at, log);
    log << "Found " << static_cast<miptex_id>(m) << "\n";
    // What lies there now must be what was indexed: another texture (the
    // file changed, or two entries name one place) would go to the visitor
    // twice or in the place of the one the index now holds.
    if (!m.is_valid() || static_cast<miptex_id>(m) != id) throw failure("Error in index -- bad miptexture read");
    (*visitor_)(std::move(m));
  }
}
