/*
 * Numbers the files the page shows: those of the view keep their numbers, and stored archive
 * members that hold an entry follow. The constructor fixes the numbering, which credit and
 * member_place then look up.
 */
#include "gallery/page_files.hpp"

#include <set>
#include <tuple>

page_files::page_files(const numbered_view& view) {
  const filelist& files = view.files();
  for (int k = 0; k < files.count(); ++k) {
    names_.emplace_back(files[k]);
    members_.push_back(stored_members(files[k]));
  }
  // A set, so a member with many textures gets one number, in order of archive and then of place
  // in its member list.
  std::set<std::pair<int, std::size_t>> used;
  for (const auto& [id, at] : view.entries()) {
    const location numbered = view.numbered(at);
    const auto& members = members_[static_cast<std::size_t>(numbered.file)];
    if (const stored_member* m = member_holding(members, numbered.offset))
      used.insert({numbered.file, static_cast<std::size_t>(m - members.data())});
  }
  for (const auto& key : used) {
    const stored_member& m = members_[static_cast<std::size_t>(key.first)][key.second];
    // Taken before the push, so it is the new name's index; places_ grows in step.
    numbers_[key] = static_cast<int>(names_.size());
    names_.push_back(m.name);
    places_.emplace_back(key.first, m.start);
  }
}

bool page_files::member_place(int number, int& archive, long long& start) const {
  const std::size_t first = members_.size();
  // With 3 files in the view, number 3 is places_[0].
  if (number < 0 || static_cast<std::size_t>(number) < first) return false;
  std::tie(archive, start) = places_.at(static_cast<std::size_t>(number) - first);
  return true;
}

location page_files::credit(const location& numbered) const {
  const auto& members = members_[static_cast<std::size_t>(numbered.file)];
  const stored_member* m = member_holding(members, numbered.offset);
  if (m == nullptr) return numbered;
  // An entry at 1300 in a member starting at 1234 gets offset 66.
  return location(numbers_.at({numbered.file, static_cast<std::size_t>(m - members.data())}),
                  static_cast<int32>(numbered.offset - m->start));
}
