// What the reader of one source works with: the number of the file the
// source lies in, the source's budget of reads, the plan of the file's
// reads, and the sink the reader fills through this alone (source_sink.hpp).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "index/location.hpp"
#include "index/member_name.hpp"
#include "index/source_sink.hpp"
#include "qstructs/bounded_reader.hpp"
#include "qstructs/miptex.hpp"
#include "utility/messages.hpp"

class input_file;

// A failure that ends the whole source, not only the archive member being
// read when it happened: the source's budget of reads is spent, or its
// archives nest too deeply.
class source_failure : public failure {
 public:
  using failure::failure;
};
class read_context {
 public:
  // A source of `length` bytes in file number `file`, whose findings go to
  // `sink`.  `planned` is the file the source is read from, told of the
  // reads to come (null: no plans are made).
  read_context(source_sink& sink, int file, long long length, input_file* planned);
  // The context of a compressed archive member of the source of `outer`,
  // read from its inflated bytes as file number `file` (any, when
  // recording): it spends from the budget of `outer`, makes no plans, and
  // writes to the sink of `outer`.
  read_context(read_context& outer, int file);
  read_context(const read_context&) = delete;
  read_context& operator=(const read_context&) = delete;

  int file() const { return file_; }
  // The number of miptextures the catalogue holds; when recording, the
  // number the source met so far (which the lines below count from).
  std::size_t recorded() const { return sink_.recorded(); }
  // The lines that say what a source added, counted from `before` (an
  // earlier recorded()): "Found % new miptexture(s).", that of a palette
  // member and that of a palette.lmp.
  void say_found(std::ostream& log, std::size_t before) { sink_.say(found_line::textures, log, before); }
  void say_found_palette(std::ostream& log, std::size_t before) { sink_.say(found_line::palette, log, before); }
  void say_palette_file(std::ostream& log, std::size_t before) { sink_.say(found_line::palette_file, log, before); }
  // The source just added is no source itself (an IDX, a file of no kind).
  void no_source() { sink_.no_source(); }

  // Reads the miptexture (or palette) at the view's position and records it
  // at `at` when valid.  Pixels are read only when a visitor takes them.
  bool take(bounded_reader& in, long long at, bool palette, miptex_id& id);
  // Records `m` at `offset` of the file unless its identity is already
  // there; a new one goes to the visitor.  True when it was new.
  bool take(miptex m, const miptex_id& id, int32 offset);

  // Every slot, lump and member read costs one unit of the source's budget
  // (a fixed allowance and a unit for every 4 bytes of the file).  Genuine
  // files come nowhere near it; a crafted archive whose entries all point at
  // the same data (or nest it) would otherwise read it without end.
  void spend(long long units);
  // Spends `units` when the budget holds them; false, spending nothing,
  // when it does not.  Inflating an archive member costs a unit for every
  // `inflated_bytes_a_unit` bytes it declares.
  static constexpr long long inflated_bytes_a_unit = 1024;
  bool afford(long long units);
  // The budget of a source of `length` bytes, and what this context's
  // source has spent of it.
  static long long budget_of(long long length);
  long long spent() const { return budget_of_source_ - *budget_; }
  // Adds a compressed member, by its member name (member_name.hpp), to the
  // catalogue's file list: true when it was new; `n` receives its number
  // either way.  When recording, the member begins there (the catalogue
  // decides in its turn whether it is new) and end_file() ends it.
  bool add_file(const member_path& member, int& n) { return sink_.add_file(member, n); }
  void end_file() { sink_.end_file(); }

  // A member of an archive of this source is damaged: its "File error: "
  // line names it and says why, the archive goes on with its next member,
  // and the source is a failure once read (damaged_members()).
  void member_failed(std::ostream& log, const std::string& member, const std::string& why);
  bool damaged_members() const { return *damaged_; }

  // Tells the file where the miptexture headers of a directory lie, so that
  // it reads them, and little else, in few reads.  Only so many are planned
  // (8 MiB of places), whatever a directory claims; the rest are read
  // without a plan.
  static constexpr std::size_t planned_headers_at_most = std::size_t{1} << 20;
  void plan_headers(std::vector<long long> starts);

 private:
  source_sink& sink_;
  int file_;
  long long own_budget_;
  long long* budget_;  // the source's: this context's own, or its outer one's
  long long budget_of_source_;
  bool own_damaged_ = false;
  bool* damaged_;  // the source's, as budget_
  bool in_member_ = false;  // a compressed member's context
  input_file* planned_;
};
