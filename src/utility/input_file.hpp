// The input side of the binary file streams over POSIX descriptors.
//
// input_file: a std::istream whose seeks are free (nothing happens until the
// next read, and what the buffer holds stays usable: a seek away and back,
// as finding a stream's length does, costs no read) and whose large reads go
// straight into the caller's memory.  The readers seek to every record they
// read, so this is what keeps them fast.  Every read error is kept with its
// errno.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <vector>

#include "utility/names.hpp"

struct stat;

class fd_outbuf;

class fd_inbuf : public std::streambuf {
 public:
  explicit fd_inbuf(std::size_t buffer_size);
  ~fd_inbuf() override;
  fd_inbuf(const fd_inbuf&) = delete;
  fd_inbuf& operator=(const fd_inbuf&) = delete;

  // A regular file, read-only, never created.  False with errno set when it
  // cannot be opened: EISDIR for a folder, ENOTSUP for anything else that is
  // no regular file (a FIFO, a device).
  bool open(const char* name);
  void close();
  long long size() const { return size_; }
  int error() const { return error_; }  // errno of the first failed read since open, 0 if none
  // True while `name` still leads to the file opened, unchanged since then
  // (same device, inode, size and modification time).
  bool still_named(const char* name) const;
  std::optional<file_key> key() const;
  // Reading headers only: a read after a seek takes about a kilobyte, not
  // tens of them.  Until the file is closed.
  void read_small(bool on);
  // Records of `extent` bytes are about to be read at `starts` (in any
  // order): a read that reaches one of them takes the planned records that
  // lie close after it as well, and little else.  Replaces the plan before;
  // what is read stays the same, only how.
  void plan_records(std::vector<long long> starts, std::size_t extent);
  // Reads the whole file in one read into `block` (room for size() bytes,
  // the caller's until the file is closed); every read after it is served
  // from there, until the file is closed.  The position stays.
  void read_whole(char* block);

  // A read that follows a seek elsewhere gets half a buffer; a reader moving
  // on from where it stopped gets whole buffers.  The readers mostly skip
  // forward over records lying close together (the miptextures of a lump, the
  // lumps of a WAD2), so half a buffer catches the next few headers, and a
  // system call costs more than copying some kilobytes from the page cache:
  // 4 KiB reads made -list of a level collection 1.2 times slower than this.
  static constexpr std::size_t after_seek_read = 32 * 1024;

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;
  std::streamsize showmanyc() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override;

 private:
  long long position() const { return pending_ >= 0 ? pending_ : window_start_ + (gptr() - eback()); }
  void empty_at(long long pos);
  long long read_at(char* into, std::size_t count, long long pos);
  std::size_t read_size_at(long long pos) const;  // of a read after a seek to `pos`

  int fd_ = -1;
  int error_ = 0;
  long long size_ = 0;
  struct identity {
    unsigned long long device = 0, inode = 0;
    long long modified_s = 0, modified_ns = 0;
  } opened_;
  static identity identity_of(const struct stat& st);
  long long window_start_ = 0;   // file offset of the buffer's first byte
  long long held_ = 0;           // bytes of the file the buffer holds from there
  long long pending_ = -1;       // a position sought outside them, or -1
  long long sequential_end_ = -1;  // where the last read stopped
  std::unique_ptr<char[]> buffer_;
  char* data_;  // buffer_, or the block the whole file was read into
  std::size_t capacity_;
  bool small_reads_ = false;
  bool whole_ = false;            // the buffer holds the whole file
  std::size_t usual_capacity_;    // the buffer's size when it does not
  std::vector<long long> planned_;  // sorted
  long long planned_extent_ = 0;

  friend class fd_outbuf;  // copies ranges straight from the descriptor
};

class input_file : public std::istream {
 public:
  explicit input_file(std::size_t buffer_size = 64 * 1024);
  bool open(const char* name);  // clears the state; false, errno set as fd_inbuf::open says, when it cannot be opened
  long long size() const { return buf_.size(); }
  int error() const { return buf_.error(); }  // errno of the first failed read, 0 if none
  bool still_named(const char* name) const { return buf_.still_named(name); }
  // Which file is open (as key_of_file tells it of a name); nothing when
  // none is.
  std::optional<file_key> key() const { return buf_.key(); }
  void read_small(bool on) { buf_.read_small(on); }
  void plan_records(std::vector<long long> starts, std::size_t extent) {
    buf_.plan_records(std::move(starts), extent);
  }
  void read_whole(char* block) { buf_.read_whole(block); }

 private:
  fd_inbuf buf_;
  friend class output_file;
};

// Length of what the stream holds, or -1 when it cannot tell.  The stream's
// state and position are unchanged.
long long stream_length(std::istream& in);
