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
#include "qstructs/bounded_reader.hpp"
#include "qstructs/miptex.hpp"

class miptex_index;
class source_events;

class source_sink {
 public:
  virtual ~source_sink() = default;

  // The number of miptextures taken so far, which the lines below count
  // from (read_context::say_found).
  virtual std::size_t recorded() const = 0;
  virtual void say_found(std::ostream& log, std::size_t before) = 0;
  virtual void say_found_palette(std::ostream& log, std::size_t before) = 0;
  virtual void say_palette_file(std::ostream& log, std::size_t before) = 0;
  virtual void no_source() = 0;
  // The budget of reads refused something; a member's "File error: " line
  // was just written.
  virtual void budget_refused() = 0;
  virtual void member_damaged() = 0;
  // A compressed member begins (see read_context::add_file) and ends.
  virtual bool add_file(const member_path& member, int& n) = 0;
  virtual void end_file() = 0;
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
  void say_found(std::ostream& log, std::size_t before) override;
  void say_found_palette(std::ostream& log, std::size_t before) override;
  void say_palette_file(std::ostream& log, std::size_t before) override;
  void no_source() override;
  void budget_refused() override {}
  void member_damaged() override {}
  bool add_file(const member_path& member, int& n) override;
  void end_file() override {}
  bool take(bounded_reader& in, long long start, bool palette, miptex_id& id, const location& where,
            bool in_member) override;
  bool take(miptex m, const miptex_id& id, const location& where) override;

 private:
  miptex_index& index_;
};

// The recording of a source read on a worker.
class recording_sink final : public source_sink {
 public:
  explicit recording_sink(source_events& events) : events_(events) {}
  std::size_t recorded() const override;
  void say_found(std::ostream& log, std::size_t before) override;
  void say_found_palette(std::ostream& log, std::size_t before) override;
  void say_palette_file(std::ostream& log, std::size_t before) override;
  void no_source() override;
  void budget_refused() override;
  void member_damaged() override;
  bool add_file(const member_path& member, int& n) override;
  void end_file() override;
  bool take(bounded_reader& in, long long start, bool palette, miptex_id& id, const location& where,
            bool in_member) override;
  bool take(miptex m, const miptex_id& id, const location& where) override;

 private:
  // Records the take of a compressed member with its pixels, for a
  // catalogue that visits.
  void keep_pixels(bounded_reader& in, long long start, bool palette, const miptex_id& id, int32 offset);

  source_events& events_;
};
