/*
 * Writes the level part of a converted file in two passes over its header. write_bodies puts the
 * header down with its source values to reserve the space, then appends the lumps in directory
 * order and records their new places in the caller's header. Those values reach the file only when
 * rewrite_header is called with the returned `header_at`. Faults are thrown as `failure`, which
 * leaves a partial destination.
 */
#include "bsp-dst/bodies.hpp"

#include "bsp-dst/destination.hpp"
#include "utility/messages.hpp"

namespace {

// Copies a lump byte for byte, from the source's descriptor straight into
// the destination's buffer.
void copy_lump(bounded_reader& src, input_file& file, output_file& dst, const bsp_entry& lump) {
  if (!src.holds(lump.offset, lump.size)) throw failure("Bad size or offset in source file.\n");
  const long long copied = dst.copy_from(file, lump.size);
  // Comes before the length test, so that a short copy caused by a failed write is not blamed on
  // the source.
  check_written(dst);
  if (copied < lump.size) throw failure("Bad size or offset in source file.\n");
}

// At position 13 with alignment 4 this writes (4 - 1) % 4 = 3 zeros; at 16 the outer remainder
// turns 4 into 0. At most alignment - 1 bytes are needed, and they must fit in `zeros`.
void pad_to(output_file& dst, long long alignment) {
  constexpr char zeros[8] = {};
  if (alignment <= 1) return;
  const auto here = static_cast<long long>(dst.tellp());
  dst.write(zeros, static_cast<std::streamsize>((alignment - here % alignment) % alignment));
}

}  // namespace

bsp_header read_level_header(bounded_reader& src) {
  bsp_header header;
  if (!read_image(header, src) || !header.is_valid()) throw failure("Source file is corrupt.\n");
  return header;
}

bodies_written write_bodies(bounded_reader& src, input_file& file, output_file& dst, bsp_header& header,
                            long long alignment, const std::function<section_result()>& convert_section) {
  bodies_written out;
  out.header_at = static_cast<long long>(dst.tellp());
  write_image(header, dst);
  check_written(dst);
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    bsp_entry& entry = header.entry[i];
    pad_to(dst, alignment);
    const long long start = static_cast<long long>(dst.tellp());
    if (entry.size != 0) {
      if (!src.seek(entry.offset)) throw failure("Bad offset in source file.\n");
      if (i == bsp_header::miptex_entry) {
        // Starts with `src` at the lump and must leave `dst` at the end of what it wrote, because
        // the new size is measured from there.
        out.section = convert_section();
      } else {
        copy_lump(src, file, dst, entry);
        out.copies.push_back({entry.offset, entry.size, start});
      }
    }
    // An empty lump gets size 0 and the current position, whatever its source offset was.
    entry.size = destination_offset(static_cast<long long>(dst.tellp()) - start);
    entry.offset = destination_offset(start);
    check_written(dst);
  }
  return out;
}

void rewrite_header(output_file& dst, long long at, const bsp_header& header) {
  dst.seekp(at);
  write_image(header, dst);
  check_written(dst);
}
