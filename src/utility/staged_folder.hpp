// A new folder that appears complete or not at all.  Its files are written
// into a hidden folder beside it (".NAME.part-PID-XXXXXX", PID the process
// of the run that makes it), which is renamed into place at the end, with
// RENAME_NOREPLACE: a name that appeared meanwhile, even an empty folder, is
// never replaced.  A folder never put in place is removed with everything
// written into it, by a failure, the object's end or an ending signal (see
// publication.hpp); only a run that could not clean up (SIGKILL, a loss of
// power) leaves its hidden folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "utility/publication.hpp"

class staged_folder {
 public:
  staged_folder() = default;
  ~staged_folder() { discard(); }
  staged_folder(const staged_folder&) = delete;
  staged_folder& operator=(const staged_folder&) = delete;

  // Makes the hidden folder for `name`.  0, EEXIST when `name` exists (in
  // any form, a link to nothing too), or the errno of the failure.
  int begin(const char* name);

  // The hidden folders for the same name that runs no longer running left
  // (their process is gone), as paths in the form `name` was given, sorted;
  // found by begin().  They are left as they are.
  const std::vector<std::string>& left_by_ended_runs() const { return left_by_ended_runs_; }

  // A new file of the folder: its descriptor for writing, or -1 with errno
  // set.  Created exclusively, permission bits 0664 under the umask.
  int create_file(const char* file_name);

  // Writes the data to disk, gives the folder the permission bits a new
  // folder gets (0777 under the umask) and renames it to the name.  0, EEXIST
  // when the name appeared meanwhile, or the errno of the failure; on
  // failure nothing is left.
  int commit();

  // Removes the hidden folder and every file in it, unless committed.
  void discard();

 private:
  int make_stage(const std::string& pattern);
  void close_all();

  output_path path_;
  std::string stage_;  // the hidden folder's name, in the same folder
  int parent_fd_ = -1;
  int dir_fd_ = -1;
  pending_output pending_;
  std::vector<std::string> left_by_ended_runs_;
};

// Writes all of `data` to `fd`; 0 or the errno of the failure.
int write_all(int fd, const void* data, std::size_t size);
