#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "bsp-dst/bspx.hpp"
#include "bsp-dst/dst.hpp"
#include "bsp-dst/exact.hpp"
#include "qstructs/bsp_header.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"

namespace {

// Throws when the destination has lost anything so far.
void check_written(output_file& dst) {
  if (!dst.fail()) return;
  const int err = dst.failed_with();
  throw failure("Could not write destination file: " + system_reason(err) + ".");
}

// A position in the destination as its header records it.  A failed
// destination reports -1, which check_written turns into its message.
int32 destination_offset(long long position) {
  if (position < 0) return -1;
  return to_offset32(position, "Destination file would exceed 2 GiB.");
}

// A DST's bodies stand in header order, back to back from the end of its
// header; nothing else can have made one.
bool dst_layout_holds(const bsp_header& header) {
  long long at = static_cast<long long>(sizeof dst_magic + bsp_header::image_size);
  for (const bsp_entry& e : header.entry) {
    if (e.offset != at || e.size < 0) return false;
    at += e.size;
  }
  return true;
}

// Copies a lump byte for byte, from the source's descriptor straight into
// the destination's buffer.  A pass over the bytes (a hash of the whole
// file, say) attaches here as the observer.
void copy_lump(bounded_reader& src, input_file& file, output_file& dst, const bsp_entry& lump,
               byte_observer* observer = nullptr) {
  if (!src.holds(lump.offset, lump.size)) throw failure("Bad size or offset in source file.\n");
  const long long copied = dst.copy_from(file, lump.size, observer);
  check_written(dst);
  if (copied < lump.size) throw failure("Bad size or offset in source file.\n");
}

void init_streams(std::ostream& log, const char* source_name, bool to_dst, input_file& src, output_file& dst) {
  const std::string destination = destination_name(source_name, to_dst);
  if (destination.empty()) throw failure(to_dst ? "Source file is not a BSP." : "Source file is not a DST.");
  if (!src.open(source_name)) throw failure("Source file not found.");
  if (const int err = dst.create(destination.c_str())) {
    if (err == EEXIST) throw failure("Destination file already exists.");
    throw failure("Destination file could not be created: " + system_reason(err) + ".");
  }
  log << "Converting " << source_name << " to " << destination << ".\n";
  if (to_dst) {
    dst.write(dst_magic, sizeof dst_magic);
  } else {
    char magic[sizeof dst_magic] = {};
    src.read(magic, sizeof magic);
    if (src.fail() || std::memcmp(magic, dst_magic, sizeof magic) != 0) throw failure("Bad DST file header.");
  }
}

bool run_conversion(std::ostream& log, input_file& file, output_file& dst, bool to_dst, const miptex_index& index) {
  bounded_reader src(file, 0, file.size());
  const long long header_at = static_cast<long long>(dst.tellp());
  bsp_header header;
  if (!read_image(header, src) || !header.is_valid()) throw failure("Source file is corrupt.\n");
  if (!to_dst && !dst_layout_holds(header)) throw failure("Defective DST file.");
  const bspx_block block = bspx_block::after_lumps(src, header);
  if (to_dst && holds_layout(block))
    throw failure("Source file holds a TEXCAIRN_LAYOUT lump, which only a DST may hold: it is not stripped.\n");
  // A DST with a layout record gives back the very file it was made from.
  if (!to_dst && holds_layout(block)) return restore_exact(log, src, file, dst, header, block, index);
  write_image(header, dst);
  check_written(dst);

  bool result = true;
  std::vector<copied_lump> copies;
  std::vector<stripped_slot> slots;
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    bsp_entry& entry = header.entry[i];
    // A restored level has every lump at a multiple of 4, as map compilers
    // write them: processors that trap unaligned loads need that.
    if (!to_dst) {
      static const char zeros[4] = {};
      const auto here = static_cast<long long>(dst.tellp());
      dst.write(zeros, static_cast<std::streamsize>((4 - here % 4) % 4));
    }
    const long long start = static_cast<long long>(dst.tellp());
    // A lump of size 0 needs no bytes of the source: wherever its offset
    // points, there is nothing to read.
    if (entry.size != 0) {
      if (!src.seek(entry.offset)) throw failure("Bad offset in source file.\n");
      if (i == bsp_header::miptex_entry) {
        result = to_dst ? zaptex(log, src, dst, index, &slots) : fixtex(log, src, dst, index);
      } else {
        copy_lump(src, file, dst, entry);
        copies.push_back({entry.offset, entry.size, start});
      }
    }
    entry.size = destination_offset(static_cast<long long>(dst.tellp()) - start);
    entry.offset = destination_offset(start);
    check_written(dst);
  }
  if (to_dst)
    write_block_with_layout(log, src, dst, block, copies, slots, index);
  else
    block.write(src, dst);
  check_written(dst);
  dst.seekp(header_at);
  write_image(header, dst);
  check_written(dst);
  return result;
}

}  // namespace

std::string destination_name(const char* source_name, bool to_dst) {
  if (!has_extension(source_name, to_dst ? ".bsp" : ".dst")) return {};
  std::string destination(source_name);
  destination.replace(destination.size() - 4, 4, to_dst ? ".dst" : ".bsp");
  return destination;
}

conversion_result convert_file(std::ostream& log, const char* source_name, bool to_dst, const miptex_index& index) {
  conversion_result r;
  input_file src;
  output_file dst;
  try {
    index.recheck_cached_files();
    init_streams(log, source_name, to_dst, src, dst);
    r.converted = run_conversion(log, src, dst, to_dst, index);
    // The destination gets its name only now, complete and on disk; its
    // folder is flushed with those of other conversions, before the run
    // reports any success.
    if (!dst.publish(true)) {
      if (dst.error() == EEXIST) throw failure("Destination file already exists.");
      check_written(dst);
    }
  } catch (const failure& f) {
    r.converted = false;
    r.error = f.what();
  }
  dst.discard();  // unless it was published: the destination goes first, then the source
  return r;
}
