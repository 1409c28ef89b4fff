// Outputs written whole into unnamed files and published together: one
// flush of each file system they are on for all of them, where a flush of
// each file waits for the disk once a file.
//
// An output_file handed over (output_file::hand_over) becomes an
// unnamed_output: its bytes are all written and their writeback started,
// but they are not yet known to be on stable storage and the file has no
// name, so a crash or a signal leaves nothing of it.  publish_together()
// flushes the file systems of a batch of them, checks each file's own
// writeback, and only then names each one (the folders flushed with their
// batch of names, utility/folder_flushes.hpp): whatever carries a name is
// whole, as with output_file::publish.  Dropped unnamed, it leaves nothing.
#pragma once

#include <string>
#include <vector>

class unnamed_output {
 public:
  unnamed_output() = default;
  ~unnamed_output();
  unnamed_output(unnamed_output&& other) noexcept;
  unnamed_output& operator=(unnamed_output&& other) noexcept;
  unnamed_output(const unnamed_output&) = delete;
  unnamed_output& operator=(const unnamed_output&) = delete;

  // Whether it holds a file still to publish.
  explicit operator bool() const { return fd_ >= 0; }
  // The name it gets, as output_file::create() was given it; stays after
  // it was published.
  const std::string& name() const { return given_name_; }
  long long length() const { return length_; }

 private:
  friend class fd_outbuf;
  friend std::vector<int> publish_together(const std::vector<unnamed_output*>& outputs);
  void drop();

  int fd_ = -1;
  int folder_fd_ = -1;
  std::string given_name_, final_name_;
  long long length_ = 0;
};

// Publishes every output of `outputs` (in their order; each is left empty)
// and hands back for each 0, or the errno that kept it from its name (it is
// then dropped; EEXIST: the name appeared meanwhile).  Each file system is
// flushed once, and each file's own writeback is then checked for errors;
// the names are given a batch of names at a time (utility/folder_flushes.hpp),
// by a few threads at once.
std::vector<int> publish_together(const std::vector<unnamed_output*>& outputs);

// Makes room in the process's table of descriptors for `count` open at
// once, and says whether the limit on open files allows that many.  The
// table grows by doubling as descriptors are opened, and growing it while
// other threads run waits for every processor to pass a quiescent point:
// some 15 ms on a loaded machine, every thread that opens a file stalled
// with it.  Called on one thread, before any worker starts, it costs
// nothing; a batch of unnamed outputs holds two descriptors each.
bool room_for_descriptors(int count);

// Raises the process's own limit on open files to the most the system
// allows it (the hard limit): the workers each keep the index's files open,
// and the batches hold their outputs, so a small default limit would make
// an output fail to be created, or a texture of the index fail to be read,
// for want of a descriptor.  Called first thing, on one thread.
void raise_open_file_limit();
// The process's limit on open files (its soft limit), or -1 when there is
// none or it cannot be told.
long open_file_limit();
