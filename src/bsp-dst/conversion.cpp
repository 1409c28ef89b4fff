// The frame of one conversion: the names, the two files, the pipeline of
// the direction (bsp-dst/strip.hpp or bsp-dst/restore.hpp), publication.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "bsp-dst/destination.hpp"
#include "bsp-dst/dst.hpp"
#include "bsp-dst/restore.hpp"
#include "bsp-dst/resume.hpp"
#include "bsp-dst/strip.hpp"
#include "index/source_kind.hpp"
#include "utility/file_streams.hpp"
#include "utility/memory_grant.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"

namespace {

// Why the source `name` could not be opened (`err` the reason): these come
// before the "Converting" line, so each names the file.
std::string not_opened(const std::string& name, int err, bool to_dst) {
  const std::string source = "Source file " + name;
  const char* kind = to_dst ? "a BSP file" : "a DST file";
  struct stat st {};
  if (err == ENOENT) return source + " not found.";
  if (err != EISDIR && err != ENOTSUP) return "Could not open source file " + name + ": " + system_reason(err) + ".";
  const bool known = ::stat(name.c_str(), &st) == 0;
  const char* what = known && S_ISDIR(st.st_mode)                           ? "a folder"
                     : known && S_ISFIFO(st.st_mode)                        ? "a FIFO"
                     : known && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? "a device"
                     : known && S_ISSOCK(st.st_mode)                        ? "a socket"
                                                                            : "no regular file";
  return "Source " + name + " is " + what + ", not " + kind + ".";
}

// Why `source_name` cannot be converted by its name: its extension is not
// the direction's.  An archive's levels are sources of the index only; they
// are never written back into it.
std::string misnamed(const char* source_name, bool to_dst) {
  const source_kind kind = kind_of(source_name);
  const std::string source = std::string("Source file ") + source_name;
  if (kind == source_kind::pak || kind == source_kind::zip)
    return source + " is an archive: levels inside archives are read as sources only.";
  return source + (to_dst ? " is not a BSP." : " is not a DST.");
}

// A DST renamed to .bsp is told for what it is, not as a damaged level.
bool begins_as_dst(input_file& src) {
  char magic[sizeof dst_magic] = {};
  const bool is_dst = src.read(magic, sizeof magic) && std::equal(magic, magic + sizeof magic, dst_magic);
  src.clear();
  src.seekg(0);
  return is_dst;
}

// A level, or a DST, is read once, whole, when the run's memory allows it:
// everything the conversion needs (the lumps it copies, the hash, the proof
// of the stored record) then comes from that one read.
bool read_in_memory(input_file& src, std::optional<memory_grant>& memory) {
  // Waiting for a block costs less than reading the level through the
  // buffers, three times over: the workers that hold one are at work.
  if (!memory.emplace(static_cast<std::size_t>(src.size()), true)) return false;
  src.read_whole(memory->data());
  return true;
}

// Checks the source's name, opens it (read whole into `source_memory` when
// the run's memory allows) and creates the destination beside it; returns
// the destination's name.  Empty when the destination already
// exists and `done` finds it is what the conversion would make.
std::string open_files(std::ostream& log, const char* source_name, bool to_dst, input_file& src, output_file& dst,
                       std::optional<memory_grant>& source_memory, const std::function<bool(const std::string&)>& done) {
  std::string destination = destination_name(source_name, to_dst);
  if (destination.empty()) throw failure(misnamed(source_name, to_dst));
  if (!src.open(source_name)) throw failure(not_opened(source_name, errno, to_dst));
  read_in_memory(src, source_memory);
  if (to_dst && begins_as_dst(src))
    throw failure(std::string("Source file ") + source_name + " is a DST, not a BSP: -bsp restores it.");
  if (const int err = dst.create(destination.c_str())) {
    if (err == EEXIST && done(destination)) return {};
    throw failure(not_created("File " + destination, err));
  }
  log << "Converting " << source_name << " to " << destination << ".\n";
  return destination;
}

// A DST made from a level held in memory is kept whole until it is
// published too, so that the proof of its record reads back what was
// written without a system call.  The room given beyond the level is for
// the layout record; a DST that outgrows it goes on to the file as usual.
void hold_in_memory(long long level_size, output_file& dst, std::optional<memory_grant>& destination_memory) {
  constexpr std::size_t record_room = 64 * 1024;
  const std::size_t room = static_cast<std::size_t>(level_size) + record_room;
  if (dst.hold_whole(nullptr, room)) return;  // the stream's own buffer has the room
  if (destination_memory.emplace(room)) dst.hold_whole(destination_memory->data(), room);
}

// What a destination that could not be published says, whether it was
// published at once or with others.
std::string not_published(const std::string& destination, int err) {
  return err == EEXIST ? not_created("File " + destination, EEXIST) : lost_destination(err);
}

// The destination gets its name only now, complete and on disk; its folder
// is flushed with those of other conversions, before the run reports any
// success (utility/folder_flushes.hpp).
void publish(output_file& dst, const std::string& destination) {
  if (!dst.publish(true)) throw failure(not_published(destination, dst.failed_with()));
}

void mark_written(conversion_result& r, const std::string& destination) {
  r.written = true;
  file_key made;
  if (key_of_file(destination.c_str(), made)) r.destination_bytes = made.size;
}

}  // namespace

std::string destination_name(const char* source_name, bool to_dst) {
  return to_dst ? with_extension(source_name, ".bsp", ".dst") : with_extension(source_name, ".dst", ".bsp");
}

conversion_result check_file(std::ostream& log, const char* source_name, const miptex_index& index) {
  conversion_result r;
  std::optional<memory_grant> source_memory;  // outlives the file
  input_file src;
  try {
    index.recheck_cached_files();
    if (destination_name(source_name, false).empty()) throw failure(misnamed(source_name, false));
    if (!src.open(source_name)) throw failure(not_opened(source_name, errno, false));
    read_in_memory(src, source_memory);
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
                               const strip_terms& terms, bool publish_later) {
  conversion_result r;
  std::optional<memory_grant> source_memory, destination_memory;  // outlive the files
  input_file src;
  output_file dst;
  try {
    index.recheck_cached_files();
    const std::string destination =
        open_files(log, source_name, to_dst, src, dst, source_memory, [&](const std::string& made) {
      return already_converted(log, source_name, made, to_dst, src, index, terms, r);
    });
    if (destination.empty()) return r;
    if (to_dst && source_memory && *source_memory) hold_in_memory(src.size(), dst, destination_memory);
    r.section = to_dst ? strip_level(log, src, dst, index, terms) : restore_level(log, src, dst, index);
    r.converted = !r.section.met_invalid;
    r.source_bytes = src.size();
    if (publish_later && dst.is_unnamed()) {
      if (!dst.hand_over(r.unnamed)) check_written(dst);
      return r;
    }
    publish(dst, destination);
    mark_written(r, destination);
  } catch (const failure& f) {
    r.converted = false;
    r.error = f.what();
  }
  dst.discard();  // unless it was published: the destination goes first, then the source
  return r;
}

void published_together(conversion_result& r, int outcome) {
  if (outcome == 0) {
    r.written = true;
    r.destination_bytes = r.unnamed.length();
    return;
  }
  r.converted = false;
  r.error = not_published(r.unnamed.name(), outcome);
}
