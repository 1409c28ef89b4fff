/*
 * Keeps reads of a shared input stream within a range of absolute positions. Views hold a pointer
 * to the stream, so copies and sub-views share its position and its failed state, and the stream
 * must outlive them. Failures collect in the stream; expect_room and read_array turn them into
 * exceptions.
 */
#include "qstructs/bounded_reader.hpp"

#include <algorithm>
#include <cstring>

#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

bounded_reader::bounded_reader(std::istream& in) : in_(&in), base_(0), end_(stream_length(in)) {}

bounded_reader::bounded_reader(std::istream& in, long long base, long long end)
    : in_(&in), base_(base), end_(end) {}

// In a view from 100 to 200, offset 50 and size 80 give 150 to 200. A negative size, or a start
// past the end, gives an empty view.
bounded_reader bounded_reader::sub(long long offset, long long size) const {
  const long long start = base_ + offset;
  long long stop = size < 0 ? start : start + size;
  if (end_ >= 0) stop = std::min(stop, end_);
  return bounded_reader(*in_, start, std::max(stop, start));
}

// Only the base is checked: a position past the end is left for read() to cut short.
bool bounded_reader::seek(long long at) {
  if (at < base_) {
    in_->setstate(std::ios_base::failbit);
    return false;
  }
  in_->seekg(at);
  return !in_->fail();
}

bool bounded_reader::holds(long long at, long long count) const {
  // Subtracting from the end avoids the overflow that at + count could cause.
  return at >= base_ && count >= 0 && (end_ < 0 || (at <= end_ && count <= end_ - at));
}

bool bounded_reader::holds_smaller(long long offset, long long size) const {
  const long long whole = extent();
  return offset >= 0 && size >= 0 && (whole < 0 || (offset + size <= whole && !(offset == 0 && size == whole)));
}

bool bounded_reader::read(unsigned char* into, std::size_t n) {
  std::size_t take = n;
  if (end_ >= 0) {
    const long long here = position();
    const long long room = here < 0 ? 0 : std::max(0LL, end_ - here);
    // With 4 bytes left and 10 wanted, 4 are read and 6 are zeroed.
    if (static_cast<unsigned long long>(room) < n) take = static_cast<std::size_t>(room);
  }
  read_bytes(*in_, into, take);
  if (take < n) {
    std::memset(into + take, 0, n - take);
    in_->setstate(std::ios_base::failbit | std::ios_base::eofbit);
  }
  return !in_->fail();
}

bool bounded_reader::read(int32& value) { return read_image(value, *this); }

bool bounded_reader::read_until(std::string& text, char terminator) {
  std::getline(*in_, text, terminator);
  // A terminator in the view's last byte leaves the position equal to the end, which is accepted;
  // one beyond it is not.
  if (in_->eof() || (end_ >= 0 && position() > end_)) in_->setstate(std::ios_base::failbit);
  return !in_->fail();
}

void bounded_reader::expect_room(long long count, std::size_t size, const char* message) const {
  const long long here = position();
  const long long bytes = count * static_cast<long long>(size);
  if (in_->fail() || here < 0 || count < 0 || (end_ >= 0 && bytes > end_ - here)) throw failure(message);
}

std::vector<unsigned char> bounded_reader::read_array(long long count, std::size_t size, const char* message) {
  expect_room(count, size, message);
  std::vector<unsigned char> block(static_cast<std::size_t>(count) * size);
  if (!read(block.data(), block.size())) throw failure(message);
  return block;
}
