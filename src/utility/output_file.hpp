// The output side of the binary file streams over POSIX descriptors.
//
// output_file: a std::ostream onto a new file that appears whole or not at
// all.  create() refuses a name that exists, then writes into an unnamed file
// in the name's folder (O_TMPFILE), or where the file system has none, into a
// temporary whose name begins with "." (created exclusively).  Permission
// bits are 0664 under the umask.  publish() flushes the file to stable storage,
// gives it its name with an operation that never replaces anything, and
// flushes the folder (see publication.hpp); a file that is dropped (any
// failure, or the object destroyed unpublished) leaves nothing behind, nor
// does an ending signal.  Every write error is kept with its errno.
// copy_from() moves a range of an input_file into it with no copy in between.
#pragma once

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "utility/input_file.hpp"
#include "utility/publication.hpp"
#include "utility/unnamed_output.hpp"

// Sees every chunk of bytes a copy passes on, in order (to hash them, say).
class byte_observer {
 public:
  virtual ~byte_observer() = default;
  virtual void take(const char* bytes, std::size_t count) = 0;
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
  // See output_file::hand_over.
  int hand_over(unnamed_output& out);
  bool is_unnamed() const { return fd_ >= 0 && temporary_.empty(); }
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
  // See output_file::hold_whole.
  bool hold_whole(char* block, std::size_t capacity);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override;

 private:
  bool flush_buffer();
  // Keeps `err` as the file's error (unless it has one) and drops the file;
  // returns the error.
  int fail(int err);
  // Writes what the buffer holds and starts the file's writeback: 0, or the
  // error, the file dropped.
  int write_out();
  long long held_size() const { return std::max<long long>(held_end_, pptr() - pbase()); }
  void held_position(long long pos);
  bool write_at(const char* data, std::size_t count, long long pos);
  void forget();
  int make_temporary();  // 0 or errno

  int fd_ = -1;
  int folder_fd_ = -1;
  pending_output pending_;  // the named temporary's registration
  std::string given_name_;  // as create() was given it
  std::string final_name_;  // in the folder
  std::string temporary_;   // the named temporary in the folder, empty when unnamed
  int read_fd_ = -1;  // the file opened for reading, when fd_ cannot read
  int error_ = 0;
  bool published_ = false;
  long long window_start_ = 0;  // file offset of pbase()
  bool holding_ = false;        // the buffer holds the whole file from its first byte
  long long held_end_ = 0;      // while holding: the end of what was written before a seek back
  std::unique_ptr<char[]> buffer_;
  char* data_;  // buffer_, or the block the file is held in
  std::size_t capacity_, usual_capacity_;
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
  // Whether the file being written has no name yet at all (O_TMPFILE),
  // rather than a temporary one.
  bool is_unnamed() const { return buf_.is_unnamed(); }
  // For an unnamed file: writes what is left of it, starts its writeback
  // and hands it over to `out`, to be published with others
  // (utility/unnamed_output.hpp); this stream is then done with it.  False,
  // with error() set and the file dropped, when a write failed.
  bool hand_over(unnamed_output& out);
  void discard();  // drops the file, leaving nothing behind; so does the destructor
  int descriptor() const { return buf_.descriptor(); }
  int error() const { return buf_.error(); }  // errno of the first failure, 0 if none
  // What a failed stream says at its boundary: error(), or EIO when the
  // stream failed without an errno of its own.
  int failed_with() const { return error() != 0 ? error() : EIO; }
  bool read_back(long long pos, char* into, std::size_t count) { return buf_.read_back(pos, into, count); }
  bool cut_at(long long length) { return buf_.cut_at(length); }
  // Before anything is written: keeps the file in `block`, `capacity`
  // bytes (the caller's until the file is published or dropped; null, or
  // unused, when the stream's own buffer has that room), where reading back, seeking and cutting cost no system call, and
  // writes it in one go when it is published (or, should it outgrow the
  // buffer, then, going on as usual).  Write errors then show when it is
  // published.  False when nothing changed.
  bool hold_whole(char* block, std::size_t capacity) { return buf_.hold_whole(block, capacity); }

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

