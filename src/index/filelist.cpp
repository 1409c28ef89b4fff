#include "index/filelist.hpp"

#include <cassert>

#include "index/member_name.hpp"
#include "utility/names.hpp"

namespace {

// A compressed member's name is made full in its file part only.
std::string full_name_of(const char* name) {
  return is_member_name(name) ? member_full_name(name) : get_full_name(name);
}

}  // namespace

bool filelist::has(const char* name) const { return has_full(full_name_of(name)); }

bool filelist::add(const char* name, int& n, const member_place& place) { return add_full(full_name_of(name), n, place); }

bool filelist::add_full(std::string full, int& n, const member_place& place) {
  const auto found = lookup_.find(full);
  if (found != lookup_.end()) {
    n = found->second;
    return false;
  }
  n = count();
  lookup_.emplace(full, n);
  names_.push_back(std::move(full));
  places_.push_back(place);
  return true;
}

const member_place& filelist::place(int i) const {
  assert(i >= 0 && i < count() && "file number within the list");
  return places_[static_cast<std::size_t>(i)];
}

const char* filelist::operator[](int i) const {
  assert(i >= 0 && i < count() && "file number within the list");
  return names_[static_cast<std::size_t>(i)].c_str();
}

void filelist::scratch() {
  assert(!names_.empty() && "scratch() on an empty file list");
  lookup_.erase(names_.back());
  names_.pop_back();
  places_.pop_back();
}

void filelist::scratch(int i) {
  assert(i >= 0 && i < count() && "scratch(i) within the list");
  names_.erase(names_.begin() + i);
  places_.erase(places_.begin() + i);
  rebuild_lookup();
}

void filelist::retain(const std::vector<bool>& keep) {
  assert(keep.size() == names_.size() && "one flag a file");
  std::size_t kept = 0;
  for (std::size_t k = 0; k < names_.size(); ++k)
    if (keep[k]) {
      if (kept != k) {
        names_[kept] = std::move(names_[k]);
        places_[kept] = std::move(places_[k]);
      }
      ++kept;
    }
  names_.resize(kept);
  places_.resize(kept);
  rebuild_lookup();
}

void filelist::rebuild_lookup() {
  lookup_.clear();
  for (int k = 0; k < count(); ++k) lookup_.emplace(names_[static_cast<std::size_t>(k)], k);
}
