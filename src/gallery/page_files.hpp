// The files the page and the catalogue name: the view's files, then each
// member of an archive that is read where it lies (a PAK's, a stored ZIP's)
// and holds a texture, by its member name as a deflated member is named, so
// that the page narrows to it as to any file.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "index/location.hpp"
#include "index/numbered_view.hpp"
#include "index/stored_members.hpp"

class page_files {
 public:
  explicit page_files(const numbered_view& view);

  // Every file, by its number from 0: the view's in its order, then the
  // members in the order of their archives and of their directories.
  const std::vector<std::string>& names() const { return names_; }
  // Where the member numbered `number` here lies: the number of its archive's
  // file here and its first byte there; false for a file of the view.
  bool member_place(int number, int& archive, long long& start) const;
  // The file a place of the view (under its numbers) lies in and the offset
  // there: its member's, counted from the member's start, when a member of
  // its archive holds it.
  location credit(const location& numbered) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<stored_member>> members_;     // by the view's file number
  std::map<std::pair<int, std::size_t>, int> numbers_;  // (file, member) -> its number here
  std::vector<std::pair<int, long long>> places_;        // of the members, from the first member's number on
};
