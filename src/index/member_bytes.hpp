// The bytes of a compressed archive member, inflated: in memory up to a
// bound, a larger member (or any member once a spill file is given) in an
// unnamed temporary file.  They are read as a stream whose positions count
// from the member's first byte, as a file's do.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

// An unnamed temporary file (O_TMPFILE in $TMPDIR or /tmp) that members are
// appended to; it vanishes with its last user.
class spill_file {
 public:
  // Throws a failure naming the system's reason when none can be made.
  spill_file();
  ~spill_file();
  spill_file(const spill_file&) = delete;
  spill_file& operator=(const spill_file&) = delete;
  int descriptor() const { return fd_; }
  long long end() const { return end_; }
  bool append(const char* data, std::size_t n);

 private:
  int fd_ = -1;
  long long end_ = 0;
};

class member_inbuf : public std::streambuf {
 public:
  member_inbuf() = default;
  void over_memory(const char* data, long long size);
  void over_file(int fd, long long start, long long size);

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override;

 private:
  bool in_memory_ = true;
  int fd_ = -1;
  long long start_ = 0, size_ = 0;
  long long window_ = 0;  // member position of the buffer's first byte (file case)
  std::vector<char> buffer_;
};

class member_bytes {
 public:
  // Members up to this size are held in memory.
  static constexpr long long memory_bound = 16LL * 1024 * 1024;

  // Room for `size` bytes: in memory when it is within the bound and no
  // spill file is given, else at the end of `spill` (a new one when null).
  explicit member_bytes(long long size, std::shared_ptr<spill_file> spill = nullptr);
  member_bytes(const member_bytes&) = delete;
  member_bytes& operator=(const member_bytes&) = delete;

  long long declared() const { return declared_; }
  long long size() const { return size_; }
  bool in_memory() const { return spill_ == nullptr; }
  // False when the bytes would pass the declared size or cannot be written.
  bool append(const char* data, std::size_t n);
  // The bytes appended, as a stream from position 0; call once all are in.
  std::istream& stream();

 private:
  long long declared_;
  long long size_ = 0;
  std::vector<char> memory_;
  std::shared_ptr<spill_file> spill_;
  long long spill_start_ = 0;
  member_inbuf buf_;
  std::istream in_{nullptr};
};
