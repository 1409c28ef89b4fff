#include "utility/output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "utility/ending_signals.hpp"
#include "utility/folder_flushes.hpp"

namespace {

// Closes a descriptor whose file is dropped, or already flushed to the disk:
// nothing close could report matters then, and Linux releases the
// descriptor even when close reports an error.
void close_quietly(int fd) { ::close(fd); }

// An O_TMPFILE open that fails for one of these means the kernel or the
// file system has no unnamed files.
bool no_unnamed_files(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL ||
         error_number == ENOTSUP;
}

// A hidden name beside the final one, short enough for any folder.
std::string temporary_name(const std::string& final_name, unsigned attempt) {
  static std::atomic<unsigned long long> counter{0};  // outputs are made on several threads
  std::string stem = final_name.substr(0, 200);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%llu.%u.tmp", static_cast<long>(::getpid()), ++counter, attempt);
  return "." + stem + suffix;
}

}  // namespace

fd_outbuf::fd_outbuf(std::size_t buffer_size)
    : buffer_(new char[buffer_size]), data_(buffer_.get()), capacity_(buffer_size), usual_capacity_(buffer_size) {
  setp(data_, data_ + capacity_);
}

fd_outbuf::~fd_outbuf() { discard(); }

int fd_outbuf::create(const char* name) {
  discard();
  error_ = 0;
  published_ = false;
  window_start_ = 0;
  holding_ = false;
  held_end_ = 0;
  setp(data_, data_ + capacity_);
  const output_path path = split_output_path(name);
  given_name_ = name;
  final_name_ = path.name;
  // A name that ends in "/" names a folder, which is not a file to create.
  if (final_name_.empty() || final_name_ == "." || final_name_ == "..") return EISDIR;
  if (final_name_.size() > NAME_MAX) return ENAMETOOLONG;

  folder_fd_ = ::open(path.folder_to_open(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) return errno;
  // The name must be free now, so that a run refuses an existing output
  // before doing any work; that it is still free is checked again when the
  // file is named.
  int err = name_is_free(folder_fd_, final_name_.c_str());
  if (err == 0 && unnamed_outputs_allowed()) {
    const int fd = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0664);
    fd_ = fd;
    err = fd >= 0 || no_unnamed_files(errno) ? 0 : errno;
  }
  if (err == 0 && fd_ < 0) err = make_temporary();
  if (err != 0) forget();
  return err;
}

int fd_outbuf::make_temporary() {
  // Held from before the temporary exists until it is registered.
  const signals_held held;
  if (const int err = pending_.reserve()) return err;
  for (unsigned attempt = 0;; ++attempt) {
    temporary_ = temporary_name(final_name_, attempt);
    const int fd =
        ::openat(folder_fd_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd >= 0) {
      fd_ = fd;
      pending_.watch(folder_fd_, temporary_, pending_output::kind::file);
      return 0;
    }
    if (errno != EEXIST || attempt == 100) {
      const int err = errno;
      temporary_.clear();
      pending_.release();  // before the signals are let through again
      return err;
    }
  }
}

// Closes everything without naming anything; removes the named temporary.
void fd_outbuf::forget() {
  const signals_held held;
  if (read_fd_ >= 0) close_quietly(read_fd_);
  read_fd_ = -1;
  if (fd_ >= 0) close_quietly(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  temporary_.clear();
  pending_.release();
  if (folder_fd_ >= 0) close_quietly(folder_fd_);
  folder_fd_ = -1;
  holding_ = false;
  data_ = buffer_.get();  // a block held in is the caller's again
  capacity_ = usual_capacity_;
  setp(data_, data_ + capacity_);
}

void fd_outbuf::discard() { forget(); }

int fd_outbuf::fail(int err) {
  if (error_ == 0) error_ = err;
  forget();
  return error_;
}

int fd_outbuf::write_out() {
  if (!flush_buffer()) return fail(EIO);
  // The file is complete: its writeback starts now, and the flush that
  // follows waits for what is not yet done.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return 0;
}

int fd_outbuf::publish(bool batched) {
  if (fd_ < 0) return error_ != 0 ? error_ : published_ ? 0 : EBADF;
  if (const int err = write_out()) return err;
  if (::fsync(fd_) != 0) return fail(errno);
  auto give_name = [this] {
    return temporary_.empty()
               ? name_unnamed(fd_, folder_fd_, final_name_)
               : name_staged(folder_fd_, temporary_, final_name_, pending_, pending_output::kind::file);
  };
  struct stat st {};
  const long long length = ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  const int named = batched ? name_in_batch(folder_fd_, given_name_, length, give_name) : give_name();
  if (named != 0) return fail(named);
  temporary_.clear();
  // Everything reached the disk before the name did; closing can add no
  // failure of its own that matters now.
  close_quietly(fd_);
  fd_ = -1;
  published_ = true;
  // A batched name's folder is flushed with its batch.
  const int folder_synced = batched ? 0 : flush_folder(folder_fd_);
  forget();
  if (folder_synced != 0 && error_ == 0) error_ = folder_synced;
  return error_;
}

bool fd_outbuf::write_at(const char* data, std::size_t count, long long pos) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd_, data + done, count - done, static_cast<off_t>(pos + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (error_ == 0) error_ = put < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool fd_outbuf::hold_whole(char* block, std::size_t capacity) {
  if (fd_ < 0 || holding_ || window_start_ != 0 || pptr() != pbase() || capacity > static_cast<std::size_t>(INT_MAX))
    return false;
  if (capacity > capacity_) {
    if (block == nullptr) return false;
    data_ = block;
    capacity_ = capacity;
  }  // else its own buffer holds it
  setp(data_, data_ + capacity_);
  holding_ = true;
  held_end_ = 0;
  return true;
}

// While holding: writes go on from `pos`, within what is held.
void fd_outbuf::held_position(long long pos) {
  held_end_ = held_size();
  setp(data_, data_ + capacity_);
  pbump(static_cast<int>(pos));
}

bool fd_outbuf::flush_buffer() {
  if (holding_) {
    // Everything held goes out in one write; the stream goes on from its
    // position, as usual from now on.
    const long long here = pptr() - pbase();
    const auto held = static_cast<std::size_t>(held_size());
    holding_ = false;
    setp(data_, data_ + capacity_);
    window_start_ = here;
    return error_ == 0 && fd_ >= 0 && (held == 0 || write_at(data_, held, 0));
  }
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  setp(data_, data_ + capacity_);
  if (held == 0) return error_ == 0;
  const bool ok = error_ == 0 && fd_ >= 0 && write_at(data_, held, window_start_);
  window_start_ += static_cast<long long>(held);
  return ok;
}

fd_outbuf::int_type fd_outbuf::overflow(int_type c) {
  if (!flush_buffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize fd_outbuf::xsputn(const char* s, std::streamsize n) {
  // An empty block (an empty directory) may come with a null pointer, which
  // memcpy must never be given.
  if (n <= 0 || error_ != 0 || fd_ < 0) return 0;
  const std::streamsize room = epptr() - pptr();
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  if (!flush_buffer()) return 0;
  if (static_cast<std::size_t>(n) >= capacity_) {
    if (!write_at(s, static_cast<std::size_t>(n), window_start_)) return 0;
    window_start_ += n;
    return n;
  }
  std::memcpy(pptr(), s, static_cast<std::size_t>(n));
  pbump(static_cast<int>(n));
  return n;
}

long long fd_outbuf::copy_from(fd_inbuf& in, long long count, byte_observer* observer) {
  if (count <= 0 || fd_ < 0 || in.fd_ < 0 || error_ != 0) return 0;
  const long long from = in.position();
  long long done = 0;
  // The bytes go from the source straight into this buffer, and leave it in
  // writes of the whole buffer.  Measured on ext4 (no shared extents),
  // copy_file_range of each lump took 1.5 times as long as this, and 1.3
  // times as long as a read and a write for each lump: a kernel copy call
  // costs more than the memory copy it saves at the size of most lumps, and
  // lumps are written back to back, so nearly every one begins and ends
  // inside a page.
  while (done < count) {
    if (pptr() == epptr() && !flush_buffer()) break;
    char* const into = pptr();
    const auto want = static_cast<std::size_t>(std::min<long long>(count - done, epptr() - pptr()));
    const long long at = from + done;
    long long got = 0;
    if (at >= in.window_start_ && at < in.window_start_ + in.held_) {
      // What the source's buffer already holds costs no read.
      got = std::min<long long>(static_cast<long long>(want), in.window_start_ + in.held_ - at);
      std::memcpy(into, in.data_ + (at - in.window_start_), static_cast<std::size_t>(got));
    } else if (in.whole_) {
      break;  // past the end of what the file held
    } else if (want < fd_inbuf::after_seek_read) {
      // A small lump is read the way the readers read: the source's buffer
      // takes it with what follows, often the next lumps.
      in.seekpos(pos_type(at), std::ios_base::in);
      if (traits_type::eq_int_type(in.underflow(), traits_type::eof())) break;
      got = std::min<long long>(static_cast<long long>(want), in.held_);
      std::memcpy(into, in.data_, static_cast<std::size_t>(got));
    } else {
      got = in.read_at(into, want, at);
    }
    if (got <= 0) break;
    if (observer != nullptr) observer->take(into, static_cast<std::size_t>(got));
    pbump(static_cast<int>(got));
    done += got;
  }
  in.seekpos(pos_type(from + done), std::ios_base::in);
  return done;
}

int fd_outbuf::sync() {
  if (holding_) return error_ == 0 ? 0 : -1;  // written when published
  return flush_buffer() ? 0 : -1;
}

bool fd_outbuf::read_back(long long pos, char* into, std::size_t count) {
  if (holding_) {
    if (pos < 0 || static_cast<long long>(count) > held_size() - pos) return false;
    std::memcpy(into, data_ + pos, count);
    return true;
  }
  // What the buffer holds must reach the file first; the position stays.
  const long long here = window_start_ + (pptr() - pbase());
  if (fd_ < 0 || pos < 0 || !flush_buffer()) return false;
  window_start_ = here;
  std::size_t done = 0;
  while (done < count) {
    const int from = read_fd_ >= 0 ? read_fd_ : fd_;
    const ssize_t got = ::pread(from, into + done, count - done, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EBADF && read_fd_ < 0) {
      // Outputs are opened for writing only: the same file (named or not),
      // opened again for reading through its descriptor.
      read_fd_ = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
      if (read_fd_ < 0) return false;
      continue;
    }
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool fd_outbuf::cut_at(long long length) {
  if (holding_ && length >= 0 && length <= held_size()) {
    held_end_ = 0;
    setp(data_, data_ + capacity_);
    pbump(static_cast<int>(length));
    return true;
  }
  if (fd_ < 0 || length < 0 || !flush_buffer()) return false;
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (error_ == 0) error_ = errno;
    return false;
  }
  window_start_ = length;
  return true;
}

fd_outbuf::pos_type fd_outbuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                       std::ios_base::openmode which) {
  const long long here = window_start_ + (pptr() - pbase());
  if (dir == std::ios_base::cur && off == 0) return pos_type(here);
  long long base = here;
  if (dir == std::ios_base::beg) base = 0;
  if (dir == std::ios_base::end && holding_) {
    base = held_size();
  } else if (dir == std::ios_base::end) {
    if (!flush_buffer()) return pos_type(off_type(-1));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return pos_type(off_type(-1));
    base = st.st_size;
  }
  return seekpos(pos_type(base + off), which);
}

fd_outbuf::pos_type fd_outbuf::seekpos(pos_type pos, std::ios_base::openmode) {
  const long long target = static_cast<long long>(pos);
  if (holding_ && target >= 0 && target <= held_size()) {
    held_position(target);
    return pos_type(target);
  }
  if (fd_ < 0 || target < 0 || !flush_buffer()) return pos_type(off_type(-1));
  window_start_ = target;
  return pos_type(target);
}

output_file::output_file(std::size_t buffer_size) : std::ostream(nullptr), buf_(buffer_size) {
  rdbuf(&buf_);
}

output_file::~output_file() { buf_.discard(); }

int output_file::create(const char* name) {
  clear();
  const int err = buf_.create(name);
  if (err != 0) setstate(std::ios_base::failbit);
  return err;
}

bool output_file::publish(bool batched) {
  const bool ok = buf_.publish(batched) == 0;
  if (!ok) setstate(std::ios_base::badbit);
  return ok;
}

void output_file::discard() {
  buf_.discard();
  setstate(std::ios_base::badbit);
}

long long output_file::copy_from(input_file& source, long long count, byte_observer* observer) {
  if (fail() || source.fail() || count <= 0) {
    if (count > 0) source.setstate(std::ios_base::failbit);
    return 0;
  }
  const long long done = buf_.copy_from(source.buf_, count, observer);
  if (buf_.error() != 0)
    setstate(std::ios_base::badbit);
  else if (done < count)
    source.setstate(std::ios_base::failbit | std::ios_base::eofbit);
  return done;
}

