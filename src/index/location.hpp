// Where a record lies: the number of a file in the index's file list and the
// absolute byte position in that file as it lies on disk (also for records
// inside archives, nested ones included).
#pragma once

#include <compare>

#include "qstructs/image.hpp"

struct location {
  static constexpr std::size_t image_size = 8;
  int32 file = 0;
  int32 offset = 0;

  location() = default;
  location(int32 file_number, int32 position) : file(file_number), offset(position) {}
  static constexpr void fields(auto& c, auto& l) {
    c(l.file);
    c(l.offset);
  }
  // By file, then by offset.
  auto operator<=>(const location& other) const = default;
};
static_assert(image_size_of<location>() == location::image_size);
