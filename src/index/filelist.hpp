// The files an index has visited, each once under its full name and
// numbered by its position in the list.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/member_name.hpp"

class filelist {
 public:
  // The lookup holds views of the names, which a move keeps where they are
  // and a copy makes again.
  filelist() = default;
  filelist(const filelist& other);
  filelist& operator=(const filelist& other);
  filelist(filelist&&) noexcept = default;
  filelist& operator=(filelist&&) noexcept = default;

  // Records `name` under its full name unless the same file is already
  // there.  True when an entry was added; `n` receives the file's number
  // either way.
  // A compressed member comes with its place when it is known (read from
  // its archive, or from an IDX that gives it).
  bool add(const char* name, int& n, const member_place& place = {});
  // True when the file `name` stands for is in the list.
  bool has(const char* name) const;
  // add() and has() of a name already made full as they make it.
  bool add_full(std::string full, int& n, const member_place& place = {});
  bool has_full(const std::string& full) const { return lookup_.count(std::string_view(full)) != 0; }
  int count() const { return static_cast<int>(names_.size()); }
  const char* operator[](int i) const;
  // Where member file i lies; no numbers when it is no member or its place
  // is not known (then its name finds it).
  const member_place& place(int i) const;
  // Removes the last entry (one just added that turned out to hold nothing).
  void scratch();
  // Removes entry i; the later entries move down one number.
  void scratch(int i);
  // Keeps the entries whose flag is set, in order, and numbers them densely:
  // the same as scratch(i) on every other entry, in one pass.
  void retain(const std::vector<bool>& keep) { *this = kept(keep); }
  // A list of the entries whose flag is set, as retain leaves this one.
  filelist kept(const std::vector<bool>& keep) const;
  void drop() { *this = filelist(); }
  void becopy(const filelist& other) { *this = other; }

 private:
  void rebuild_lookup();
  void push(std::string full, const member_place& place);

  // A run may list thousands of files: each name is kept once, where no
  // growth of the list moves it, and only members have a place.
  std::deque<std::string> names_;
  std::map<int, member_place> places_;  // of the members whose place is known
  std::unordered_map<std::string_view, int> lookup_;  // full name -> number
};
