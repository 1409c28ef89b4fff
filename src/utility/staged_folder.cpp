#include "utility/staged_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "utility/ending_signals.hpp"

namespace {

// The names in the folder `fd`, "." and ".." aside.
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  if (DIR* listing = ::fdopendir(::dup(fd))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  return names;
}

// The process that made a hidden folder, from what follows ".NAME.part-" in
// its name ("PID-XXXXXX"), or 0 when it is not of that shape.
long maker_of(std::string_view rest) {
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || rest.size() - dash - 1 != 6) return 0;
  long pid = 0;
  for (const char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

int write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

int staged_folder::begin(const char* name) {
  discard();
  left_by_ended_runs_.clear();
  struct stat st {};
  if (::fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  std::string_view trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  path_ = split_output_path(trimmed);
  if (path_.name.empty()) return ENOENT;
  parent_fd_ = ::open(path_.folder_to_open(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd_ < 0) return errno;
  // The hidden name must fit where the name itself fits.
  const std::string prefix = "." + path_.name.substr(0, 200) + ".part-";
  for (const std::string& entry : names_in(parent_fd_)) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    if (!process_gone(maker_of(std::string_view(entry).substr(prefix.size())))) continue;
    if (::fstatat(parent_fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      left_by_ended_runs_.push_back(path_.beside(entry));
  }
  std::sort(left_by_ended_runs_.begin(), left_by_ended_runs_.end());
  const int err = make_stage(path_.beside(prefix + std::to_string(::getpid()) + "-XXXXXX"));
  if (err != 0) {
    pending_.release();
    close_all();
  }
  return err;
}

int staged_folder::make_stage(const std::string& pattern) {
  // Held from before the hidden folder exists until it is registered.
  const signals_held held;
  if (const int err = pending_.reserve()) return err;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    const int err = errno;
    pending_.release();  // before the signals are let through again
    return err;
  }
  const std::string made = buffer.data();
  stage_ = made.substr(made.rfind('/') + 1);
  pending_.watch(parent_fd_, stage_, pending_output::kind::folder);
  dir_fd_ = ::openat(parent_fd_, stage_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ >= 0) return 0;
  const int err = errno;
  remove_staged_folder(parent_fd_, stage_.c_str());
  return err;
}

int staged_folder::create_file(const char* file_name) {
  if (dir_fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // Workers create files here while a signal may be removing the folder.
  return create_in_registered_folder(dir_fd_, file_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
}

int staged_folder::commit() {
  if (dir_fd_ < 0) return EBADF;
  // One flush of the file system for all the files: a sync of each of
  // thousands of small pictures would cost far more than writing them.
  if (::syncfs(dir_fd_) != 0) {
    const int err = errno;
    discard();
    return err;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  int err = ::fchmod(dir_fd_, 0777 & ~mask) == 0 ? 0 : errno;
  if (err == 0) err = name_staged(parent_fd_, stage_, path_.name, pending_, pending_output::kind::folder);
  if (err != 0) {
    discard();
    return err;
  }
  stage_.clear();
  ::close(dir_fd_);
  dir_fd_ = -1;
  // The rename reaches the disk with the folder that holds it.  The folder
  // is in place and complete by now, whatever this flush says.
  flush_folder(parent_fd_);
  close_all();
  return 0;
}

void staged_folder::discard() {
  // Everything in the hidden folder was written by this run.
  if (dir_fd_ >= 0) remove_staged_folder(parent_fd_, stage_.c_str());
  pending_.release();
  close_all();
}

void staged_folder::close_all() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
  if (parent_fd_ >= 0) ::close(parent_fd_);
  parent_fd_ = -1;
  stage_.clear();
}
