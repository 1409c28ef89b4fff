#include "utility/publication.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "utility/ending_signals.hpp"
#include "utility/publication_policy.hpp"

namespace {

publication_policy policy;

// The registry of the outputs under temporary names, for the signal
// handler.  Places are taken, filled and cleared with the handled signals
// blocked, so the handler never sees one half made.  A run has a few
// outputs open at a time (a WAD2 or IDX, a DST or level, the -png folder).
struct registered_output {
  std::atomic<int> state{0};  // free, reserved, or watched; lock-free, as the handler reads it
  pending_output::kind what = pending_output::kind::file;
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};
constexpr int free_place = 0, reserved_place = 1, watched_place = 2;
// One for every output a worker may be writing, and a few more.
constexpr int registry_places = 72;
registered_output registry[registry_places];
// Outputs are made on several threads at once: one takes a place at a time.
std::mutex taking_places;

// A thread between reserve() and watch(), or creating a file in a staged
// folder (the ending signals held on it), counts itself in `creating`; the handler, on another thread, sets `ending`
// and waits for the count to fall to 0 before it removes what the places
// name.  A reservation that sees `ending` makes nothing.  Both are
// sequentially consistent: either the handler waits for the output to be
// watched and removes it, or the reservation sees that the process ends.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

// Empties a folder this run made; getdents64, lseek and unlinkat are plain
// system calls, safe in a signal handler.
void empty_folder(int fd) {
  alignas(8) char entries[4096];
  for (;;) {
    ::lseek(fd, 0, SEEK_SET);
    const ssize_t got = ::getdents64(fd, entries, sizeof entries);
    if (got <= 0) break;
    bool removed = false;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      const char* file = entry->d_name;
      if (std::strcmp(file, ".") != 0 && std::strcmp(file, "..") != 0)
        removed = ::unlinkat(fd, file, 0) == 0 || removed;
      at += entry->d_reclen;
    }
    if (!removed) break;
  }
}

// The cleanup the ending-signal handler runs: every registered output goes.
void remove_registered() {
  ending = true;
  while (creating != 0) {
  }
  for (registered_output& r : registry) {
    if (r.state != watched_place) continue;
    if (r.what == pending_output::kind::file) {
      ::unlinkat(r.folder_fd, r.name, 0);
      continue;
    }
    remove_staged_folder(r.folder_fd, r.name);
  }
}

}  // namespace

void remove_staged_folder(int folder_fd, const char* name) {
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    empty_folder(fd);
    ::close(fd);
  }
  ::unlinkat(folder_fd, name, AT_REMOVEDIR);
}

void install_publication_policy(const publication_policy& chosen) { policy = chosen; }

bool unnamed_outputs_allowed() { return !policy.named_temporaries_only; }

std::string output_path::beside(const std::string& entry) const {
  if (folder.empty()) return entry;
  return folder.back() == '/' ? folder + entry : folder + "/" + entry;
}

output_path split_output_path(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

int name_is_free(int folder_fd, const char* name) {
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return errno == ENOENT ? 0 : errno;
}

pending_output::~pending_output() { release(); }

int pending_output::reserve() {
  on_ending_signal(remove_registered);
  release();
  ++creating;
  if (ending) {
    --creating;
    return EINTR;  // the handler is removing the outputs: the process ends
  }
  const std::lock_guard taking(taking_places);
  for (int k = 0; k < registry_places; ++k) {
    if (registry[k].state != free_place) continue;
    registry[k].state = reserved_place;
    slot_ = k;
    return 0;
  }
  --creating;
  return EMFILE;
}

void pending_output::watch(int folder_fd, const std::string& name, kind what) {
  registered_output& r = registry[slot_];
  r.what = what;
  r.folder_fd = folder_fd;
  std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
  r.state = watched_place;
  --creating;
  if (policy.after_making != nullptr) policy.after_making(name.c_str());
}

void pending_output::release() {
  if (slot_ < 0) return;
  const signals_held held;
  if (registry[slot_].state == reserved_place) --creating;  // reserved, never watched
  registry[slot_].state = free_place;
  slot_ = -1;
}

int create_in_registered_folder(int folder_fd, const char* name, int flags, unsigned mode) {
  // Counted among the creations the handler waits for, and on this thread
  // the handler cannot run while it is counted (it would wait for itself).
  const signals_held held;
  ++creating;
  if (ending) {
    --creating;
    errno = EINTR;
    return -1;
  }
  const int fd = ::openat(folder_fd, name, flags, static_cast<mode_t>(mode));
  const int err = errno;
  --creating;
  errno = err;
  return fd;
}

int name_staged(int folder_fd, const std::string& staged, const std::string& final_name, pending_output& pending,
                pending_output::kind what) {
  if (policy.before_naming != nullptr) policy.before_naming(final_name.c_str());
  // The naming and the end of the registration go together: a signal
  // between them would remove the output under its final name.
  const signals_held held;
  int err = ::renameat2(folder_fd, staged.c_str(), folder_fd, final_name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  bool linked = false;
  if (what == pending_output::kind::file && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) {
    // A file system without that rename: a hard link never replaces either.
    err = ::linkat(folder_fd, staged.c_str(), folder_fd, final_name.c_str(), 0) == 0 ? 0 : errno;
    linked = err == 0;
  }
  if (err != 0) return err;
  if (linked) ::unlinkat(folder_fd, staged.c_str(), 0);
  pending.release();
  return 0;
}

int name_unnamed(int fd, int folder_fd, const std::string& final_name) {
  if (policy.before_naming != nullptr) policy.before_naming(final_name.c_str());
  const signals_held held;
  // Through /proc, which needs no privilege, or where /proc is missing, by
  // the descriptor itself.
  char through_proc[64];
  std::snprintf(through_proc, sizeof through_proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, through_proc, folder_fd, final_name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return err;
  return ::linkat(fd, "", folder_fd, final_name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int flush_folder(int folder_fd) { return ::fsync(folder_fd) == 0 ? 0 : errno; }
