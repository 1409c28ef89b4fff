// Byte images of records: every integer in every file is a signed 32-bit
// two's-complement value, little-endian.  Records are encoded and decoded
// field by field, so the images are the same on any host.
//
// Each record lists its fields once, in image order, in a static member
//
//   static constexpr void fields(auto& codec, auto& record) {
//     codec(record.a); codec(record.b); ...
//   }
//
// which every direction runs: image_decoder fills a record from its bytes,
// image_encoder writes them, and image_sizer counts them, so that the size
// of each image is checked when the program is compiled.  A field is an
// int32, a byte, a fixed-width byte field (char or unsigned char array),
// another record, or an array of those.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>

using int32 = std::int32_t;

constexpr int32 get_le32(const unsigned char* p) {
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 |
                          static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<int32>(v);
}

constexpr void put_le32(unsigned char* p, int32 value) {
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

// ---- field lists -------------------------------------------------------------

class image_sizer;

// A type that lists its fields for the codecs.
template <class Record>
concept image_record = requires(image_sizer& s, const Record& r) { Record::fields(s, r); };

// Counts the bytes of an image.
class image_sizer {
 public:
  constexpr void operator()(const int32&) { size += 4; }
  constexpr void operator()(const unsigned char&) { size += 1; }
  template <std::size_t N>
  constexpr void operator()(const char (&)[N]) { size += N; }
  template <std::size_t N>
  constexpr void operator()(const std::array<char, N>&) { size += N; }
  template <class T, std::size_t N>
  constexpr void operator()(const T (&field)[N]) {
    for (const T& f : field) (*this)(f);
  }
  template <image_record Record>
  constexpr void operator()(const Record& r) { Record::fields(*this, r); }

  std::size_t size = 0;
};

// Fills a record from its image.
class image_decoder {
 public:
  explicit image_decoder(const unsigned char* image) : at_(image) {}
  void operator()(int32& v) {
    v = get_le32(at_);
    at_ += 4;
  }
  void operator()(unsigned char& v) { v = *at_++; }
  template <std::size_t N>
  void operator()(char (&field)[N]) { take(field, N); }
  template <std::size_t N>
  void operator()(std::array<char, N>& field) { take(field.data(), N); }
  template <class T, std::size_t N>
  void operator()(T (&field)[N]) {
    for (T& f : field) (*this)(f);
  }
  template <image_record Record>
  void operator()(Record& r) { Record::fields(*this, r); }

 private:
  void take(char* into, std::size_t n) {
    std::memcpy(into, at_, n);
    at_ += n;
  }
  const unsigned char* at_;
};

// Writes a record's image.
class image_encoder {
 public:
  explicit image_encoder(unsigned char* image) : at_(image) {}
  void operator()(const int32& v) {
    put_le32(at_, v);
    at_ += 4;
  }
  void operator()(const unsigned char& v) { *at_++ = v; }
  template <std::size_t N>
  void operator()(const char (&field)[N]) { give(field, N); }
  template <std::size_t N>
  void operator()(const std::array<char, N>& field) { give(field.data(), N); }
  template <class T, std::size_t N>
  void operator()(const T (&field)[N]) {
    for (const T& f : field) (*this)(f);
  }
  template <image_record Record>
  void operator()(const Record& r) { Record::fields(*this, r); }

 private:
  void give(const char* from, std::size_t n) {
    std::memcpy(at_, from, n);
    at_ += n;
  }
  unsigned char* at_;
};

// The size of the image of a T: an int32, or a record.
template <class T>
constexpr std::size_t image_size_of() {
  const T value{};
  image_sizer s;
  s(value);
  return s.size;
}

template <class T>
T decode_image(const unsigned char* image) {
  T value{};
  image_decoder d(image);
  d(value);
  return value;
}

template <class T>
void encode_image(const T& value, unsigned char* image) {
  image_encoder e(image);
  e(value);
}

template <class T>
std::ostream& write_image(const T& value, std::ostream& out) {
  unsigned char b[image_size_of<T>()];
  encode_image(value, b);
  return write_bytes(out, b, sizeof b);
}

// ---- shared format facts -------------------------------------------------------

// Fixed-width name fields (texture, lump and member names): the name's bytes,
// NUL-padded, without a terminator when the name fills the field.  The text
// is the bytes up to the first NUL, at most `width` of them.
constexpr std::string_view fixed_name(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return {field, n};
}
template <std::size_t N>
constexpr std::string_view fixed_name(const char (&field)[N]) {
  return fixed_name(field, N);
}
template <std::size_t N>
constexpr std::string_view fixed_name(const std::array<char, N>& field) {
  return fixed_name(field.data(), N);
}
// Puts `name` (its first `width` bytes) into a field, the rest NUL.
void set_fixed_name(char* field, std::size_t width, std::string_view name);

// Clears every byte after the first NUL of a fixed-width name field, so that
// two fields holding the same text are equal byte for byte.
void zero_fill(char* buffer, int length);

// Offsets and sizes in every file are signed 32-bit values: a position
// fits when it lies in 0 ... 2^31 - 1.
constexpr bool fits_offset32(long long position) {
  return position >= 0 && position <= std::numeric_limits<int32>::max();
}
// The position as the program records it.  Throws a failure with `message`
// when it does not fit.
int32 to_offset32(long long position, const char* message);

// Blocks in levels and DSTs start at multiples of 4.
constexpr long long round_up4(long long v) { return (v + 3) / 4 * 4; }
