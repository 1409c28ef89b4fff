/*
 * Stores the inflated bytes of archive members and reads them back as a stream. A member_bytes
 * settles on memory or a spill file when it is built, takes its bytes through append(), and then
 * points its member_inbuf at that store in stream(). Several members may lie one after another in
 * one spill file, each knowing its own start.
 */
#include "index/member_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utility/interrupted_calls.hpp"
#include "utility/messages.hpp"

namespace {

int open_unnamed_temporary() {
  const char* env = std::getenv("TMPDIR");
  const std::string folder = env != nullptr && env[0] != '\0' ? env : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = folder + "/.texcairn-member-XXXXXX";
  // mkostemp writes the name it chose into the string, so the unlink below removes that very file;
  // the open descriptor keeps its bytes alive.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

constexpr std::size_t file_window = 64 * 1024;

}  // namespace

spill_file::spill_file() : fd_(open_unnamed_temporary()) {
  if (fd_ < 0) throw failure("Could not make a temporary file for an archive member: " + last_system_reason() + ".");
}

spill_file::~spill_file() {
  if (fd_ >= 0) ::close(fd_);
}

bool spill_file::append(const char* data, std::size_t n) {
  while (n > 0) {
    // Writing at end_ leaves the descriptor's own position out of it. A short write advances all
    // three values and the loop writes the rest.
    const ssize_t put = retry_interrupted([&] { return ::pwrite(fd_, data, n, end_); });
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
    end_ += put;
  }
  return true;
}

void member_inbuf::over_memory(const char* data, long long size) {
  in_memory_ = true;
  size_ = size;
  char* p = const_cast<char*>(data);
  setg(p, p, p + size);
}

void member_inbuf::over_file(int fd, long long start, long long size) {
  in_memory_ = false;
  fd_ = fd;
  start_ = start;
  size_ = size;
  window_ = 0;
  buffer_.assign(file_window, '\0');
  // An empty get area makes the first read call underflow(), which fills the buffer.
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

member_inbuf::int_type member_inbuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (in_memory_) return traits_type::eof();
  // With the buffer used up this is the position after its last byte: a window at 0 holding 65536
  // bytes gives 65536. After a seek outside the window it is the position sought.
  const long long here = window_ + (gptr() - eback());
  if (here >= size_) return traits_type::eof();
  const std::size_t want = static_cast<std::size_t>(std::min<long long>(file_window, size_ - here));
  const ssize_t got = retry_interrupted([&] { return ::pread(fd_, buffer_.data(), want, start_ + here); });
  if (got <= 0) return traits_type::eof();
  window_ = here;
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

member_inbuf::pos_type member_inbuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
  const long long here = (in_memory_ ? 0 : window_) + (gptr() - eback());
  const long long base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? here : size_;
  return seekpos(pos_type(off_type(base + off)), std::ios_base::in);
}

member_inbuf::pos_type member_inbuf::seekpos(pos_type pos, std::ios_base::openmode) {
  const long long at = static_cast<long long>(pos);
  // The position just past the last byte is allowed, as in a file; reading there gives end of
  // file.
  if (at < 0 || at > size_) return pos_type(off_type(-1));
  if (in_memory_) {
    setg(eback(), eback() + at, egptr());
  } else if (at >= window_ && at <= window_ + (egptr() - eback())) {
    // A target within the buffer, its end included, only moves the read pointer, so short seeks
    // cost no system call.
    setg(eback(), eback() + (at - window_), egptr());
  } else {
    window_ = at;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }
  return pos;
}

member_bytes::member_bytes(long long size, std::shared_ptr<spill_file> spill) : declared_(size) {
  // The size declared decides the store before any byte arrives, and the choice is not changed
  // later.
  if (spill == nullptr && size <= memory_bound) {
    memory_.reserve(static_cast<std::size_t>(size));
    return;
  }
  spill_ = spill != nullptr ? std::move(spill) : std::make_shared<spill_file>();
  spill_start_ = spill_->end();
}

bool member_bytes::append(const char* data, std::size_t n) {
  // Compared with the room left, so the sum cannot overflow: with 100 declared and 90 held, 10
  // more bytes fit and 11 are refused.
  if (static_cast<long long>(n) > declared_ - size_) return false;
  if (spill_ != nullptr) {
    // Another member may have been appended since this one began.
    if (spill_->end() != spill_start_ + size_ || !spill_->append(data, n)) return false;
  } else {
    memory_.insert(memory_.end(), data, data + n);
  }
  size_ += static_cast<long long>(n);
  return true;
}

std::istream& member_bytes::stream() {
  if (spill_ != nullptr)
    buf_.over_file(spill_->descriptor(), spill_start_, size_);
  else
    buf_.over_memory(memory_.data(), size_);
  // rdbuf and clear drop any end-of-file or failure state of an earlier reading, so each call
  // starts afresh at position 0.
  in_.rdbuf(&buf_);
  in_.clear();
  return in_;
}
