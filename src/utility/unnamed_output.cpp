#include "utility/unnamed_output.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "utility/folder_flushes.hpp"
#include "utility/output_file.hpp"
#include "utility/publication.hpp"
#include "utility/workers.hpp"

// The flush of the file's system with the others' waits for what its
// writeback has not yet done.
int fd_outbuf::hand_over(unnamed_output& into) {
  if (!is_unnamed()) return error_ != 0 ? error_ : EBADF;
  if (const int err = write_out()) return err;
  struct stat st {};
  into = unnamed_output();
  into.length_ = ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  into.fd_ = fd_;
  into.folder_fd_ = folder_fd_;
  into.given_name_ = given_name_;
  into.final_name_ = final_name_;
  fd_ = folder_fd_ = -1;
  forget();
  return 0;
}

bool output_file::hand_over(unnamed_output& into) {
  const bool ok = buf_.hand_over(into) == 0;
  if (!ok) setstate(std::ios_base::badbit);
  return ok;
}

unnamed_output::~unnamed_output() { drop(); }

unnamed_output::unnamed_output(unnamed_output&& other) noexcept { *this = std::move(other); }

unnamed_output& unnamed_output::operator=(unnamed_output&& other) noexcept {
  if (this != &other) {
    drop();
    fd_ = std::exchange(other.fd_, -1);
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    given_name_ = std::move(other.given_name_);
    final_name_ = std::move(other.final_name_);
    length_ = other.length_;
  }
  return *this;
}

// An unnamed file closed is gone: nothing to remove.
void unnamed_output::drop() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
  fd_ = folder_fd_ = -1;
}

namespace {

// Whether the file's own writeback met an error since it was opened: its
// pages are written by now, so this waits for nothing.  A flush of the
// file system reports the failures of its journal, and those of files it
// saw fail only to descriptors opened before them; this is each file's.
int own_writeback(int fd) {
  constexpr unsigned all = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  return ::sync_file_range(fd, 0, 0, all) == 0 ? 0 : errno;
}

// Flushes the file system that holds `fd` unless `flushed` has it already;
// hands back that flush's outcome.
int flush_file_system(int fd, std::vector<std::pair<dev_t, int>>& flushed) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  for (const auto& [device, err] : flushed)
    if (device == st.st_dev) return err;
  const int err = ::syncfs(fd) == 0 ? 0 : errno;
  flushed.emplace_back(st.st_dev, err);
  return err;
}

// A few threads name a batch at once: most of a naming is the look up of
// its file and the closing of it, which go on side by side; the folder's
// own entry is made one at a time.  More than four gained nothing here.
unsigned namers_for(std::size_t outputs) {
  constexpr std::size_t outputs_a_namer = 16;
  constexpr unsigned most = 4;
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(most, (outputs + outputs_a_namer - 1) / outputs_a_namer));
  return std::max(1u, std::min(wanted, worker_count()));
}

}  // namespace

std::vector<int> publish_together(const std::vector<unnamed_output*>& outputs) {
  std::vector<int> flushed(outputs.size(), 0);
  std::vector<std::pair<dev_t, int>> systems;
  for (std::size_t k = 0; k < outputs.size(); ++k) flushed[k] = flush_file_system(outputs[k]->fd_, systems);
  // The names are given a batch at a time, each batch flushed with its
  // folders before the next: a crash loses no more names than one batch.
  std::vector<int> result;
  result.reserve(outputs.size());
  for (std::size_t first = 0; first < outputs.size(); first += batch_names) {
    const std::size_t end = std::min(outputs.size(), first + batch_names);
    std::vector<batch_member> members;
    for (std::size_t k = first; k < end; ++k)
      members.push_back({outputs[k]->folder_fd_, &outputs[k]->given_name_, outputs[k]->length_});
    const std::vector<int> named = name_together(
        members,
        [&](std::size_t m) {
          unnamed_output& out = *outputs[first + m];
          int err = flushed[first + m];
          if (err == 0) err = own_writeback(out.fd_);
          if (err == 0) err = name_unnamed(out.fd_, out.folder_fd_, out.final_name_);
          ::close(std::exchange(out.fd_, -1));
          return err;
        },
        namers_for(members.size()));
    result.insert(result.end(), named.begin(), named.end());
  }
  for (unnamed_output* out : outputs) out->drop();
  return result;
}

long open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

bool room_for_descriptors(int count) {
  const long limit = open_file_limit();
  if (limit >= 0 && limit < count) return false;
  const int any = ::open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return false;
  // The table is as large as its highest descriptor needs; closing that
  // descriptor leaves it so.
  const int highest = ::fcntl(any, F_DUPFD_CLOEXEC, count - 1);
  ::close(any);
  if (highest < 0) return false;
  ::close(highest);
  return true;
}

void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}
