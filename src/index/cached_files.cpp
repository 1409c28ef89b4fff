#include "index/cached_files.hpp"

#include <algorithm>

#include "utility/file_streams.hpp"

cached_files::cached_files() = default;

cached_files::~cached_files() = default;

input_file* cached_files::open(const char* name) {
  auto found = std::find_if(files_.begin(), files_.end(), [&](const cached& f) { return f.name == name; });
  // The file may have been deleted or rewritten since it was opened: then
  // neither its old descriptor nor its buffered bytes may answer for it.
  if (found != files_.end() && !found->checked) {
    if (found->file->still_named(name)) {
      found->checked = true;
    } else {
      files_.erase(found);
      found = files_.end();
    }
  }
  if (found != files_.end()) {
    std::rotate(found, found + 1, files_.end());
  } else {
    auto file = std::make_unique<input_file>(16 * 1024);
    if (!file->open(name)) return nullptr;
    if (files_.size() >= most) files_.erase(files_.begin());
    files_.push_back({name, std::move(file), true});
  }
  return files_.back().file.get();
}

void cached_files::recheck() {
  for (cached& f : files_) f.checked = false;
}
