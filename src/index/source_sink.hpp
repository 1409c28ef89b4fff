// Where the readers of a source put what they find.  Reading a source
// directly fills the catalogue; a worker of the parallel intake, which has
// no catalogue at hand, records what the catalogue would be told instead
// (source_events.hpp).  The sink is chosen once, where the source's context
// is made, and the readers never ask which one they write to.
#pragma once

#include <cstddef>
#include <ostream>

#include "index/location.hpp"
#include "index/member_name.hpp"
#include "index/source_events.hpp"
#include "qstructs/bounded_reader.hpp"
#include "qstructs/miptex.hpp"

class miptex_index;

// The lines that say what a source added (read_context::say_found).
enum class found_line {
  textures,  // "Found % new miptexture(s)."
  palette,   // "Found 1 new palette." or "Found 0 new palettes."
  palette_file,  // "Added palette." or "Palette already in index."
};

class source_sink {
 public:
  virtual ~source_sink() = default;

  // The number of miptextures taken so far, which the lines count from.
  virtual std::size_t recorded() const = 0;
  virtual void say(found_line line, std::ostream& log, std::size_t before) = 0;
  virtual void no_source() = 0;
  // A compressed member begins (see read_context::add_file).
  virtual bool add_file(const member_path& member, int& n) = 0;
  // What only a recording keeps, for the catalogue to decide in the
  // source's turn: the budget of reads refused something; a member's
  // "File error: " line was just written; a compressed member ends.
  virtual void budget_refused() {}
  virtual void member_damaged() {}
  virtual void end_file() {}
  // A valid miptexture, probed from `start` of `in` (which stands after its
  // header), lying at `where`; `in_member` when in a compressed member.
  // False when its pixels prove it invalid after all.
  virtual bool take(bounded_reader& in, long long start, bool palette, miptex_id& id, const location& where,
                    bool in_member) = 0;
  // The palette of a palette.lmp, its bytes at hand.
  virtual bool take(miptex m, const miptex_id& id, const location& where) = 0;
};

// The catalogue itself.
class catalogue_sink final : public source_sink {
 public:
  explicit catalogue_sink(miptex_index& index) : index_(index) {}
  std::size_t recorded() const override;
  void say(found_line line, std::ostream& log, std::size_t before) override;
  void no_source() override;
  bool add_file(const member_path& member, int& n) override;
  bool take(bounded_reader& in, long long start, bool palette, miptex_id& id, const location& where,
            bool in_member) override;
  bool take(miptex m, const miptex_id& id, const location& where) override;

 private:
  miptex_index& index_;
};

// The recording of a source read on a worker: each call is an event of
// source_events, which the catalogue takes in the source's turn.
class recording_sink final : public source_sink {
 public:
  explicit recording_sink(source_events& events) : events_(events) {}
  void budget_refused() override { events_.budget_refused = true; }
  void member_damaged() override { events_.add(source_events::kind::member_damaged); }
  void end_file() override { events_.end_member(); }

  std::size_t recorded() const override { return events_.takes(); }
  void say(found_line line, std::ostream& log, std::size_t before) override;
  void no_source() override { events_.add(source_events::kind::no_source); }
  // Whether the file is new, and its number, are the catalogue's as it
  // stands when the source's turn comes.
  bool add_file(const member_path& member, int& n) override {
    events_.begin_member(member);
    n = -1;
    return true;
  }
  bool take(bounded_reader& in, long long start, bool palette, miptex_id& id, const location& where,
            bool in_member) override;
  bool take(miptex m, const miptex_id& id, const location& where) override;

 private:
  // Records the take of a compressed member with its pixels, for a
  // catalogue that visits.
  void keep_pixels(bounded_reader& in, long long start, bool palette, const miptex_id& id, int32 offset);

  source_events& events_;
};
