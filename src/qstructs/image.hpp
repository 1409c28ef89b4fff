// Byte images of records: every integer in every file is a signed 32-bit
// two's-complement value, little-endian.  Records are encoded and decoded
// field by field, so the images are the same on any host.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

using int32 = std::int32_t;

inline int32 get_le32(const unsigned char* p) {
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 |
                          static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<int32>(v);
}

inline void put_le32(unsigned char* p, int32 value) {
  const auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Reads exactly `n` bytes; on a short read the rest of `into` is zero and the
// stream is failed.
inline std::istream& read_bytes(std::istream& in, unsigned char* into, std::size_t n) {
  in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(n));
  if (in.fail()) {
    const auto got = static_cast<std::size_t>(in.gcount());
    std::memset(into + (got < n ? got : n), 0, got < n ? n - got : 0);
  }
  return in;
}

inline std::ostream& write_bytes(std::ostream& out, const unsigned char* from, std::size_t n) {
  return out.write(reinterpret_cast<const char*>(from), static_cast<std::streamsize>(n));
}

std::istream& read_image(int32& value, std::istream& in);
std::ostream& write_image(const int32& value, std::ostream& out);

// Clears every byte after the first NUL of a fixed-width name field, so that
// two fields holding the same text are equal byte for byte.
void zero_fill(char* buffer, int length);

// A position in a file as the program records it: a signed 32-bit value.
// Throws a failure with `message` when the position does not fit.
int32 to_offset32(long long position, const char* message);
