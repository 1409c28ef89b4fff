// The one way untrusted bytes are read: a view of an input stream from a
// base to an end.  Every read stays inside the view, so a level or WAD2
// stored in a PAK is read within its member as a file is read within its
// length: a read that runs past the view's end comes up short exactly as a
// read past the end of a file does (the rest of the record zero, the stream
// failed), and a position before the base cannot be reached, as a negative
// position in a file cannot.  Counts read from the bytes are checked against
// what the view can hold before anything is allocated for them.
//
// Positions are absolute positions in the stream; offsets are relative to
// the base.  An end of -1 stands for a stream whose length is unknown: then
// only the stream itself limits the reads.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "qstructs/image.hpp"

class bounded_reader {
 public:
  // The whole stream, from its first byte to its end.
  explicit bounded_reader(std::istream& in);
  bounded_reader(std::istream& in, long long base, long long end);

  std::istream& stream() const { return *in_; }
  long long base() const { return base_; }
  long long end() const { return end_; }
  bool failed() const { return in_->fail(); }
  // The stream's position, or -1 once it has failed (as tellg gives it,
  // without the sentry: the readers ask for it at every record).
  long long position() const {
    if (in_->fail()) return -1;
    return static_cast<long long>(in_->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
  }

  // The view of `size` bytes at `offset` from this view's base, within this
  // view's end.
  bounded_reader sub(long long offset, long long size) const;

  // Positions the stream at `at` (absolute).  False, with the stream failed,
  // when it cannot get there: before the base, or refused by the stream.
  bool seek(long long at);

  // Bytes from the base to the end, or -1 when the end is unknown.
  long long extent() const { return end_ < 0 ? -1 : end_ - base_; }

  // True when the `count` bytes at `at` (absolute) lie inside the view.
  bool holds(long long at, long long count) const;
  // True when the `size` bytes at `offset` from the base lie inside the view
  // and are not all of it: a container read from there is smaller than this
  // one, so containers nested in containers end.
  bool holds_smaller(long long offset, long long size) const;

  // Reads `n` bytes at the stream's position.  A read that would cross the
  // end takes what lies before it, zeroes the rest and fails the stream.
  bool read(unsigned char* into, std::size_t n);
  bool read(int32& value);

  // Reads the bytes up to `terminator` into `text` (without it), and the
  // terminator.  False, the stream failed, when the view ends first.
  bool read_until(std::string& text, char terminator);

  // Throws `message` unless `count` entries of `size` bytes fit between the
  // stream's position and the end (the stream still good).
  void expect_room(long long count, std::size_t size, const char* message) const;

  // Reads `count` entries of `size` bytes at the stream's position in one
  // read, after expect_room.  Throws `message` when they cannot be read.
  std::vector<unsigned char> read_array(long long count, std::size_t size, const char* message);

 private:
  std::istream* in_;
  long long base_;
  long long end_;
};

// Reads the image of a record (or of an int32) at the stream's position in
// one read and decodes it, the rest of the image zero where the view ends
// inside it.  False when it came up short.
template <class T>
bool read_image(T& value, bounded_reader& in) {
  unsigned char image[image_size_of<T>()];
  in.read(image, sizeof image);
  image_decoder d(image);
  d(value);
  return !in.failed();
}
