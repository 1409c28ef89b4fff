// A new folder that appears complete or not at all.  Its files are written
// into a hidden folder beside it (".NAME.part-XXXXXX"), which is renamed into
// place at the end, with RENAME_NOREPLACE: a name that appeared meanwhile,
// even an empty folder, is never replaced.  A folder never put in place is
// removed with everything written into it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class staged_folder {
 public:
  staged_folder() = default;
  ~staged_folder() { discard(); }
  staged_folder(const staged_folder&) = delete;
  staged_folder& operator=(const staged_folder&) = delete;

  // Makes the hidden folder for `name`.  0, EEXIST when `name` exists (in
  // any form, a link to nothing too), or the errno of the failure.
  int begin(const char* name);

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
  std::string name_;
  std::string stage_;
  int dir_fd_ = -1;
};

// Writes all of `data` to `fd`; 0 or the errno of the failure.
int write_all(int fd, const void* data, std::size_t size);
