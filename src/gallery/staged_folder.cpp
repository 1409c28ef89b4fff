#include "gallery/staged_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "utility/ending_signals.hpp"

namespace {

// The folder being made, for the signal handler to remove: a run stopped by
// Ctrl-C, a hang-up or kill leaves nothing, as a run that fails does.
// Filled and cleared with the signals blocked.
struct pending_stage {
  volatile std::sig_atomic_t in_use = 0;
  int parent_fd = -1;
  int stage_fd = -1;
  char name[NAME_MAX + 1] = {};
};
pending_stage pending;

// The stage's cleanup, run by the ending-signal handler.
void remove_stage() {
  if (pending.in_use == 0) return;
  // getdents64, unlinkat and lseek are plain system calls, safe here.
  alignas(8) char entries[4096];
  for (;;) {
    ::lseek(pending.stage_fd, 0, SEEK_SET);
    const ssize_t got = ::getdents64(pending.stage_fd, entries, sizeof entries);
    if (got <= 0) break;
    bool removed = false;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      const char* file = entry->d_name;
      if (std::strcmp(file, ".") != 0 && std::strcmp(file, "..") != 0)
        removed = ::unlinkat(pending.stage_fd, file, 0) == 0 || removed;
      at += entry->d_reclen;
    }
    if (!removed) break;
  }
  ::unlinkat(pending.parent_fd, pending.name, AT_REMOVEDIR);
}

void watch_stage(int parent_fd, int stage_fd, const std::string& name) {
  const signals_held held;
  pending.parent_fd = parent_fd;
  pending.stage_fd = stage_fd;
  std::strncpy(pending.name, name.c_str(), NAME_MAX);
  pending.in_use = 1;
  on_ending_signal(remove_stage);
}

void unwatch_stage() {
  const signals_held held;
  if (pending.in_use == 0) return;
  pending.in_use = 0;
  ::close(pending.parent_fd);
  pending.parent_fd = -1;
  pending.stage_fd = -1;
}

// The folder that holds `name` and the last part of `name`, trailing
// slashes ignored.
struct name_parts {
  std::string parent;
  std::string last;
};

name_parts split(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return {std::string(1, '.'), std::string(name)};
  return {std::string(slash == 0 ? name.substr(0, 1) : name.substr(0, slash)), std::string(name.substr(slash + 1))};
}

void sync_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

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
  name_ = name;
  struct stat st {};
  if (::fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  name_parts parts = split(name_);
  if (parts.last.empty()) return ENOENT;
  // The hidden name must fit where the name itself fits.
  if (parts.last.size() > 200) parts.last.resize(200);
  const std::string pattern = parts.parent + "/." + parts.last + ".part-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return errno;
  stage_ = buffer.data();
  dir_fd_ = ::open(stage_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int parent_fd = ::open(parts.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0 || parent_fd < 0) {
    const int err = errno;
    if (dir_fd_ >= 0) ::close(dir_fd_);
    if (parent_fd >= 0) ::close(parent_fd);
    dir_fd_ = -1;
    ::rmdir(stage_.c_str());
    stage_.clear();
    return err;
  }
  watch_stage(parent_fd, dir_fd_, stage_.substr(stage_.rfind('/') + 1));
  return 0;
}

int staged_folder::create_file(const char* file_name) {
  if (dir_fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return ::openat(dir_fd_, file_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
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
  if (::fchmod(dir_fd_, 0777 & ~mask) != 0) {
    const int err = errno;
    discard();
    return err;
  }
  {
    // The rename and the end of the watch go together: a signal between
    // them would remove the folder under its final name.
    const signals_held held;
    if (::renameat2(AT_FDCWD, stage_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      discard();
      return err;
    }
    unwatch_stage();
  }
  ::close(dir_fd_);
  dir_fd_ = -1;
  stage_.clear();
  // The rename reaches the disk with the folder that holds it.  The folder
  // is in place and complete by now, whatever this sync says.
  sync_folder(split(name_).parent);
  return 0;
}

void staged_folder::discard() {
  if (dir_fd_ < 0) return;
  // Everything in the hidden folder was written by this run.
  if (DIR* listing = ::fdopendir(::dup(dir_fd_))) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string file = entry->d_name;
      if (file != "." && file != "..") names.push_back(file);
    }
    ::closedir(listing);
    for (const std::string& file : names) ::unlinkat(dir_fd_, file.c_str(), 0);
  }
  ::rmdir(stage_.c_str());
  unwatch_stage();
  ::close(dir_fd_);
  dir_fd_ = -1;
  stage_.clear();
}
