/*
 * Gives a reader two ways to hand over what it finds. One sink applies each find to the catalogue
 * at once; the other appends it to a source_events record and leaves the catalogue alone, so a
 * worker can use it. When the record is replayed, a catalogue_sink says the found lines, so both
 * ways share one wording.
 */
#include "index/source_sink.hpp"

#include <optional>
#include <utility>

#include "index/miptex_index.hpp"
#include "index/source_events.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"

std::size_t catalogue_sink::recorded() const { return index_.size(); }

// `before` is the catalogue's size when the counted stretch began: 10 then and 13 now gives 3 new.
// It must not exceed the present size, as the subtraction is unsigned.
void catalogue_sink::say(found_line line, std::ostream& log, std::size_t before) {
  const bool added = index_.size() > before;
  switch (line) {
    case found_line::textures:
      log << howmany("Found % new miptexture(s).\n", static_cast<long long>(index_.size() - before));
      break;
    case found_line::palette: log << (added ? "Found 1 new palette.\n" : "Found 0 new palettes.\n"); break;
    case found_line::palette_file: log << (added ? "Added palette.\n\n" : "Palette already in index.\n\n"); break;
  }
}

void catalogue_sink::no_source() { index_.scratch_file(); }

bool catalogue_sink::add_file(const member_path& member, int& n) {
  return index_.files_.add(member.name.c_str(), n, member.place);
}

bool catalogue_sink::take(bounded_reader& in, long long start, bool palette, miptex_id& id, const location& where,
                          bool) {
  if (!index_.visits()) {
    index_.insert(id, where);
    return true;
  }
  // A duplicate is no failure, and its pixels need not be read.
  if (index_.has(id)) return true;
  in.seek(start);
  miptex m(in, palette);
  if (!m.is_valid()) return false;
  id = m;
  index_.record(std::move(m), id, where);
  return true;
}

bool catalogue_sink::take(miptex m, const miptex_id& id, const location& where) {
  return index_.record(std::move(m), id, where);
}

void recording_sink::say(found_line line, std::ostream&, std::size_t before) {
  using kind = source_events::kind;
  const kind what = line == found_line::textures  ? kind::found_textures
                    : line == found_line::palette ? kind::found_palette
                                                  : kind::palette_file;
  // `before` is a number of takes here, not a catalogue size: the replay looks the size up in
  // size_after_, whose entry 0 precedes the first take.
  events_.add(what, {}, 0, false, before);
}

bool recording_sink::take(bounded_reader& in, long long start, bool palette, miptex_id& id, const location& where,
                          bool in_member) {
  // Other takes keep only their offset, from which the replay reads the pixels again for a
  // visitor.
  if (in_member && events_.keep_pixels)
    keep_pixels(in, start, palette, id, where.offset);
  else
    events_.add(source_events::kind::take, id, where.offset, palette);
  return true;
}

void recording_sink::keep_pixels(bounded_reader& in, long long start, bool palette, const miptex_id& id, int32 offset) {
  // The reader goes on from where the probe left it, as without pixels.
  const long long probed = in.position();
  std::optional<miptex> m;
  try {
    in.seek(start);
    m.emplace(in, palette);
  } catch (const failure&) {
    m.reset();  // said when the catalogue takes it, if it is new
  }
  // A read that failed or met the end leaves error bits on the stream, which could make the seek
  // back fail.
  in.stream().clear();
  in.seek(probed);
  events_.take_with_pixels(std::move(m), id, offset, palette);
}

bool recording_sink::take(miptex m, const miptex_id& id, const location& where) {
  events_.palette_bytes = std::move(m);
  events_.add(source_events::kind::take_palette, id, where.offset, true);
  return true;
}
