// Publication of the outputs a run makes: files (output_file) and folders
// (staged_folder) alike are made under a name of their own, or none, and get
// their final name only when complete, by an operation that never replaces
// anything; then the folder that holds the name is flushed.
//
// Until then each output made under a temporary name is registered with the
// ending-signal handler, which removes every registered one before the
// process ends (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ).  The
// signals are held from before an output is made until it is registered, and
// from before it is named until its registration ends: a signal never finds
// one made but unknown, nor removes one under its final name.
#pragma once

#include <string>
#include <string_view>

// An output's path as the folder that holds it and its name there.
struct output_path {
  std::string folder;  // as given, without the last "/"; empty when the path has none
  std::string name;    // the last part; empty when the path ends in "/"
  // The folder to open: "." when the path has none.
  const char* folder_to_open() const { return folder.empty() ? "." : folder.c_str(); }
  // `entry` of the same folder, as a path in the form the output's was given.
  std::string beside(const std::string& entry) const;
};
output_path split_output_path(std::string_view path);

// 0 when nothing is named `name` in `folder_fd`, EEXIST when anything is (a
// link to nothing too: it is not ours to follow), or the errno of the look.
int name_is_free(int folder_fd, const char* name);

// An output under a temporary name, registered for the ending-signal handler
// to remove.  reserve() and watch() are called with the signals held (a
// signals_held in scope from before the output is made until it is
// watched), and an output that could not be made is released before the
// signals are let through again: the handler waits for every reservation
// not yet watched.  release() holds them itself.  Safe on several threads.
class pending_output {
 public:
  enum class kind { file, folder };
  pending_output() = default;
  ~pending_output();
  pending_output(const pending_output&) = delete;
  pending_output& operator=(const pending_output&) = delete;

  // Before the output is made: a place in the registry, and the handler
  // installed.  0, or EMFILE when the registry is full.
  int reserve();
  // Just after the output was made as `name` in `folder_fd` (which stays
  // open while registered): from here a signal removes it.
  void watch(int folder_fd, const std::string& name, kind what);
  // The output was named or removed: it is no signal's to remove any more.
  void release();
  bool reserved() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// Creates the file `name` in a registered folder (`folder_fd`, a staged
// folder) as openat does, on any thread, unless the ending-signal handler
// has begun to remove the registered outputs: then nothing is made and -1
// is returned with errno EINTR.  The handler waits for every creation under
// way, so no file appears in a folder it is removing.
int create_in_registered_folder(int folder_fd, const char* name, int flags, unsigned mode);

// Gives an output made as `staged` in `folder_fd` the name `final_name`
// there, never replacing anything, and ends its registration with it.  A
// file may be named by a hard link where the file system cannot rename
// without replacing; a folder cannot.  0, or the errno (EEXIST: the name
// appeared meanwhile); on failure the output keeps its temporary name.
int name_staged(int folder_fd, const std::string& staged, const std::string& final_name, pending_output& pending,
                pending_output::kind what);
// Gives the unnamed file `fd` the name `final_name` in `folder_fd`, never
// replacing anything.  0, or the errno.
int name_unnamed(int fd, int folder_fd, const std::string& final_name);
// Removes the folder `name` in `folder_fd` and the files in it (a staged
// folder holds files only).  Async-signal-safe: the signal handler uses it.
void remove_staged_folder(int folder_fd, const char* name);
// Flushes the folder, and with it the names given in it; 0 or the errno.
int flush_folder(int folder_fd);

// Whether outputs are made unnamed (O_TMPFILE) where the file system can.
bool unnamed_outputs_allowed();
