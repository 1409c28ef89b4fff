/*
 * Fills and tidies fixed-width name fields and narrows file positions to checked 32-bit offsets.
 */
#include "qstructs/image.hpp"

#include <algorithm>

#include "utility/messages.hpp"

void set_fixed_name(char* field, std::size_t width, std::string_view name) {
  const std::size_t n = std::min(width, name.size());
  std::memcpy(field, name.data(), n);
  std::memset(field + n, 0, width - n);
}

int32 to_offset32(long long position, const char* message) {
  if (!fits_offset32(position)) throw failure(message);
  return static_cast<int32>(position);
}

void zero_fill(char* buffer, int length) {
  bool after_nul = false;
  for (int i = 0; i < length; ++i) {
    // The first NUL only sets the flag: "ab\0xy" becomes "ab\0\0\0", and a field without a NUL
    // stays unchanged.
    if (after_nul)
      buffer[i] = '\0';
    else if (buffer[i] == '\0')
      after_nul = true;
  }
}
