#include "bsp-dst/restore.hpp"

#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "bsp-dst/bodies.hpp"
#include "bsp-dst/destination.hpp"
#include "bsp-dst/dst_slots.hpp"
#include "bsp-dst/layout_rebuild.hpp"
#include "qstructs/bspx.hpp"
#include "utility/messages.hpp"

namespace {

// A DST's bodies stand in header order, back to back from the end of its
// header; nothing else can have made one.
bool bodies_in_order(const bsp_header& header) {
  long long at = static_cast<long long>(sizeof dst_magic + bsp_header::image_size);
  for (const bsp_entry& e : header.entry) {
    if (e.offset != at || e.size < 0) return false;
    at += e.size;
  }
  return true;
}

// The same level: the bodies, the section normalised by fixtex, the block.
section_result restore_normalised(std::ostream& log, bounded_reader& src, input_file& file, output_file& dst,
                                  bsp_header& header, const bspx_block& block, const miptex_index& index) {
  // A restored level has every lump at a multiple of 4, as map compilers
  // write them: processors that trap unaligned loads need that.
  const bodies_written bodies =
      write_bodies(src, file, dst, header, 4, [&] { return fixtex(log, src, dst, index); });
  block.write(src, dst);
  check_written(dst);
  rewrite_header(dst, bodies.header_at, header);
  return bodies.section;
}

// Fetches and checks every removed texture the section names, in slot
// order, against the record's list.
class exact_section : public dst_slot_visitor {
 public:
  exact_section(const layout_record& record, texture_fetcher& fetch) : record_(record), fetch_(fetch) {}

  bool reads_kept_pixels() const override { return false; }
  void removed(std::size_t k, const miptex_id& id) override {
    if (next_ == record_.textures.size() || record_.textures[next_].slot != static_cast<int32>(k))
      throw failure(defective_dst);
    fetch_.name(next_, id);
    fetch_(next_);
    ++next_;
  }
  void kept(std::size_t, miptex) override { ++kept_; }
  void bad(std::size_t) override {}
  long long kept_count() const { return kept_; }
  // True when the section named every texture the record lists.
  bool complete() const { return next_ == record_.textures.size(); }
  // The removed textures, in slot order.
  std::vector<miptex_id> names() const {
    std::vector<miptex_id> ids;
    for (std::size_t k = 0; k < next_; ++k) ids.push_back(fetch_.id(k));
    return ids;
  }

 private:
  const layout_record& record_;
  texture_fetcher& fetch_;
  std::size_t next_ = 0;
  long long kept_ = 0;
};

layout_record read_record(bounded_reader& src, const bspx_lump& lump) {
  // The block's reading found the lump inside the file.
  bounded_reader lump_view = src.sub(lump.offset, lump.size);
  src.stream().clear();
  if (!lump_view.seek(lump.offset)) throw failure(defective_dst);
  return layout_record::decode(lump_view);
}

// Writes the source rebuilt from `record`: the DST's bytes go from the file
// straight into the destination's buffer and are hashed there, no copy in
// between.  Throws when its SHA-256 is not the record's.
void write_rebuilt(const layout_record& record, bounded_reader& src, input_file& file, output_file& dst,
                   texture_fetcher& fetch) {
  struct hashing : byte_observer {
    sha256 hash;
    void take(const char* bytes, std::size_t count) override { hash.update(bytes, count); }
  } observer;
  sha256& hash = observer.hash;
  const dst_copier copy = [&](long long pos, std::size_t n) {
    const auto count = static_cast<long long>(n);
    if (!src.holds(pos, count)) return false;
    src.stream().clear();
    if (!src.seek(pos)) return false;
    const long long copied = dst.copy_from(file, count, &observer);
    check_written(dst);
    return copied == count;
  };
  rebuild(
      record, [](long long, std::size_t) -> const unsigned char* { return nullptr; }, std::ref(fetch),
      [&](const unsigned char* data, std::size_t n) {
        hash.update(data, n);
        write_bytes(dst, data, n);
      },
      rebuild_chunk, copy);
  check_written(dst);
  if (hash.finish() != record.source_sha)
    throw failure("Restored file is not the one that was stripped: its SHA-256 differs.");
}

// Walks the section with the lines restoring always writes, every removed
// miptexture fetched and checked, before a byte is written.
section_result walk_exact(std::ostream& log, bounded_reader& src, const bsp_header& header, exact_section& section) {
  section_result result;
  const bsp_entry& entry = header.entry[bsp_header::miptex_entry];
  if (entry.size != 0) {
    src.stream().clear();
    if (!src.seek(entry.offset)) throw failure(defective_dst);
    slot_directory slots;
    result = walk_dst_slots(log, src, slots, section);
  }
  if (!section.complete()) throw failure(defective_dst);
  result.exact = true;
  return result;
}

// The very file the DST was made from: the section walked, then the file
// rebuilt from the record.
section_result restore_exact(std::ostream& log, bounded_reader& src, input_file& file, output_file& dst,
                             const bsp_header& header, const bspx_lump& lump, const miptex_index& index) {
  const layout_record record = read_record(src, lump);
  texture_fetcher fetch(index, record);
  exact_section section(record, fetch);
  const section_result result = walk_exact(log, src, header, section);
  write_rebuilt(record, src, file, dst, fetch);
  return result;
}

// The DST's header and bodies checked, the view of the whole file.
struct opened_dst {
  bounded_reader src;
  bsp_header header;
  bspx_block block;
};
opened_dst open_dst(input_file& file) {
  char magic[sizeof dst_magic] = {};
  file.read(magic, sizeof magic);
  if (file.fail() || std::memcmp(magic, dst_magic, sizeof magic) != 0) throw failure("Bad DST file header.");
  bounded_reader src(file, 0, file.size());
  bsp_header header = read_level_header(src);
  if (!bodies_in_order(header)) throw failure(defective_dst);
  bspx_block block = bspx_block::after_lumps(src, header);
  return {src, header, std::move(block)};
}

}  // namespace

section_result restore_level(std::ostream& log, input_file& file, output_file& dst, const miptex_index& index) {
  opened_dst d = open_dst(file);
  // Normal form only for a DST that holds no record at all: one that is
  // there but damaged out of the directory's sight is refused.
  if (const bspx_lump* record = find_layout(d.src, d.block))
    return restore_exact(log, d.src, file, dst, d.header, *record, index);
  return restore_normalised(log, d.src, file, dst, d.header, d.block, index);
}

dst_check check_level(input_file& file, const miptex_index& index) {
  opened_dst d = open_dst(file);
  const bspx_lump* lump = find_layout(d.src, d.block);
  if (lump == nullptr)
    throw failure("DST file holds no layout record: it would restore as the same level, not byte for byte.");
  dst_check check;
  const layout_record record = read_record(d.src, *lump);
  check.source_size = record.source_size;
  check.source_sha = record.source_sha;
  texture_fetcher fetch(index, record);
  exact_section section(record, fetch);
  std::ostringstream unsaid;  // the lines of the walk: a check says only what fails
  check.section = walk_exact(unsaid, d.src, d.header, section);
  check.removed = section.names();
  check.kept = section.kept_count();
  sha256 hash;
  std::vector<unsigned char> chunk;
  rebuild(
      record,
      [&](long long pos, std::size_t n) -> const unsigned char* {
        chunk.resize(n);
        d.src.stream().clear();
        if (!d.src.holds(pos, static_cast<long long>(n)) || !d.src.seek(pos) || !d.src.read(chunk.data(), n))
          return nullptr;
        return chunk.data();
      },
      std::ref(fetch), [&](const unsigned char* data, std::size_t n) { hash.update(data, n); });
  if (hash.finish() != record.source_sha)
    throw failure("Restored file would not be the one that was stripped: its SHA-256 differs.");
  return check;
}
