// A recorded source taken into the catalogue in its turn (source_events.hpp):
// its log text between the events, and at each event what the catalogue
// decides now, exactly as reading the source now would.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "index/miptex_index.hpp"
#include "index/source_sink.hpp"
#include "index/source_events.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

class source_replay {
 public:
  using kind = source_events::kind;
  using event = source_events::event;

  source_replay(miptex_index& index, const char* name, source_events& events, std::ostream& log)
      : index_(index), name_(name), events_(events), log_(log), text_(events.text()) {}

  // For every event, whether it begins a member the catalogue already holds
  // (which the record read and reading in its turn does not); false, when
  // the record cannot tell what reading in its turn gives: such a member
  // failed (its failure would not be met), or the budget refused something
  // (it might not have).
  bool decide_held() {
    const std::vector<event>& all = events_.events();
    if (!events_.has_members()) return true;  // a loose file: nothing to decide
    held_.assign(all.size(), false);
    std::unordered_set<std::string> added;  // the members of this source so far
    bool any = false;
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (all[k].what != kind::member_begin) continue;
      const std::string full = full_name(events_.member(all[k]));
      if (index_.files_.has_full(full) || !added.insert(full).second) {
        if (all[k].mark == source_events::none) return false;
        held_[k] = any = true;
        k = all[k].mark;
      }
    }
    return !(any && events_.budget_refused);
  }

  // Takes the events in as file number `n`.
  void take_in(int n) {
    files_in_.push_back(n);
    size_after_.push_back(index_.map_.size());
    const std::vector<event>& all = events_.events();
    for (std::size_t k = 0; k < all.size(); ++k) {
      const event& e = all[k];
      print_to(e.text_at);
      if (e.what == kind::member_begin && !held_.empty() && held_[k]) {
        k = skip_member(e);
        continue;
      }
      take(e);
    }
    print_to(text_.size());
  }

  // A member of the source was damaged (not one the catalogue held).
  bool damaged() const { return damaged_; }

 private:
  // A member name made full as the file list makes it: the source's full
  // name, which its worker found, in place of the name it was read under.
  std::string full_name(const member_path& member) const {
    return events_.full_name + member.name.substr(std::strlen(name_));
  }

  void print_to(std::size_t at) {
    log_.write(text_.data() + printed_, static_cast<std::streamsize>(at - printed_));
    printed_ = at;
  }

  // A member the catalogue holds: its line instead of its text and events,
  // its takes taking nothing.  The number of its end event.
  std::size_t skip_member(const event& begin) {
    // Reading in its turn names members from the source's full name.
    log_ << full_name(events_.member(begin)) << " already visited.\n";
    const std::vector<event>& all = events_.events();
    for (std::size_t k = static_cast<std::size_t>(&begin - all.data()); k < begin.mark; ++k)
      if (all[k].what == kind::take || all[k].what == kind::take_palette) size_after_.push_back(index_.map_.size());
    printed_ = all[begin.mark].text_at;
    return begin.mark;
  }

  void take(const event& e) {
    switch (e.what) {
      case kind::take: take_texture(e); break;
      case kind::take_palette:
        index_.record(std::move(*events_.palette_bytes), e.id, location(files_in_.back(), e.offset));
        size_after_.push_back(index_.map_.size());
        break;
      case kind::found_textures: lines_.say(found_line::textures, log_, size_after_[e.mark]); break;
      case kind::found_palette: lines_.say(found_line::palette, log_, size_after_[e.mark]); break;
      case kind::palette_file: lines_.say(found_line::palette_file, log_, size_after_[e.mark]); break;
      case kind::no_source: index_.scratch_file(); break;
      case kind::merge_idx: index_.merge(*events_.idx, log_); break;
      case kind::member_begin: {
        const member_path& member = events_.member(e);
        int m = 0;
        index_.files_.add_full(full_name(member), m, member.place);
        files_in_.push_back(m);
        break;
      }
      case kind::member_end: files_in_.pop_back(); break;
      case kind::member_damaged: damaged_ = true; break;
    }
  }

  void take_texture(const event& e) {
    if (!e.held && index_.insert(e.id, location(files_in_.back(), e.offset)) && index_.visitor_ != nullptr) {
      if (e.item != source_events::none)
        visit(std::move(events_.pixels(e)), e.id);
      else
        visit(read_again(e), e.id);
    }
    size_after_.push_back(index_.map_.size());
  }

  // A new miptexture of the source on disk, read again for the visitor.
  std::optional<miptex> read_again(const event& e) {
    if (again_ == nullptr) {
      again_ = std::make_unique<input_file>();
      if (!again_->open(name_)) throw failure(could_not_open(name_));
    }
    bounded_reader whole(*again_, 0, again_->size());
    whole.stream().clear();
    if (!whole.seek(e.offset)) return std::nullopt;
    return miptex(whole, e.palette);
  }

  void visit(std::optional<miptex> m, const miptex_id& id) {
    // The file changed since its worker read it.
    if (!m || !m->is_valid() || static_cast<miptex_id>(*m) != id) throw failure("Could not read miptexture.");
    (*index_.visitor_)(std::move(*m));
  }

  miptex_index& index_;
  const char* name_;
  source_events& events_;
  std::ostream& log_;
  const std::string_view text_;
  std::size_t printed_ = 0;
  bool damaged_ = false;
  std::vector<bool> held_;  // empty when the source has no members
  std::vector<int> files_in_;           // the file of the takes: the source, or the members it is in
  std::vector<std::size_t> size_after_;  // the catalogue's size after each take
  std::unique_ptr<input_file> again_;    // the source, for a visitor's pixels
  catalogue_sink lines_{index_};  // says what the catalogue took
};

bool miptex_index::replay(const char* name, source_events& events, std::ostream& log) {
  if (events.serial_only) return read_file(name, log);
  if (!events.opened) throw failure(*events.error);
  source_replay replay(*this, name, events, log);
  if (!replay.decide_held()) return read_file(name, log);
  int n = 0;
  if (visited_before(name, n, log, events.key, &events.full_name)) return true;
  log << "Analyzing file " << files_[n] << " :\n";
  replay.take_in(n);
  if (replay.damaged() && !events.error) ++damaged_sources_;
  if (events.error) throw failure(*events.error);
  return events.identified;
}
