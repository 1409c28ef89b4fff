// The frame of one conversion: the names, the two files, the pipeline of
// the direction (bsp-dst/strip.hpp or bsp-dst/restore.hpp), publication.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "bsp-dst/destination.hpp"
#include "bsp-dst/dst.hpp"
#include "bsp-dst/restore.hpp"
#include "bsp-dst/strip.hpp"
#include "utility/file_streams.hpp"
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

// Checks the source's name, opens it and creates the destination beside it;
// returns the destination's name.
std::string open_files(std::ostream& log, const char* source_name, bool to_dst, input_file& src, output_file& dst) {
  std::string destination = destination_name(source_name, to_dst);
  if (destination.empty())
    throw failure(std::string("Source file ") + source_name + (to_dst ? " is not a BSP." : " is not a DST."));
  if (!src.open(source_name)) throw failure(not_opened(source_name, errno, to_dst));
  if (const int err = dst.create(destination.c_str())) throw failure(not_created("File " + destination, err));
  log << "Converting " << source_name << " to " << destination << ".\n";
  return destination;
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

conversion_result convert_file(std::ostream& log, const char* source_name, bool to_dst, const miptex_index& index,
                               const strip_terms& terms) {
  conversion_result r;
  input_file src;
  output_file dst;
  try {
    index.recheck_cached_files();
    const std::string destination = open_files(log, source_name, to_dst, src, dst);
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
