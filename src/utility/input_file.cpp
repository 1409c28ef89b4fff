#include "utility/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// With small reads, a read after a seek takes this much: a record header
// and what lies just after it.  Below a few kilobytes a read costs the
// system call, not the bytes.
constexpr std::size_t small_read = 1024;

// Planned records whose gap is at most this are read in one read: on the
// machines measured a read call costs what copying some 12 KB from the page
// cache costs.
constexpr long long planned_gap = 8 * 1024;

}  // namespace

fd_inbuf::fd_inbuf(std::size_t buffer_size)
    : buffer_(new char[buffer_size]), data_(buffer_.get()), capacity_(buffer_size), usual_capacity_(buffer_size) {
  setg(data_, data_, data_);
}

fd_inbuf::~fd_inbuf() { close(); }

fd_inbuf::identity fd_inbuf::identity_of(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)};
}

bool fd_inbuf::still_named(const char* name) const {
  struct stat st {};
  if (fd_ < 0 || ::stat(name, &st) != 0 || static_cast<long long>(st.st_size) != size_) return false;
  const identity now = identity_of(st);
  return now.device == opened_.device && now.inode == opened_.inode &&
         now.modified_s == opened_.modified_s && now.modified_ns == opened_.modified_ns;
}

std::optional<file_key> fd_inbuf::key() const {
  if (fd_ < 0) return std::nullopt;
  return file_key{opened_.device, opened_.inode, size_};
}

bool fd_inbuf::open(const char* name) {
  close();
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are
  // accepted, so every source has a known length that counts and sizes read
  // from it can be checked against.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;  // the reason a caller reports
    return false;
  }
  fd_ = fd;
  error_ = 0;
  size_ = static_cast<long long>(st.st_size);
  opened_ = identity_of(st);
  empty_at(0);
  sequential_end_ = 0;
  return true;
}

void fd_inbuf::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  small_reads_ = false;
  planned_.clear();
  data_ = buffer_.get();
  capacity_ = usual_capacity_;
  whole_ = false;
  empty_at(0);
}

void fd_inbuf::read_whole(char* block) {
  if (fd_ < 0 || whole_) return;
  const long long pos = position();
  const long long got = read_at(block, static_cast<std::size_t>(size_), 0);
  data_ = block;
  capacity_ = static_cast<std::size_t>(std::max(size_, 1LL));
  whole_ = true;
  // A file that came up short ends where the read stopped, as it would
  // have for reads of its parts.
  window_start_ = 0;
  held_ = got;
  sequential_end_ = got;
  setg(data_, data_, data_ + got);
  seekpos(pos_type(pos), std::ios_base::in);
}

void fd_inbuf::empty_at(long long pos) {
  window_start_ = pos;
  held_ = 0;
  pending_ = -1;
  setg(data_, data_, data_);
}

long long fd_inbuf::read_at(char* into, std::size_t count, long long pos) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd_, into + done, count - done, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && error_ == 0) error_ = errno;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

void fd_inbuf::read_small(bool on) {
  small_reads_ = on;
  // The first read, too, is one after a seek.
  if (on && sequential_end_ == 0 && held_ == 0) sequential_end_ = -1;
}

void fd_inbuf::plan_records(std::vector<long long> starts, std::size_t extent) {
  std::sort(starts.begin(), starts.end());
  planned_ = std::move(starts);
  planned_extent_ = static_cast<long long>(extent);
}

std::size_t fd_inbuf::read_size_at(long long pos) const {
  auto next = std::lower_bound(planned_.begin(), planned_.end(), pos);
  if (next == planned_.end() || *next != pos)
    return small_reads_ ? std::min(capacity_, small_read) : std::min(capacity_, after_seek_read);
  // A planned record: it and the planned records close behind it, as far as
  // the buffer holds.
  const long long limit = pos + static_cast<long long>(capacity_);
  long long end = std::min(pos + planned_extent_, limit);
  for (++next; next != planned_.end() && *next <= end + planned_gap; ++next) {
    const long long record_end = *next + planned_extent_;
    if (record_end > limit) break;
    end = std::max(end, record_end);
  }
  return static_cast<std::size_t>(end - pos);
}

fd_inbuf::int_type fd_inbuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0 || whole_) return traits_type::eof();
  const long long pos = position();
  const std::size_t want = pos == sequential_end_ ? capacity_ : read_size_at(pos);
  const long long got = read_at(data_, want, pos);
  window_start_ = pos;
  held_ = got;
  pending_ = -1;
  setg(data_, data_, data_ + got);
  sequential_end_ = pos + got;
  if (got == 0) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

std::streamsize fd_inbuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  const std::streamsize held = std::min<std::streamsize>(n, egptr() - gptr());
  if (held > 0) {
    std::memcpy(s, gptr(), static_cast<std::size_t>(held));
    gbump(static_cast<int>(held));
    done = held;
  }
  if (done == n || fd_ < 0 || whole_) return done;
  const std::streamsize rest = n - done;
  if (static_cast<std::size_t>(rest) >= (small_reads_ ? small_read : after_seek_read)) {
    const long long pos = position();
    const long long got = read_at(s + done, static_cast<std::size_t>(rest), pos);
    empty_at(pos + got);
    sequential_end_ = pos + got;
    return done + got;
  }
  while (done < n) {
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
    const std::streamsize take = std::min<std::streamsize>(n - done, egptr() - gptr());
    std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
    gbump(static_cast<int>(take));
    done += take;
  }
  return done;
}

std::streamsize fd_inbuf::showmanyc() {
  const long long left = size_ - position();
  return left > 0 ? static_cast<std::streamsize>(left) : -1;
}

fd_inbuf::pos_type fd_inbuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                     std::ios_base::openmode which) {
  long long base = 0;
  if (dir == std::ios_base::cur)
    base = position();
  else if (dir == std::ios_base::end)
    base = size_;
  return seekpos(pos_type(base + off), which);
}

fd_inbuf::pos_type fd_inbuf::seekpos(pos_type pos, std::ios_base::openmode) {
  const long long target = static_cast<long long>(pos);
  if (fd_ < 0 || target < 0) return pos_type(off_type(-1));
  char* const buffer = data_;
  if (target >= window_start_ && target <= window_start_ + held_) {
    setg(buffer, buffer + (target - window_start_), buffer + held_);
    pending_ = -1;
  } else {
    // Nothing is read until the next read; what the buffer holds stays
    // valid for a seek back into it.
    setg(buffer, buffer, buffer);
    pending_ = target;
  }
  return pos_type(target);
}

input_file::input_file(std::size_t buffer_size) : std::istream(nullptr), buf_(buffer_size) {
  rdbuf(&buf_);
}

bool input_file::open(const char* name) {
  clear();
  if (!buf_.open(name)) {
    setstate(std::ios_base::failbit);
    return false;
  }
  return true;
}

long long stream_length(std::istream& in) {
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return -1;
  const auto here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(std::streamoff(-1))) return -1;
  const auto end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  buf->pubseekpos(here, std::ios_base::in);
  return end == std::streampos(std::streamoff(-1)) ? -1 : static_cast<long long>(end);
}
