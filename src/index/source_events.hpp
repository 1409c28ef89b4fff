// Sources read on several workers, taken into the catalogue in command-line
// order.
//
// A worker reads a source with no catalogue at hand: it cannot know which
// of its miptextures earlier sources already hold, nor the source's file
// number, nor whether it was visited.  So it keeps what it met, in order:
// the log text, and between its pieces the events whose outcome the
// catalogue decides (a miptexture taken, a "Found % new miptexture(s)."
// line, an IDX to merge...).  The catalogue then takes the events of each
// source in command-line order on one thread, which gives the catalogue, the
// file numbers, the log and whatever a visitor receives exactly as reading
// the sources one after another does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "index/location.hpp"
#include "index/member_name.hpp"
#include "qstructs/miptex.hpp"
#include "utility/input_file.hpp"
#include "utility/names.hpp"

class miptex_index;
struct idx_contents;
struct intake_tally;

// The identities the catalogue held at one moment, in its order.  While
// sources are taken in the catalogue only grows, so an identity found here
// is one it holds still: a worker marks such takes (source_events::mark_held)
// and the catalogue's thread, which takes every record in its turn, is
// spared their lookups.  Made on that thread, then only read.
class held_ids {
 public:
  explicit held_ids(const std::map<miptex_id, location>& catalogue);
  bool holds(const miptex_id& id) const;

 private:
  // Workers ask for every take they read: a table open to probing, half
  // empty at most, costs them a hash and a comparison or two, where a
  // search of the order costs a dozen comparisons.
  static std::size_t hash(const miptex_id& id);
  std::vector<miptex_id> ids_;
  std::vector<std::uint32_t> slots_;  // 0 for none, else 1 + the place in ids_
  std::size_t mask_ = 0;
};

// What a worker keeps from one file it records to the next: the folder
// named last, and the open file with its buffer, which a batch of many small
// files then takes from its allocator once.
struct recording_tools {
  full_names names;
  input_file file;
};

class source_events {
 public:
  enum class kind {
    take,            // a valid miptexture (or palette) at `offset`
    take_palette,    // the palette of a palette.lmp, its bytes kept
    found_textures,  // "Found % new miptexture(s)." since the take numbered `mark`
    found_palette,   // "Found 1 new palette." or "Found 0 new palettes." since `mark`
    palette_file,    // "Added palette." or "Palette already in index." since `mark`
    no_source,       // the file is no source itself (an IDX, an unknown kind)
    merge_idx,       // the IDX read, to merge
    // A compressed member, a file of its own (members_[item]): from here to
    // its end (the event numbered `mark`) the log and events are its, unless
    // the catalogue already holds it ("... already visited.").  A member
    // whose reading failed has no end: the failure ends the source.
    member_begin,
    member_end,
    member_damaged,  // a member's "File error: " line (read_context::member_failed)
  };
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  struct event {
    kind what;
    std::size_t text_at;  // the log text before it
    miptex_id id{};
    int32 offset = 0;
    bool palette = false;
    bool held = false;  // a take the catalogue held before it was read (mark_held)
    std::size_t mark = 0;
    std::size_t item = none;  // a member's path, or a take's pixels (kept_pixels)
  };

  // The log of the source; events take its length as their place.
  std::ostream& log() { return log_; }
  void add(kind what, const miptex_id& id = {}, int32 offset = 0, bool palette = false, std::size_t mark = 0);
  std::size_t takes() const { return takes_; }
  // A compressed member begins or ends (see member_begin).
  void begin_member(const member_path& member);
  void end_member();
  // A take in a compressed member, with its pixels when the catalogue
  // visits: the member's bytes are the worker's alone.
  // Nothing in `m` when the pixels could not be read.
  void take_with_pixels(std::optional<miptex> m, const miptex_id& id, int32 offset, bool palette);
  const member_path& member(const event& e) const { return members_[e.item]; }
  std::optional<miptex>& pixels(const event& e) { return pixels_[e.item]; }

  std::optional<miptex> palette_bytes;  // for take_palette
  std::unique_ptr<idx_contents> idx;    // for merge_idx
  std::optional<std::string> error;     // the failure that ended the source
  bool opened = false;                  // the file could be opened
  // Found by the worker, for the catalogue's thread: the full name of the
  // source as the file list makes it, and the file it leads to.
  std::string full_name;
  std::optional<file_key> key;
  bool identified = false;              // what read_file would return
  bool damaged_members = false;         // see read_context::member_failed
  // The record cannot tell what reading the source in its turn gives (a
  // part of a PAK whose parts together spent more than the budget): it is
  // read again in its turn, on the catalogue's thread.
  bool serial_only = false;
  // The source's budget of reads and what it spent (read_context), and
  // whether the budget refused anything: then a member the catalogue
  // already holds, whose reading the record spent and reading in its turn
  // would not have, may have changed what the budget decided.
  long long budget = 0;
  long long spent = 0;
  bool budget_refused = false;
  // The catalogue visits what it takes: takes in compressed members keep
  // their pixels.
  bool keep_pixels = false;

  // Appends the record of the next part of a PAK read in parts, so that
  // this holds what reading both parts in one go would: the parts' log
  // texts one after the other, their events, their spending added up.  The
  // whole is read in its turn instead (serial_only) when a part could not
  // tell alone, or when the parts together spent more than the budget
  // (reading in one go would have stopped earlier).  Nothing is appended
  // after a part that failed: reading ends there.
  void append(source_events&& part);

  // Marks the takes of identities `held` holds: the catalogue holds them
  // still when this is taken in, and need not look them up.
  void mark_held(const held_ids& held);

  const std::vector<event>& events() const { return events_; }
  // The log, while nothing more is recorded.
  std::string_view text() const { return log_.view(); }
  bool has_members() const { return !members_.empty(); }

  source_events();
  ~source_events();
  source_events(source_events&&) noexcept;
  source_events& operator=(source_events&&) noexcept;

 private:
  std::ostringstream log_;
  std::vector<event> events_;
  std::size_t takes_ = 0;
  std::vector<member_path> members_;
  std::vector<std::optional<miptex>> pixels_;
  std::vector<std::size_t> open_members_;  // the events of the members begun and not ended
};

// Reads every source of `names` (files or folders, see source_folder.hpp)
// into `index` as read_source would, one after another, the files on up to
// `workers` workers, the log on `log`; a source that fails is a
// "File error: " line in its turn.  False when anything failed.  With
// `tally`, what was found is added to it (source_folder.hpp); with
// `identified`, as read_source gives it for all of them together.
bool read_sources_in_order(miptex_index& index, const std::vector<const char*>& names, std::ostream& log,
                           unsigned workers, intake_tally* tally = nullptr, bool* identified = nullptr);
