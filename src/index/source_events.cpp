/*
 * Records what reading one source finds as a list of events beside the log text, so that it can be
 * read apart from the catalogue. An event notes how much text came before it, and refers to
 * members and pixels by their index in side lists. Parts of one file are recorded separately and
 * joined by append(), in the order of their runs, which shifts those positions and indices. A
 * held_ids table built from a catalogue lets mark_held() flag the takes whose identity is already
 * there.
 */
#include "index/source_events.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "index/miptex_index.hpp"
#include "index/read_context.hpp"
#include "index/readers.hpp"
#include "index/source_folder.hpp"
#include "index/source_kind.hpp"
#include "utility/file_streams.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"
#include "utility/workers.hpp"

held_ids::held_ids(const std::map<miptex_id, location>& catalogue) {
  // A power of two lets `mask_` stand in for a modulo, and at least half the slots stay empty, so
  // every probe ends. 100 identities get 256 slots.
  std::size_t size = 16;
  while (size < 2 * catalogue.size()) size *= 2;
  slots_.assign(size, 0);
  mask_ = size - 1;
  ids_.reserve(catalogue.size());
  for (const auto& entry : catalogue) {
    std::size_t at = hash(entry.first) & mask_;
    while (slots_[at] != 0) at = (at + 1) & mask_;
    ids_.push_back(entry.first);
    // The slot keeps the index in `ids_` plus one, as 0 means empty.
    slots_[at] = static_cast<std::uint32_t>(ids_.size());
  }
}

std::size_t held_ids::hash(const miptex_id& id) {
  // The bytes of the name up to its end, as the identity's order and
  // equality see it, then the size.
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : id.name_view()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  h = (h ^ static_cast<std::uint32_t>(id.width)) * 1099511628211ULL;
  h = (h ^ static_cast<std::uint32_t>(id.height)) * 1099511628211ULL;
  // The mask keeps only low bits, so the high ones are folded into them.
  return static_cast<std::size_t>(h ^ (h >> 29));
}

bool held_ids::holds(const miptex_id& id) const {
  // Inserting took the first empty slot on this same path, so meeting one proves the identity
  // absent.
  for (std::size_t at = hash(id) & mask_; slots_[at] != 0; at = (at + 1) & mask_)
    if (ids_[slots_[at] - 1] == id) return true;
  return false;
}

void source_events::mark_held(const held_ids& held) {
  for (event& e : events_)
    if (e.what == kind::take && held.holds(e.id)) e.held = true;
}

source_events::source_events() = default;
source_events::~source_events() = default;
source_events::source_events(source_events&&) noexcept = default;
source_events& source_events::operator=(source_events&&) noexcept = default;

void source_events::add(kind what, const miptex_id& id, int32 offset, bool palette, std::size_t mark) {
  events_.push_back({what, static_cast<std::size_t>(log_.tellp()), id, offset, palette, false, mark});
  if (what == kind::take || what == kind::take_palette) ++takes_;
}

void source_events::begin_member(const member_path& member) {
  open_members_.push_back(events_.size());
  // The mark stays `none` until end_member() sets it; a failure inside the member leaves it so.
  events_.push_back(
      {kind::member_begin, static_cast<std::size_t>(log_.tellp()), {}, 0, false, false, none, members_.size()});
  members_.push_back(member);
}

void source_events::end_member() {
  // This is the index the end event is about to get: a member begun at event 3 with two events
  // inside is marked 6. Members nest, so the last one opened closes first.
  events_[open_members_.back()].mark = events_.size();
  open_members_.pop_back();
  add(kind::member_end);
}

void source_events::take_with_pixels(std::optional<miptex> m, const miptex_id& id, int32 offset, bool palette) {
  events_.push_back({kind::take, static_cast<std::size_t>(log_.tellp()), id, offset, palette, false, 0, pixels_.size()});
  pixels_.push_back(std::move(m));
  ++takes_;
}

void source_events::append(source_events&& part) {
  if (serial_only || error) return;
  // A part that could not be opened or read as the first was: the file
  // changed under the run.  Reading it in its turn says what it is now.
  if (part.serial_only || !part.opened || spent + part.spent > budget) {
    *this = source_events();
    // Set after the reset, which drops everything gathered so far; later parts are then ignored.
    serial_only = true;
    return;
  }
  // The bases must be taken before anything of the part is added. With 120 bytes of text and 5
  // takes here, a part's event at text 30 with mark 2 moves to 150 and 7.
  const auto text_base = static_cast<std::size_t>(log_.tellp());
  const std::size_t take_base = takes_, event_base = events_.size();
  const std::size_t member_base = members_.size(), pixels_base = pixels_.size();
  log_ << part.log_.str();
  for (event e : part.events_) {
    e.text_at += text_base;
    const bool member = e.what == kind::member_begin;
    // A member's mark is an event index, while the marks shifted below count takes.
    if (member && e.mark != none) e.mark += event_base;
    if (!member && e.what != kind::member_end) e.mark += take_base;
    if (e.item != none) e.item += member ? member_base : pixels_base;
    events_.push_back(e);
  }
  std::move(part.members_.begin(), part.members_.end(), std::back_inserter(members_));
  std::move(part.pixels_.begin(), part.pixels_.end(), std::back_inserter(pixels_));
  takes_ += part.takes_;
  spent += part.spent;
  budget_refused = budget_refused || part.budget_refused;
  identified = identified && part.identified;
  damaged_members = damaged_members || part.damaged_members;
  // An error taken over here makes the parts after this one add nothing.
  error = std::move(part.error);
}

source_events miptex_index::record_file(const char* name, bool keep_pixels, const member_run* run, bool last,
                                         recording_tools* tools) {
  source_events events;
  events.keep_pixels = keep_pixels;
  miptex_index recorder;
  std::optional<recording_tools> own;
  recording_tools& use = tools != nullptr ? *tools : own.emplace();
  try {
    if (file_key key; key_of_file(name, key)) events.key = key;
    input_file& in = use.file;
    if (!in.open(name)) throw failure(could_not_open(name));
    events.opened = true;
    events.full_name = use.names.of(name);
    // The kind follows the file part of the name, which the full name keeps
    // as given.
    events.identified = recorder.read_contents(in, name, name, 0, events.log(), &events, run, last);
  } catch (const failure& f) {
    // Events and text recorded before the failure are kept beside its message.
    events.error = f.what();
  }
  return events;
}
