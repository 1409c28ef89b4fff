/*
 * Keeps file names in a deque, with a map of string views into that deque to find a name's number
 * and a sparse map of member places by number. Additions all end in push(), which keeps the three
 * in step; removal from the middle builds a new list and moves it in.
 */
#include "index/filelist.hpp"

#include <cassert>
#include <utility>

#include "index/member_name.hpp"
#include "utility/names.hpp"

namespace {

// A compressed member's name is made full in its file part only.
std::string full_name_of(const char* name) {
  return is_member_name(name) ? member_full_name(name) : get_full_name(name);
}

}  // namespace

// The lookup is not copied, as its views would still point into the other list's strings.
filelist::filelist(const filelist& other) : names_(other.names_), places_(other.places_) { rebuild_lookup(); }

filelist& filelist::operator=(const filelist& other) {
  if (this != &other) {
    filelist copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool filelist::has(const char* name) const { return has_full(full_name_of(name)); }

bool filelist::add(const char* name, int& n, const member_place& place) { return add_full(full_name_of(name), n, place); }

bool filelist::add_full(std::string full, int& n, const member_place& place) {
  const auto found = lookup_.find(std::string_view(full));
  if (found != lookup_.end()) {
    // The first entry stands as it is: a place given with a repeated name is dropped.
    n = found->second;
    return false;
  }
  n = count();
  push(std::move(full), place);
  return true;
}

void filelist::push(std::string full, const member_place& place) {
  const int n = count();
  names_.push_back(std::move(full));
  // The key must view the string in the deque, not the argument, which is gone after the call.
  lookup_.emplace(names_.back(), n);
  if (!(place == member_place{})) places_.emplace(n, place);
}

const member_place& filelist::place(int i) const {
  assert(i >= 0 && i < count() && "file number within the list");
  static const member_place by_name_alone;
  const auto found = places_.find(i);
  return found != places_.end() ? found->second : by_name_alone;
}

const char* filelist::operator[](int i) const {
  assert(i >= 0 && i < count() && "file number within the list");
  return names_[static_cast<std::size_t>(i)].c_str();
}

void filelist::scratch() {
  assert(!names_.empty() && "scratch() on an empty file list");
  // The lookup entry goes first, because its key views the string that pop_back destroys.
  lookup_.erase(std::string_view(names_.back()));
  places_.erase(count() - 1);
  names_.pop_back();
}

void filelist::scratch(int i) {
  assert(i >= 0 && i < count() && "scratch(i) within the list");
  std::vector<bool> keep(names_.size(), true);
  keep[static_cast<std::size_t>(i)] = false;
  retain(keep);
}

// Places follow their names to the new numbers: with flags 1, 0, 1, file 2 becomes file 1 and its
// place is stored under 1.
filelist filelist::kept(const std::vector<bool>& keep) const {
  assert(keep.size() == names_.size() && "one flag a file");
  filelist list;
  for (int k = 0; k < count(); ++k)
    if (keep[static_cast<std::size_t>(k)]) list.push(names_[static_cast<std::size_t>(k)], place(k));
  return list;
}

void filelist::rebuild_lookup() {
  lookup_.clear();
  for (int k = 0; k < count(); ++k) lookup_.emplace(names_[static_cast<std::size_t>(k)], k);
}
