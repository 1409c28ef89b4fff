// Binary file streams over POSIX descriptors.
//
// input_file: a std::istream whose seeks are free (nothing happens until the
// next read, and what the buffer holds stays usable: a seek away and back,
// as finding a stream's length does, costs no read) and whose large reads go
// straight into the caller's memory.  The readers seek to every record they
// read, so this is what keeps them fast.
//
// output_file: a std::ostream onto a new file that appears whole or not at
// all.  create() refuses a name that exists, then writes into an unnamed file
// in the name's folder (O_TMPFILE), or where the file system has none, into a
// temporary whose name begins with "." (created exclusively).  Permission
// bits are 0664 under the umask.  publish() flushes the file to stable storage,
// gives it its name with an operation that never replaces anything, and
// flushes the folder; a file that is dropped (any failure, or the object
// destroyed unpublished) leaves nothing behind.  SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGPIPE and SIGXFSZ remove a named temporary before they end the
// process.  Every write error is kept with its errno.  copy_from() moves a
// range of an input_file into it with no copy in between.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

struct stat;

class fd_outbuf;

// Sees every chunk of bytes a copy passes on, in order (to hash them, say).
class byte_observer {
 public:
  virtual ~byte_observer() = default;
  virtual void take(const char* bytes, std::size_t count) = 0;
};

class fd_inbuf : public std::streambuf {
 public:
  explicit fd_inbuf(std::size_t buffer_size);
  ~fd_inbuf() override;
  fd_inbuf(const fd_inbuf&) = delete;
  fd_inbuf& operator=(const fd_inbuf&) = delete;

  bool open(const char* name);  // a regular file, read-only, never created
  void close();
  long long size() const { return size_; }
  int error() const { return error_; }  // errno of the first failed read since open, 0 if none
  // True while `name` still leads to the file opened, unchanged since then
  // (same device, inode, size and modification time).
  bool still_named(const char* name) const;
  // Reading headers only: a read after a seek takes about a kilobyte, not
  // tens of them.  Until the file is closed.
  void read_small(bool on);
  // Records of `extent` bytes are about to be read at `starts` (in any
  // order): a read that reaches one of them takes the planned records that
  // lie close after it as well, and little else.  Replaces the plan before;
  // what is read stays the same, only how.
  void plan_records(std::vector<long long> starts, std::size_t extent);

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
  std::size_t capacity_;
  bool small_reads_ = false;
  std::vector<long long> planned_;  // sorted
  long long planned_extent_ = 0;

  friend class fd_outbuf;  // copies ranges straight from the descriptor
};

class input_file : public std::istream {
 public:
  explicit input_file(std::size_t buffer_size = 64 * 1024);
  bool open(const char* name);  // clears the state; false when it cannot be opened
  long long size() const { return buf_.size(); }
  int error() const { return buf_.error(); }  // errno of the first failed read, 0 if none
  bool still_named(const char* name) const { return buf_.still_named(name); }
  void read_small(bool on) { buf_.read_small(on); }
  void plan_records(std::vector<long long> starts, std::size_t extent) {
    buf_.plan_records(std::move(starts), extent);
  }

 private:
  fd_inbuf buf_;
  friend class output_file;
};

class fd_outbuf : public std::streambuf {
 public:
  explicit fd_outbuf(std::size_t buffer_size);
  ~fd_outbuf() override;
  fd_outbuf(const fd_outbuf&) = delete;
  fd_outbuf& operator=(const fd_outbuf&) = delete;

  int create(const char* name);  // 0, or the errno of the refusal (EEXIST: the name exists)
  // 0, or the errno of the first failure; see output_file::publish.
  int publish(bool batched);
  void discard();
  int error() const { return error_; }
  // The descriptor of the file being written, -1 when none is open.  Bytes
  // written to it directly must go after everything written through the
  // stream (flush it first); the stream's position moves on by reposition.
  int descriptor() const { return fd_; }
  // See output_file::copy_from.
  long long copy_from(fd_inbuf& in, long long count, byte_observer* observer);
  // Reads `count` bytes of what was written, from `pos` on; the write
  // position stays.  False when they are not all there.
  bool read_back(long long pos, char* into, std::size_t count);
  // Drops everything from `length` on and writes from there next.
  bool cut_at(long long length);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override;

 private:
  bool flush_buffer();
  int give_name();
  bool write_at(const char* data, std::size_t count, long long pos);
  void forget();

  int fd_ = -1;
  int folder_fd_ = -1;
  int pending_slot_ = -1;   // the named temporary's entry for the signal handler
  std::string given_name_;  // as create() was given it
  std::string final_name_;  // in the folder
  std::string temporary_;   // the named temporary in the folder, empty when unnamed
  int read_fd_ = -1;  // the file opened for reading, when fd_ cannot read
  int error_ = 0;
  bool published_ = false;
  long long window_start_ = 0;  // file offset of pbase()
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
};

class output_file : public std::ostream {
 public:
  explicit output_file(std::size_t buffer_size = 256 * 1024);
  ~output_file() override;
  // 0 or errno; EEXIST when the name exists in any form (a link to nothing
  // too), which is then never touched.
  int create(const char* name);
  // Publishes the file under the name given to create(): true when it is on
  // stable storage under that name.  False, with error() set, when anything
  // was lost or the name appeared meanwhile (EEXIST); the file is then
  // dropped, except when only the folder's flush failed after naming.  There
  // is no close(): a file is either published or dropped.  With `batched`,
  // the folder is flushed with a batch of names (utility/folder_flushes.hpp),
  // and flush_named_folders() says whether it was.
  bool publish(bool batched = false);
  void discard();  // drops the file, leaving nothing behind; so does the destructor
  int descriptor() const { return buf_.descriptor(); }
  int error() const { return buf_.error(); }  // errno of the first failure, 0 if none
  bool read_back(long long pos, char* into, std::size_t count) { return buf_.read_back(pos, into, count); }
  bool cut_at(long long length) { return buf_.cut_at(length); }

  // For tests: called with the final name just before the file gets it.
  static void (*before_naming)(const char* final_name);
  // For tests: use named temporaries as on a file system without O_TMPFILE.
  static bool named_temporaries_only;
  // Copies `count` bytes of `source` from its read position to this file's
  // write position and moves both past them; returns the bytes copied.  The
  // bytes are read from the source's descriptor straight into this stream's
  // buffer; an observer, when given, sees each piece there before it is
  // written.  Fewer than `count` when the source ends first (which leaves
  // `source` failed at its end) or a write fails (which leaves this stream
  // bad, with error() set).
  long long copy_from(input_file& source, long long count, byte_observer* observer = nullptr);

 private:
  fd_outbuf buf_;
};

// Length of what the stream holds, or -1 when it cannot tell.  The stream's
// state and position are unchanged.
long long stream_length(std::istream& in);
