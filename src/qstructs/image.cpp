#include "qstructs/image.hpp"

#include <limits>

#include "utility/messages.hpp"

std::istream& read_image(int32& value, std::istream& in) {
  unsigned char b[4];
  read_bytes(in, b, 4);
  value = get_le32(b);
  return in;
}

std::ostream& write_image(const int32& value, std::ostream& out) {
  unsigned char b[4];
  put_le32(b, value);
  return write_bytes(out, b, 4);
}

int32 to_offset32(long long position, const char* message) {
  if (position < 0 || position > std::numeric_limits<int32>::max()) throw failure(message);
  return static_cast<int32>(position);
}

void zero_fill(char* buffer, int length) {
  bool after_nul = false;
  for (int i = 0; i < length; ++i) {
    if (after_nul)
      buffer[i] = '\0';
    else if (buffer[i] == '\0')
      after_nul = true;
  }
}
