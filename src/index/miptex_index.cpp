#include "index/miptex_index.hpp"

#include <algorithm>
#include <ios>
#include <string>
#include <vector>

#include "qstructs/bsp_header.hpp"
#include "qstructs/pak.hpp"
#include "qstructs/wad2.hpp"
#include "utility/file_streams.hpp"
#include "utility/howmany.hpp"
#include "utility/names.hpp"

namespace {

// Every directory entry read costs a unit.  Entries take at least 4 bytes
// (a BSP slot), so the entries of a file whose directories do not overlap
// cost at most a quarter of its length; a small allowance is added.
constexpr long long base_budget = 64 * 1024;

long long budget_for(long long length) { return base_budget + (length > 0 ? length / 4 : 0); }

// Reads a directory of `count` entries of `entry_size` bytes at the stream's
// position in one read, after checking that the stream can hold it, so a
// count read from a damaged file never reaches the allocator.
std::vector<unsigned char> read_directory(std::istream& in, long long count, std::size_t entry_size,
                                          const char* failure) {
  const long long here = static_cast<long long>(in.tellg());
  const long long length = stream_length(in);
  const long long bytes = count * static_cast<long long>(entry_size);
  if (in.fail() || here < 0 || (length >= 0 && bytes > length - here)) throw failure;
  std::vector<unsigned char> block(static_cast<std::size_t>(bytes));
  read_bytes(in, block.data(), block.size());
  if (in.fail()) throw failure;
  return block;
}

// Offsets in messages are the 32-bit values of the file format.
std::uint32_t as_hex32(long long v) { return static_cast<std::uint32_t>(v); }

// Tells a file stream where the miptexture headers of a directory lie, so
// that it reads them, and little else, in few reads.
void plan_headers(std::istream& in, std::vector<long long> starts) {
  if (auto* file = dynamic_cast<input_file*>(&in)) file->plan_records(std::move(starts), miptex::header_size);
}

}  // namespace

miptex_index::miptex_index() : budget_(base_budget) {}

miptex_index::~miptex_index() {
  delete visitor_;
  visitor_ = nullptr;
}

miptex_visitor* miptex_index::set_visitor(miptex_visitor* visitor) {
  miptex_visitor* previous = visitor_;
  visitor_ = visitor;
  return previous;
}

void miptex_index::spend(long long units) {
  budget_ -= units;
  if (budget_ < 0) throw "Source refers to the same data too many times.";
}

bool miptex_index::insert(const miptex_id& id, const location& at) {
  // try_emplace allocates no node for an identity already recorded, which
  // most are once a second copy of a collection is read.
  return map_.try_emplace(id, at).second;
}

bool miptex_index::take(std::istream& in, int file, long long at, bool palette, miptex_id& id) {
  const auto start = in.tellg();
  const bool valid = miptex::probe(in, palette, id);
  if (!valid) return false;
  const location where(file, to_offset32(at, "Miptexture lies beyond 2 GiB in its file."));
  if (visitor_ == nullptr) {
    insert(id, where);
    return true;
  }
  if (has(id)) return true;
  in.seekg(start);
  miptex m(in, palette);
  if (!m.is_valid()) return false;
  id = m;
  if (insert(id, where)) (*visitor_)(std::move(m));
  return true;
}

void miptex_index::read_file(const char* name, std::ostream& log) {
  input_file in;
  if (!in.open(name)) throw "Could not open";
  int n = 0;
  if (!files_.add(name, n)) {
    log << files_[n] << " already visited.\n";
    return;
  }
  const std::string full = files_[n];
  log << "Analyzing file " << full << " :\n";
  budget_ = budget_for(in.size());
  // Without a visitor no pixels are read: directories and headers only.
  if (visitor_ == nullptr) in.read_small(true);
  if (has_extension(full.c_str(), ".bsp")) {
    read_bsp(in, n, log);
  } else if (has_extension(full.c_str(), ".pak")) {
    read_pak(in, n, log);
  } else if (has_extension(full.c_str(), ".wad")) {
    read_wad2(in, n, log);
  } else if (has_extension(full.c_str(), ".idx")) {
    files_.scratch();  // an IDX is no source itself: the files it names take its place
    read_idx(in, log);
  } else if (ends_with(full.c_str(), "palette.lmp")) {
    if (in.size() != miptex::palette_size) throw "Palette file is not 768 bytes";
    in.seekg(0);
    miptex palette(in, true);
    // Recorded without the validity test: a stand-alone palette.lmp is the palette.
    const bool fresh = insert(miptex_id::palette_id, location(n, 0));
    if (fresh && visitor_ != nullptr) (*visitor_)(std::move(palette));
    log << (fresh ? "Added palette.\n\n" : "Palette already in index.\n\n");
  } else {
    log << "Can't identify file type for " << name;
    files_.scratch();
  }
  log << "\n";
}

void miptex_index::read_bsp(std::istream& in, int file, std::ostream& log) {
  const std::size_t before = map_.size();
  const long long base = static_cast<long long>(in.tellg());
  const bsp_header header(in);
  if (!header.is_valid()) {
    log << "Bad BSP file header (possibly not version 29).\n";
    return;
  }
  if (in.fail()) throw "BSP file header is cut short.";
  const bsp_entry& lump = header.entry[bsp_header::miptex_entry];
  // A lump of size 0 holds no textures; a count read at its offset would
  // belong to the next lump.
  if (lump.size == 0) {
    log << howmany("Opening BSP file with % miptexture(s).\n", 0);
    log << howmany("Found % new miptexture(s).\n", 0);
    return;
  }
  const long long lump_start = base + lump.offset;
  in.seekg(lump_start);
  if (in.fail()) throw "Bad offset of the miptexture lump in BSP file.";
  int32 count = 0;
  read_image(count, in);
  log << howmany("Opening BSP file with % miptexture(s).\n", count);
  if (count < 0 && !in.fail()) throw "Negative miptexture count in BSP file.";
  const auto slots = read_directory(in, count < 0 ? 0 : count, 4,
                                    "Failed to read BSP miptexture directory.\n");
  spend(count);
  {
    std::vector<long long> starts;
    starts.reserve(static_cast<std::size_t>(count));
    for (int32 k = 0; k < count; ++k)
      if (const int32 slot = get_le32(slots.data() + 4 * k); slot != -1) starts.push_back(lump_start + slot);
    plan_headers(in, std::move(starts));
  }
  for (int32 k = 0; k < count; ++k) {
    const int32 slot = get_le32(slots.data() + 4 * k);
    if (slot == -1) continue;
    const long long at = lump_start + slot;
    in.seekg(at);
    if (in.fail()) throw "Bad offset in BSP file.";
    miptex_id id{};
    const bool valid = take(in, file, at, false, id);
    if (in.fail()) throw "Could not read miptexture.";
    if (!valid) {
      log << "Invalid miptexture " << miptex_id::bad_id << " at 0x" << std::hex << as_hex32(at)
          << " (base+0x" << as_hex32(slot) << ")\n"
          << std::dec;
    }
  }
  log << howmany("Found % new miptexture(s).\n", static_cast<long long>(map_.size() - before));
}

void miptex_index::read_pak(std::istream& in, int file, std::ostream& log) {
  const long long base = static_cast<long long>(in.tellg());
  const long long length = stream_length(in);
  read_pak_nested(in, file, log, 1, base >= 0 && length >= 0 ? length - base : -1);
}

void miptex_index::read_pak_nested(std::istream& in, int file, std::ostream& log, int depth,
                                   long long extent) {
  const long long base = static_cast<long long>(in.tellg());
  const pak_header header(in);
  if (!header.is_valid()) {
    log << "Invalid PAK file header.\n";
    return;
  }
  if (in.fail()) throw "PAK file header is cut short.";
  const int32 members = header.entry_count();
  log << howmany("Opening PAK file with % file(s).\n", members);
  if (header.dir_size < 0) throw "Negative directory size in PAK file.";
  in.seekg(base + header.dir_offset);
  const auto directory = read_directory(in, members, pak_direntry::image_size,
                                        "Failed to read PAK directory.\n");
  spend(members);
  for (int32 k = 0; k < members; ++k) {
    const pak_direntry entry = pak_direntry::decode(directory.data() + k * pak_direntry::image_size);
    const std::string name(entry.member_name());
    const long long at = base + entry.offset;
    auto announce = [&](const char* kind) {
      log << kind << name << " (" << entry.size << " bytes) at " << at << ".\n";
    };
    auto reach = [&] {
      in.seekg(at);
      if (in.fail()) throw "Bad member offset in PAK file.";
    };
    if (has_extension(name.c_str(), ".bsp")) {
      announce("Found BSP file ");
      reach();
      read_bsp(in, file, log);
    } else if (has_extension(name.c_str(), ".pak")) {
      announce("Found rare nested PAK file ");
      // A nested PAK must lie strictly inside the archive that holds it, so
      // every level is smaller than the one around it and reading ends.
      const bool inside = entry.offset >= 0 && entry.size >= 0 &&
                          (extent < 0 || (entry.offset + static_cast<long long>(entry.size) <= extent &&
                                          !(entry.offset == 0 && entry.size == extent)));
      if (!inside) throw "Nested PAK file does not lie inside the PAK file that holds it.";
      if (depth >= max_pak_depth) throw "PAK files are nested too deeply.";
      reach();
      read_pak_nested(in, file, log, depth + 1, entry.size);
    } else if (has_extension(name.c_str(), ".wad")) {
      announce("Found WAD2 file ");
      reach();
      read_wad2(in, file, log);
    } else if (ends_with(name.c_str(), "palette.lmp") && entry.size == miptex::palette_size) {
      announce("Found ");
      reach();
      const std::size_t before = map_.size();
      miptex_id id{};
      if (take(in, file, at, true, id))
        log << (map_.size() > before ? "Found 1 new palette.\n" : "Found 0 new palettes.\n");
    }
    // A member that runs past the end of the file (a level or WAD2 whose
    // header is cut, a palette cut short) leaves the stream failed; for the
    // last member nothing else would say so.
    if (in.fail()) throw "Could not read PAK member.";
  }
}

void miptex_index::read_wad2(std::istream& in, int file, std::ostream& log) {
  const std::size_t before = map_.size();
  const long long base = static_cast<long long>(in.tellg());
  const wad2_header header(in);
  if (!header.is_valid()) {
    log << "Invalid WAD2 file header.\n";
    return;
  }
  if (in.fail()) throw "WAD2 file header is cut short.";
  log << howmany("Opening WAD2 file with % lump(s).\n", header.lumps);
  if (header.lumps < 0) throw "Negative lump count in WAD2 file.";
  in.seekg(base + header.dir_offset);
  const auto directory =
      read_directory(in, header.lumps, wad2_direntry::image_size, "Failed to read WAD2 directory.\n");
  spend(header.lumps);
  const int miptex_type = wad2_direntry::build_type(wad2_direntry::lump_miptex, 0);
  const int palette_type = wad2_direntry::build_type(wad2_direntry::lump_palette, 0);
  {
    std::vector<long long> starts;
    starts.reserve(static_cast<std::size_t>(header.lumps));
    for (int32 k = 0; k < header.lumps; ++k) {
      const wad2_direntry entry = wad2_direntry::decode(directory.data() + k * wad2_direntry::image_size);
      if (entry.get_type() == miptex_type || entry.get_type() == palette_type) starts.push_back(base + entry.offset);
    }
    plan_headers(in, std::move(starts));
  }
  for (int32 k = 0; k < header.lumps; ++k) {
    const wad2_direntry entry = wad2_direntry::decode(directory.data() + k * wad2_direntry::image_size);
    const int type = entry.get_type();
    if (type != miptex_type && type != palette_type) continue;
    const long long at = base + entry.offset;
    in.seekg(at);
    if (in.fail()) throw "Seek failed: bad offset in WAD2 file?";
    miptex_id id{};
    take(in, file, at, type == palette_type, id);
    // A lump that runs past the end of the file reads as no texture and
    // leaves the stream failed; for the last lump nothing else would say so.
    if (in.fail()) throw "Could not read WAD2 lump.";
  }
  log << howmany("Found % new miptexture(s).\n", static_cast<long long>(map_.size() - before));
}

bool miptex_index::get(const miptex_id& id, miptex& out) const {
  const auto found = map_.find(id);
  if (found == map_.end()) return false;
  const char* name = files_[found->second.file];
  auto kept = std::find_if(fetch_files_.begin(), fetch_files_.end(),
                                 [&](const fetch_file& f) { return f.name == name; });
  // The file may have been deleted or rewritten since it was opened: then
  // neither its old descriptor nor its buffered bytes may answer for it.
  if (kept != fetch_files_.end() && !kept->checked) {
    if (kept->file->still_named(name)) {
      kept->checked = true;
    } else {
      fetch_files_.erase(kept);
      kept = fetch_files_.end();
    }
  }
  if (kept != fetch_files_.end()) {
    std::rotate(kept, kept + 1, fetch_files_.end());
  } else {
    auto file = std::make_unique<input_file>(16 * 1024);
    if (!file->open(name)) return false;
    if (fetch_files_.size() >= fetch_files_kept) fetch_files_.erase(fetch_files_.begin());
    fetch_files_.push_back({name, std::move(file), true});
  }
  input_file& in = *fetch_files_.back().file;
  in.clear();
  in.seekg(found->second.offset);
  try {
    miptex m(in, false);
    if (!m.is_valid() || static_cast<miptex_id>(m) != id) return false;
    out = std::move(m);
    return true;
  } catch (const char*) {
    return false;
  }
}

void miptex_index::recheck_kept_files() {
  for (fetch_file& f : fetch_files_) f.checked = false;
}

void miptex_index::zap_unused_files() {
  std::vector<bool> used(static_cast<std::size_t>(files_.count()), false);
  for (const auto& entry : map_) used[static_cast<std::size_t>(entry.second.file)] = true;
  std::vector<int32> renumbered(used.size());
  int32 kept = 0;
  for (std::size_t k = 0; k < used.size(); ++k) {
    renumbered[k] = kept;
    if (used[k]) ++kept;
  }
  if (kept == files_.count()) return;
  files_.retain(used);
  for (auto& entry : map_) entry.second.file = renumbered[static_cast<std::size_t>(entry.second.file)];
}
