#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bsp-dst/dst.hpp"
#include "qstructs/bsp_header.hpp"
#include "texcairn/indexer.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"

namespace {

constexpr std::size_t copy_chunk = 1024 * 1024;

// Throws when the destination has lost anything so far.
void check_written(output_file& dst) {
  if (!dst.fail()) return;
  const int err = dst.error() != 0 ? dst.error() : EIO;
  throw lasting_message("Could not write destination file: " + system_reason(err) + ".");
}

int32 destination_offset(long long position) {
  if (position > std::numeric_limits<int32>::max()) throw "Destination file would exceed 2 GiB.";
  return static_cast<int32>(position);
}

// Bytes after the last lump would be lost by the conversion (extension
// lumps are kept there); up to three zero bytes are alignment padding.
void refuse_trailing_data(input_file& src, const bsp_header& header) {
  long long end = 0;
  for (const bsp_entry& e : header.entry)
    if (e.offset >= 0 && e.size >= 0) end = std::max(end, static_cast<long long>(e.offset) + e.size);
  const long long extra = src.size() - end;
  if (extra <= 0) return;
  bool padding = extra <= 3;
  if (padding) {
    char tail[3] = {};
    src.seekg(end);
    src.read(tail, extra);
    padding = !src.fail() && std::all_of(tail, tail + extra, [](char c) { return c == 0; });
  }
  if (!padding) throw "Source file holds data after its last lump, which would be lost.\n";
}

void copy_lump(input_file& src, output_file& dst, int32 size) {
  // One chunk for the whole run, never zeroed: every byte of it is read
  // before it is written.  A fresh zeroed megabyte for each level cost more
  // than a twentieth of the time of restoring a level collection.
  static const std::unique_ptr<char[]> chunk(new char[copy_chunk]);
  long long left = size;
  while (left > 0) {
    const auto n = static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(copy_chunk)));
    src.read(chunk.get(), n);
    if (src.fail()) throw "Bad size or offset in source file.\n";
    dst.write(chunk.get(), n);
    check_written(dst);
    left -= n;
  }
}

}  // namespace

void init_streams(std::ostream& log, const char* source_name, bool to_dst, input_file& src,
                  output_file& dst) {
  const char* from = to_dst ? ".bsp" : ".dst";
  const char* to = to_dst ? ".dst" : ".bsp";
  if (!has_extension(source_name, from)) throw to_dst ? "Source file is not a BSP." : "Source file is not a DST.";
  std::string destination(source_name);
  destination.replace(destination.size() - 4, 4, to);
  if (!src.open(source_name)) throw "Source file not found.";
  if (const int err = dst.create(destination.c_str())) {
    if (err == EEXIST) throw "Destination file already exists.";
    throw lasting_message("Destination file could not be created: " + system_reason(err) + ".");
  }
  log << "Converting " << source_name << " to " << destination << ".\n";
  if (to_dst) {
    dst.write(dst_magic, sizeof dst_magic);
  } else {
    char magic[sizeof dst_magic] = {};
    src.read(magic, sizeof magic);
    if (src.fail() || std::memcmp(magic, dst_magic, sizeof magic) != 0) throw "Bad DST file header.";
  }
}

bool run_conversion(std::ostream& log, input_file& src, output_file& dst, bool to_dst,
                    const miptex_index& index) {
  const long long header_at = static_cast<long long>(dst.tellp());
  bsp_header header(src);
  if (src.fail() || !header.is_valid()) throw "Source file is corrupt.\n";
  if (to_dst) refuse_trailing_data(src, header);
  write_image(header, dst);
  check_written(dst);

  bool result = true;
  for (int i = 0; i < bsp_header::entry_count; ++i) {
    bsp_entry& entry = header.entry[i];
    src.seekg(entry.offset);
    if (src.fail()) throw "Bad offset in source file.\n";
    const long long start = static_cast<long long>(dst.tellp());
    if (i == bsp_header::miptex_entry) {
      // A lump of size 0 holds no section: there is no count to read.
      if (entry.size != 0) result = (to_dst ? zaptex : fixtex)(log, src, dst, index);
      entry.size = destination_offset(static_cast<long long>(dst.tellp()) - start);
    } else {
      if (entry.size < 0 || entry.offset + static_cast<long long>(entry.size) > src.size())
        throw "Bad size or offset in source file.\n";
      copy_lump(src, dst, entry.size);
    }
    entry.offset = destination_offset(start);
    check_written(dst);
  }
  dst.seekp(header_at);
  write_image(header, dst);
  check_written(dst);
  return result;
}

void indexer::bsp_dst(std::ostream& log, bool to_dst) {
  log << "Building index.\n";
  try {
    index.read_file(argv[2], log);
  } catch (const char* message) {
    // Without its index nothing can be converted.
    log << "File error: " << message << "\n";
    errors = true;
    return;
  }
  std::vector<bool> converted;
  for (int a = 3; a < argc; ++a) {
    bool success = false;
    {
      input_file src;
      output_file dst;
      try {
        init_streams(log, argv[a], to_dst, src, dst);
        success = run_conversion(log, src, dst, to_dst, index);
        // The destination gets its name only now, complete and on disk.
        if (!dst.publish()) {
          if (dst.error() == EEXIST) throw "Destination file already exists.";
          check_written(dst);
        }
      } catch (const char* message) {
        success = false;
        log << "File error: " << message << "\n";
      }
    }  // the destination closes first, then the source
    log << "\n";
    log.flush();
    converted.push_back(success);
    if (!success) errors = true;
  }
  const auto successes = std::count(converted.begin(), converted.end(), true);
  const auto failures = static_cast<long long>(converted.size()) - successes;
  if (successes > 0) {
    log << "Successfully converted:\n";
    for (std::size_t k = 0; k < converted.size(); ++k)
      if (converted[k]) log << "  " << argv[k + 3] << "\n";
  }
  if (successes > 0 && failures > 0) {
    log << "\n";
    log.flush();
  }
  if (failures > 0) {
    log << "There were errors converting:\n";
    for (std::size_t k = 0; k < converted.size(); ++k)
      if (!converted[k]) log << "  " << argv[k + 3] << "\n";
  }
  log.flush();
}
