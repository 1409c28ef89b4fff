#include "utility/folder_flushes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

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

// Adds a name given in the folder `folder_fd` (`where` its identity, when
// known) to the batch, with the batch's lock held.
void add_name(batch& b, int folder_fd, const struct stat* where, const std::string& name, long long bytes) {
  folder_entry* entry = nullptr;
  for (folder_entry& f : b.folders)
    if (where != nullptr && f.device == where->st_dev && f.inode == where->st_ino) entry = &f;
  if (entry == nullptr) {
    const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      // No descriptor to keep: this folder is flushed at once.
      if (::fsync(folder_fd) != 0) b.failed.emplace_back(name, errno);
      return;
    }
    b.folders.push_back({fd, where != nullptr ? where->st_dev : 0, where != nullptr ? where->st_ino : 0, {}});
    entry = &b.folders.back();
  }
  entry->names.push_back(name);
  ++b.names;
  b.bytes += bytes;
}

bool is_full(const batch& b) { return b.names >= batch_names || b.bytes >= batch_bytes; }

}  // namespace

int name_in_batch(int folder_fd, const std::string& name, long long bytes, const std::function<int()>& give_name) {
  batch& b = the_batch();
  const std::lock_guard held(b.lock);
  if (const int err = give_name()) return err;
  struct stat st {};
  const bool known = ::fstat(folder_fd, &st) == 0;
  add_name(b, folder_fd, known ? &st : nullptr, name, bytes);
  if (is_full(b)) flush_batch(b);
  return 0;
}

std::vector<int> name_together(const std::vector<batch_member>& members, const std::function<int(std::size_t)>& give_name,
                               unsigned namers) {
  batch& b = the_batch();
  const std::lock_guard held(b.lock);
  long long bytes = 0;
  for (const batch_member& m : members) bytes += m.bytes;
  if (b.names + static_cast<long long>(members.size()) > batch_names || b.bytes + bytes > batch_bytes) flush_batch(b);
  std::vector<int> result(members.size(), 0);
  std::vector<struct stat> where(members.size());
  std::vector<char> known(members.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto name_some = [&] {
    for (std::size_t k; (k = next++) < members.size();) {
      known[k] = ::fstat(members[k].folder_fd, &where[k]) == 0;
      result[k] = give_name(k);
    }
  };
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < namers) helpers.emplace_back(name_some);
  } catch (const std::system_error&) {
    // Fewer threads: the names are given all the same.
  }
  name_some();
  for (std::thread& t : helpers) t.join();
  for (std::size_t k = 0; k < members.size(); ++k)
    if (result[k] == 0) add_name(b, members[k].folder_fd, known[k] ? &where[k] : nullptr, *members[k].name, members[k].bytes);
  if (is_full(b)) flush_batch(b);
  return result;
}

std::vector<std::pair<std::string, int>> flush_named_folders() {
  batch& b = the_batch();
  const std::lock_guard held(b.lock);
  flush_batch(b);
  std::vector<std::pair<std::string, int>> failed;
  failed.swap(b.failed);
  return failed;
}
