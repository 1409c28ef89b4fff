#include "utility/folder_flushes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// A folder of the batch: its own descriptor (the output's closes with it),
// what tells it from the others, and the names given in it.
struct folder_entry {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> names;
};

struct batch {
  std::mutex lock;
  std::vector<folder_entry> folders;
  int names = 0;
  long long bytes = 0;
  std::vector<std::pair<std::string, int>> failed;
};

batch& the_batch() {
  static batch b;
  return b;
}

// Flushes and forgets every folder of the batch (its lock held).
void flush_batch(batch& b) {
  for (folder_entry& f : b.folders) {
    if (::fsync(f.fd) != 0) {
      const int err = errno;
      for (std::string& n : f.names) b.failed.emplace_back(std::move(n), err);
    }
    ::close(f.fd);
  }
  b.folders.clear();
  b.names = 0;
  b.bytes = 0;
}

}  // namespace

int name_in_batch(int folder_fd, const std::string& name, long long bytes, const std::function<int()>& give_name) {
  batch& b = the_batch();
  const std::lock_guard held(b.lock);
  if (const int err = give_name()) return err;
  struct stat st {};
  const bool known = ::fstat(folder_fd, &st) == 0;
  folder_entry* entry = nullptr;
  for (folder_entry& f : b.folders)
    if (known && f.device == st.st_dev && f.inode == st.st_ino) entry = &f;
  if (entry == nullptr) {
    const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      // No descriptor to keep: this folder is flushed at once.
      if (::fsync(folder_fd) != 0) b.failed.emplace_back(name, errno);
      return 0;
    }
    b.folders.push_back({fd, st.st_dev, st.st_ino, {}});
    entry = &b.folders.back();
  }
  entry->names.push_back(name);
  ++b.names;
  b.bytes += bytes;
  if (b.names >= batch_names || b.bytes >= batch_bytes) flush_batch(b);
  return 0;
}

std::vector<std::pair<std::string, int>> flush_named_folders() {
  batch& b = the_batch();
  const std::lock_guard held(b.lock);
  flush_batch(b);
  std::vector<std::pair<std::string, int>> failed;
  failed.swap(b.failed);
  return failed;
}
