#include "gallery/staged_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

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
  if (dir_fd_ < 0) {
    const int err = errno;
    ::rmdir(stage_.c_str());
    stage_.clear();
    return err;
  }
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
  if (::renameat2(AT_FDCWD, stage_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    discard();
    return err;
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
  ::close(dir_fd_);
  dir_fd_ = -1;
  ::rmdir(stage_.c_str());
  stage_.clear();
}
