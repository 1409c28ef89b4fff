#include "utility/file_streams.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "utility/ending_signals.hpp"
#include "utility/folder_flushes.hpp"

namespace {

// A read that follows a seek elsewhere gets half a buffer; a reader moving
// on from where it stopped gets whole buffers.  The readers mostly skip
// forward over records lying close together (the miptextures of a lump, the
// lumps of a WAD2), so half a buffer catches the next few headers, and a
// system call costs more than copying some kilobytes from the page cache:
// 4 KiB reads made -list of a level collection 1.2 times slower than this.
constexpr std::size_t after_seek_read = 32 * 1024;

// With small reads, a read after a seek takes this much: a record header
// and what lies just after it.  Below a few kilobytes a read costs the
// system call, not the bytes.
constexpr std::size_t small_read = 1024;

// Planned records whose gap is at most this are read in one read: on the
// machines measured a read call costs what copying some 12 KB from the page
// cache costs.
constexpr long long planned_gap = 8 * 1024;

}  // namespace

// ---- input ---------------------------------------------------------------

fd_inbuf::fd_inbuf(std::size_t buffer_size)
    : buffer_(new char[buffer_size]), capacity_(buffer_size) {
  setg(buffer_.get(), buffer_.get(), buffer_.get());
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

bool fd_inbuf::open(const char* name) {
  close();
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are
  // accepted, so every source has a known length that counts and sizes read
  // from it can be checked against.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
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
  empty_at(0);
}

void fd_inbuf::empty_at(long long pos) {
  window_start_ = pos;
  held_ = 0;
  pending_ = -1;
  setg(buffer_.get(), buffer_.get(), buffer_.get());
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
  if (fd_ < 0) return traits_type::eof();
  const long long pos = position();
  const std::size_t want = pos == sequential_end_ ? capacity_ : read_size_at(pos);
  const long long got = read_at(buffer_.get(), want, pos);
  window_start_ = pos;
  held_ = got;
  pending_ = -1;
  setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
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
  if (done == n || fd_ < 0) return done;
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
  char* const buffer = buffer_.get();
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

// ---- output --------------------------------------------------------------

namespace {

// Named temporaries still open, for the signal handler to remove.  Entries
// are filled and cleared with the handled signals blocked, so the handler
// never sees one half made, nor a name that is already the final one.
struct pending_temporary {
  std::atomic<int> in_use{0};  // lock-free: the handler may read it on any thread
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};
// One for every output a worker may be writing, and a few more.
constexpr int pending_slots = 72;
pending_temporary pending[pending_slots];
// Outputs are made on several threads at once: one claims a slot at a time.
std::mutex pending_claims;

// A thread that is making a named temporary, with the ending signals held
// on it, counts itself in `creating`; the handler, on another thread, sets
// `ending` and waits for the count to fall to 0 before it removes what the
// slots name.  A creation that sees `ending` makes nothing: both are
// sequentially consistent, so either the handler waits for the creation and
// finds its slot, or the creation sees that the process is ending.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

// The named temporaries' cleanup, run by the ending-signal handler.
void remove_temporaries() {
  ending = true;
  while (creating != 0) {
  }
  for (pending_temporary& p : pending)
    if (p.in_use != 0) ::unlinkat(p.folder_fd, p.name, 0);
}

std::string temporary_name(const std::string& final_name, unsigned attempt);

// Creates a named temporary beside `final_name` in the folder and records
// it in a slot: its descriptor, or minus the errno of the failure (the
// caller holds the ending signals).
int open_named_temporary(int folder_fd, const std::string& final_name, std::string& temporary, int& slot_used) {
  struct counted {
    counted() { ++creating; }
    ~counted() { --creating; }
  } in_creation;
  if (ending) return -EINTR;  // the handler is removing them: the process ends
  const std::lock_guard claiming(pending_claims);
  int slot = 0;
  while (slot < pending_slots && pending[slot].in_use != 0) ++slot;
  if (slot == pending_slots) return -EMFILE;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temporary = temporary_name(final_name, attempt);
    fd = ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) {
      const int err = errno;
      temporary.clear();
      return -err;
    }
  }
  pending[slot].folder_fd = folder_fd;
  std::memcpy(pending[slot].name, temporary.c_str(), temporary.size() + 1);
  pending[slot].in_use = 1;
  slot_used = slot;
  return fd;
}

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
  static std::atomic<unsigned long long> counter{0};
  std::string stem = final_name.substr(0, 200);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%llu.%u.tmp", static_cast<long>(::getpid()), ++counter, attempt);
  return "." + stem + suffix;
}

}  // namespace

void (*output_file::before_naming)(const char* final_name) = nullptr;
bool output_file::named_temporaries_only = false;

fd_outbuf::fd_outbuf(std::size_t buffer_size)
    : buffer_(new char[buffer_size]), capacity_(buffer_size) {
  setp(buffer_.get(), buffer_.get() + capacity_);
}

fd_outbuf::~fd_outbuf() { discard(); }

int fd_outbuf::create(const char* name) {
  discard();
  error_ = 0;
  published_ = false;
  window_start_ = 0;
  setp(buffer_.get(), buffer_.get() + capacity_);
  const std::string whole(name);
  given_name_ = whole;
  const auto slash = whole.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  final_name_ = slash == std::string::npos ? whole : whole.substr(slash + 1);
  // A name that ends in "/" names a folder, which is not a file to create.
  if (final_name_.empty() || final_name_ == "." || final_name_ == "..") return EISDIR;
  if (final_name_.size() > NAME_MAX) return ENAMETOOLONG;

  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) return errno;
  // The name must be free now, so that a run refuses an existing output
  // before doing any work; that it is still free is checked again when the
  // file is named.  A link to nothing counts as existing: it is not ours
  // to follow.
  struct stat st {};
  if (::fstatat(folder_fd_, final_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    forget();
    return EEXIST;
  }
  if (errno != ENOENT) {
    const int err = errno;
    forget();
    return err;
  }

  if (!output_file::named_temporaries_only) {
    const int fd = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0664);
    if (fd >= 0) {
      fd_ = fd;
      return 0;
    }
    if (!no_unnamed_files(errno)) {
      const int err = errno;
      forget();
      return err;
    }
  }

  on_ending_signal(remove_temporaries);
  signals_held held;
  const int fd = open_named_temporary(folder_fd_, final_name_, temporary_, pending_slot_);
  if (fd < 0) {
    forget();
    return -fd;
  }
  fd_ = fd;
  return 0;
}

// Closes everything without naming anything; removes the named temporary.
void fd_outbuf::forget() {
  signals_held held;
  if (read_fd_ >= 0) close_quietly(read_fd_);
  read_fd_ = -1;
  if (fd_ >= 0) close_quietly(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
  temporary_.clear();
  if (pending_slot_ >= 0) pending[pending_slot_].in_use = 0;
  pending_slot_ = -1;
  if (folder_fd_ >= 0) close_quietly(folder_fd_);
  folder_fd_ = -1;
  setp(buffer_.get(), buffer_.get() + capacity_);
}

void fd_outbuf::discard() { forget(); }

// Gives the complete file its final name, never replacing anything; 0 or
// the errno.  A named temporary's registration ends with it.
int fd_outbuf::give_name() {
  signals_held held;
  int named = 0;
  if (temporary_.empty()) {
    // Naming an unnamed file: through /proc, which needs no privilege, or
    // where /proc is missing, by the descriptor itself.
    char through_proc[64];
    std::snprintf(through_proc, sizeof through_proc, "/proc/self/fd/%d", fd_);
    named = ::linkat(AT_FDCWD, through_proc, folder_fd_, final_name_.c_str(), AT_SYMLINK_FOLLOW);
    int err = named == 0 ? 0 : errno;
    if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      named = ::linkat(fd_, "", folder_fd_, final_name_.c_str(), AT_EMPTY_PATH);
      err = named == 0 ? 0 : errno;
    }
    if (err != 0) return err;
  } else {
    bool linked = false;
    named = ::renameat2(folder_fd_, temporary_.c_str(), folder_fd_, final_name_.c_str(), RENAME_NOREPLACE);
    int err = named == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      // A file system without that rename: a hard link never replaces either.
      named = ::linkat(folder_fd_, temporary_.c_str(), folder_fd_, final_name_.c_str(), 0);
      err = named == 0 ? 0 : errno;
      linked = named == 0;
    }
    if (err != 0) return err;
    if (linked) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
    pending[pending_slot_].in_use = 0;
    pending_slot_ = -1;
  }
  return 0;
}

int fd_outbuf::publish(bool batched) {
  if (fd_ < 0) return error_ != 0 ? error_ : published_ ? 0 : EBADF;
  auto fail = [this](int err) {
    if (error_ == 0) error_ = err;
    forget();
    return error_;
  };
  if (!flush_buffer()) return fail(EIO);
  // The file is complete: its writeback starts now, and the flush below
  // waits for what is not yet done.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::fsync(fd_) != 0) return fail(errno);
  struct stat st {};
  const long long length = ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  if (output_file::before_naming != nullptr) output_file::before_naming(final_name_.c_str());
  const int naming = batched ? name_in_batch(folder_fd_, given_name_, length, [this] { return give_name(); })
                            : give_name();
  if (naming != 0) return fail(naming);
  // Everything reached the disk before the name did; closing can add no
  // failure of its own that matters now.
  close_quietly(fd_);
  fd_ = -1;
  published_ = true;
  if (batched) {
    forget();
    return error_;
  }
  const int folder_synced = ::fsync(folder_fd_) == 0 ? 0 : errno;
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

bool fd_outbuf::flush_buffer() {
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.get(), buffer_.get() + capacity_);
  if (held == 0) return error_ == 0;
  const bool ok = error_ == 0 && fd_ >= 0 && write_at(buffer_.get(), held, window_start_);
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
      std::memcpy(into, in.buffer_.get() + (at - in.window_start_), static_cast<std::size_t>(got));
    } else if (want < after_seek_read) {
      // A small lump is read the way the readers read: the source's buffer
      // takes it with what follows, often the next lumps.
      in.seekpos(pos_type(at), std::ios_base::in);
      if (traits_type::eq_int_type(in.underflow(), traits_type::eof())) break;
      got = std::min<long long>(static_cast<long long>(want), in.held_);
      std::memcpy(into, in.buffer_.get(), static_cast<std::size_t>(got));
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

int fd_outbuf::sync() { return flush_buffer() ? 0 : -1; }

bool fd_outbuf::read_back(long long pos, char* into, std::size_t count) {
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
  if (dir == std::ios_base::end) {
    if (!flush_buffer()) return pos_type(off_type(-1));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return pos_type(off_type(-1));
    base = st.st_size;
  }
  return seekpos(pos_type(base + off), which);
}

fd_outbuf::pos_type fd_outbuf::seekpos(pos_type pos, std::ios_base::openmode) {
  const long long target = static_cast<long long>(pos);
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

// ---- helpers -------------------------------------------------------------

long long stream_length(std::istream& in) {
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return -1;
  const auto here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(std::streamoff(-1))) return -1;
  const auto end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  buf->pubseekpos(here, std::ios_base::in);
  return end == std::streampos(std::streamoff(-1)) ? -1 : static_cast<long long>(end);
}
