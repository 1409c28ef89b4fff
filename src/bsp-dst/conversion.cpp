// The frame of one conversion: the names, the two files, the pipeline of
// the direction (bsp-dst/strip.hpp or bsp-dst/restore.hpp), publication.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "bsp-dst/destination.hpp"
#include "bsp-dst/dst.hpp"
#include "bsp-dst/restore.hpp"
#include "bsp-dst/strip.hpp"
#include "index/source_kind.hpp"
#include "utility/file_streams.hpp"
#include "utility/memory_grant.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"

namespace {

// Why `source_name` cannot be converted by its name: its extension is not
// the direction's.  An archive's levels are sources of the index only; they
// are never written back into it.
std::string misnamed(const char* source_name, bool to_dst) {
  const source_kind kind = kind_of(source_name);
  if (kind == source_kind::pak || kind == source_kind::zip)
    return "Source file is an archive: levels inside archives are read as sources only.";
  return to_dst ? "Source file is not a BSP." : "Source file is not a DST.";
}

// A DST renamed to .bsp is told for what it is, not as a damaged level.
bool begins_as_dst(input_file& src) {
  char magic[sizeof dst_magic] = {};
  const bool is_dst = src.read(magic, sizeof magic) && std::equal(magic, magic + sizeof magic, dst_magic);
  src.clear();
  src.seekg(0);
  return is_dst;
}

// Checks the source's name, opens it and creates the destination beside it;
// returns the destination's name.
std::string open_files(std::ostream& log, const char* source_name, bool to_dst, input_file& src, output_file& dst) {
  std::string destination = destination_name(source_name, to_dst);
  if (destination.empty()) throw failure(misnamed(source_name, to_dst));
  if (!src.open(source_name)) throw failure("Source file not found.");
  if (to_dst && begins_as_dst(src)) throw failure("Source file is a DST, not a BSP: -bsp restores it.");
  if (const int err = dst.create(destination.c_str())) throw failure(not_created("File " + destination, err));
  log << "Converting " << source_name << " to " << destination << ".\n";
  return destination;
}

// A level, or a DST, is read once, whole, when the run's memory allows it:
// the conversion and the proof of its record then read it from memory.  A
// DST made is kept whole until it is published too, so that the proof reads
// back what was written without a system call.  The room given beyond the
// level is for the layout record; a DST that outgrows it goes on to the
// file as usual.
void hold_in_memory(input_file& src, output_file& dst, bool to_dst, std::optional<memory_grant>& source_memory,
                    std::optional<memory_grant>& destination_memory) {
  constexpr std::size_t record_room = 64 * 1024;
  const auto size = static_cast<std::size_t>(src.size());
  if (!source_memory.emplace(size)) return;
  src.read_whole(source_memory->data());
  if (to_dst && destination_memory.emplace(size + record_room))
    dst.hold_whole(destination_memory->data(), size + record_room);
}

// The destination gets its name only now, complete and on disk; its folder
// is flushed with those of other conversions, before the run reports any
// success (utility/folder_flushes.hpp).
void publish(output_file& dst, const std::string& destination) {
  if (dst.publish(true)) return;
  if (dst.error() == EEXIST) throw failure(not_created("File " + destination, EEXIST));
  check_written(dst);
}

}  // namespace

std::string destination_name(const char* source_name, bool to_dst) {
  return to_dst ? with_extension(source_name, ".bsp", ".dst") : with_extension(source_name, ".dst", ".bsp");
}

conversion_result check_file(std::ostream& log, const char* source_name, const miptex_index& index) {
  conversion_result r;
  input_file src;
  try {
    index.recheck_cached_files();
    if (destination_name(source_name, false).empty()) throw failure("Source file is not a DST.");
    if (!src.open(source_name)) throw failure("Source file not found.");
    log << "Checking " << source_name << ".\n";
    r.section = check_level(src, index).section;
    r.converted = !r.section.met_invalid;
    r.source_bytes = src.size();
  } catch (const failure& f) {
    r.error = f.what();
  }
  return r;
}

conversion_result convert_file(std::ostream& log, const char* source_name, bool to_dst, const miptex_index& index,
                               const strip_terms& terms) {
  conversion_result r;
  std::optional<memory_grant> source_memory, destination_memory;  // outlive the files
  input_file src;
  output_file dst;
  try {
    index.recheck_cached_files();
    const std::string destination = open_files(log, source_name, to_dst, src, dst);
    hold_in_memory(src, dst, to_dst, source_memory, destination_memory);
    r.section = to_dst ? strip_level(log, src, dst, index, terms) : restore_level(log, src, dst, index);
    publish(dst, destination);
    r.converted = !r.section.met_invalid;
    r.written = true;
    r.source_bytes = src.size();
    file_key made;
    if (key_of_file(destination.c_str(), made)) r.destination_bytes = made.size;
  } catch (const failure& f) {
    r.converted = false;
    r.error = f.what();
  }
  dst.discard();  // unless it was published: the destination goes first, then the source
  return r;
}
