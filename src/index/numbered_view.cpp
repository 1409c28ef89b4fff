#include "index/numbered_view.hpp"

numbered_view::numbered_view(const miptex_index& index) : index_(index) {
  std::vector<bool> used(static_cast<std::size_t>(index.files().count()), false);
  for (const auto& entry : index.entries()) used[static_cast<std::size_t>(entry.second.file)] = true;
  renumbered_.resize(used.size());
  int32 next = 0;
  for (std::size_t k = 0; k < used.size(); ++k) {
    renumbered_[k] = next;
    if (used[k]) ++next;
  }
  // Only the files kept are copied: a run of many files that hold nothing
  // new does not need its list twice.
  files_ = next != index.files().count() ? index.files().kept(used) : index.files();
}
