// One reader for each kind of source.  Each takes the view of its container
// (a file, or a member of a PAK), the stream positioned at the view's base,
// and records what it finds through the read context of its source.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "index/location.hpp"
#include "index/member_name.hpp"
#include "index/read_context.hpp"
#include "qstructs/bounded_reader.hpp"
#include "utility/messages.hpp"

// Reads the header of a container at the view's base.  False, after saying
// `wrong_kind`, when its magic or version is not that of the kind; throws
// `cut_short` when the view ends inside it.
template <typename Header>
bool read_container_header(Header& header, bounded_reader& in, std::ostream& log, const char* wrong_kind,
                           const char* cut_short) {
  read_image(header, in);
  if (!header.is_valid()) {
    log << wrong_kind;
    return false;
  }
  if (in.failed()) throw failure(cut_short);
  return true;
}

// Each false when the header is not of its kind (said in the log): nothing
// of the view was read.
bool read_bsp(read_context& context, bounded_reader in, std::ostream& log);
// A stripped level: its kept textures are read at their places in it; a
// removed one holds no pixels and adds nothing.
bool read_dst(read_context& context, bounded_reader in, std::ostream& log);
// The members [first, end) of a PAK's directory: a part of a large PAK,
// read on a worker of its own (source_events.hpp).  The first part says how
// many files the PAK holds and pays for its directory.
struct member_run {
  int32 first = 0;
  int32 end = 0;
};
// `container` is the archive's name for the member names of what it holds
// compressed inside ZIPs (member_name.hpp); empty when it can have none.
// With `run`, only those members are read.
bool read_pak(read_context& context, bounded_reader in, std::ostream& log, int depth = 1,
              const member_path& container = {}, const member_run* run = nullptr);
// The members of the PAK file `name` in runs of consecutive members of about
// `part_bytes` bytes each (a member is never cut); empty when it has fewer
// than two such runs or its header or directory cannot be read (it is then
// read whole, and says why).
class input_file;
std::vector<member_run> pak_member_runs(input_file& in, long long part_bytes);
// ZIP and PK3 archives (read_zip.cpp).  An archive of 65535 entries or more
// is refused.  False when the view holds no ZIP (an empty one included).
constexpr long long max_zip_entries = 65535;
bool read_zip(read_context& context, bounded_reader in, std::ostream& log, int depth, const member_path& container);
// A member of an archive, of the kind its name tells, at nesting `depth` of
// the archive that holds it; `name` as `container` above.
enum class source_kind;
void read_member(read_context& context, bounded_reader view, source_kind kind, std::ostream& log, int depth,
                 const member_path& name);
// The same, as a failure of that member alone: damage to what it holds, or a
// read past its end (said by `past_end`), is a "File error: " line that names
// it (`member`, e.g. "ZIP member maps/a.bsp"), told to the context of the
// `archive` that holds it, and the archive goes on with its stream good
// again; a failure that belongs to the whole source ends the source.
void read_member_alone(read_context& context, read_context& archive, bounded_reader view, source_kind kind,
                       std::ostream& log, int depth, const member_path& name, const std::string& member,
                       const char* past_end);
bool read_wad2(read_context& context, bounded_reader in, std::ostream& log);
// A palette.lmp named on the command line: exactly 768 bytes, recorded as
// the palette without further test.
void read_palette_file(read_context& context, bounded_reader in, std::ostream& log);
// A palette.lmp member of 768 bytes.
void read_palette_member(read_context& context, bounded_reader in, std::ostream& log);

// An entry of an IDX file: an identity and where its record lies.
struct idx_entry {
  static constexpr std::size_t image_size = miptex_id::image_size + location::image_size;
  miptex_id id{};
  location at;

  static constexpr void fields(auto& c, auto& e) {
    c(e.id);
    c(e.at);
  }
};
static_assert(image_size_of<idx_entry>() == idx_entry::image_size);

// What an IDX file holds, read and checked (see idx.cpp): the full names of
// its files and the images of its entries, each one's file number in the
// file table.
struct idx_contents {
  static constexpr std::size_t entry_size = idx_entry::image_size;
  std::vector<std::string> names;
  std::vector<unsigned char> table;
  // The places of the member files, one a name, when the IDX gives any.
  std::vector<member_place> places;
  std::size_t entry_count() const { return table.size() / entry_size; }
};

// Reads and checks a whole IDX file.  Nothing when it does not begin with
// the IDX magic (said in the log); throws on any damage.
std::optional<idx_contents> read_idx(bounded_reader& in, std::ostream& log);
