#include "utility/names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Where the file part of a name begins.  The extension test also accepts a
// backslash, as names typed for DOS-era tools use one; full names split at
// "/" alone, since here a backslash is an ordinary character of a file name.
std::size_t file_part_start(const char* name, bool dos_separators) {
  std::size_t start = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i)
    if (name[i] == '/' || (dos_separators && name[i] == '\\')) start = i + 1;
  return start;
}

std::string current_folder() {
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? std::string("/") : here.string();
}

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read permission
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

class folder_handle {
 public:
  explicit folder_handle(int fd) : fd_(fd) {}
  ~folder_handle() {
    if (fd_ >= 0) ::close(fd_);
  }
  folder_handle(const folder_handle&) = delete;
  folder_handle& operator=(folder_handle&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The text of the symbolic link `name` in the folder `dir`; false when
// `name` is no link.
bool read_link(int dir, const std::string& name, std::string& target) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < text.size()) {
      target.assign(text.data(), static_cast<std::size_t>(n));
      return true;
    }
    text.resize(text.size() * 2);
  }
}

// realpath() hands the system whole absolute names, which it refuses past
// PATH_MAX even when every step is short: a folder named relative to a
// current folder deeper than that.  This walks the folder one component at a
// time from open folder descriptors, so the system is only ever given one
// component or one link's text.  Empty when the folder cannot be entered.
std::string resolve_stepwise(const std::string& folder, const std::string& here) {
  std::vector<std::string> todo;  // components still to walk, the next one last
  auto push_path = [&todo](const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < path.size();) {
      std::size_t slash = path.find('/', at);
      if (slash == std::string::npos) slash = path.size();
      if (slash > at) parts.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  const bool absolute = folder[0] == '/';
  std::string resolved = absolute || here == "/" ? std::string() : here;  // "" is the root
  folder_handle dir(::open(absolute ? "/" : ".", folder_flags));
  push_path(folder);
  int links = 0;
  while (!todo.empty()) {
    if (dir.fd() < 0) return {};
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // `resolved` holds no links, so its parent is the folder's own parent.
      dir = folder_handle(::openat(dir.fd(), "..", folder_flags));
      const std::size_t slash = resolved.rfind('/');
      resolved.erase(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string target;
    if (read_link(dir.fd(), part, target)) {
      if (++links > 40) return {};  // a loop of links, as the system counts it
      push_path(target);
      if (!target.empty() && target[0] == '/') {
        dir = folder_handle(::open("/", folder_flags));
        resolved.clear();
      }
      continue;
    }
    dir = folder_handle(::openat(dir.fd(), part.c_str(), folder_flags | O_NOFOLLOW));
    resolved += "/" + part;
  }
  if (dir.fd() < 0) return {};
  return resolved.empty() ? std::string("/") : resolved;
}

// Absolute path of a folder: canonical when it can be entered; otherwise its
// own path, lexically normalised against the current folder.
std::string folder_path(const std::string& folder) {
  const std::string query = folder.empty() ? std::string(".") : folder;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(query.c_str(), nullptr), &std::free);
  if (real) return real.get();
  if (errno == ENAMETOOLONG) {
    const std::string resolved = resolve_stepwise(query, current_folder());
    if (!resolved.empty()) return resolved;
  }
  std::filesystem::path p(query);
  if (p.is_relative()) p = std::filesystem::path(current_folder()) / p;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string get_full_name(const char* name) { return full_names().of(name); }

std::string full_names::of(const char* name) {
  const std::size_t split = file_part_start(name, false);
  if (!known_ || folder_.compare(0, std::string::npos, name, split) != 0) {
    folder_.assign(name, split);
    resolved_ = folder_path(folder_);
    if (resolved_.empty() || resolved_.back() != '/') resolved_ += '/';
    known_ = true;
  }
  return resolved_ + (name + split);
}

bool has_extension(const char* name, const char* ext) {
  assert(ext != nullptr && ext[0] == '.' && "extension constants begin with a dot");
  const char* part = name + file_part_start(name, true);
  const char* dot = std::strrchr(part, '.');
  const char* own = dot ? dot : ".";
  const std::size_t n = std::strlen(ext);
  return std::strlen(own) == n && same_ignoring_case(own, ext, n);
}

std::string with_extension(const char* name, const char* from, const char* to) {
  if (!has_extension(name, from)) return {};
  std::string replaced(name);
  replaced.replace(replaced.size() - std::strlen(from), std::strlen(from), to);
  return replaced;
}

bool ends_with(const char* name, const char* suffix) {
  const std::size_t n = std::strlen(name), m = std::strlen(suffix);
  return m <= n && same_ignoring_case(name + (n - m), suffix, m);
}

bool equal_ignoring_case(const char* a, const char* b) {
  const std::size_t n = std::strlen(a);
  return std::strlen(b) == n && same_ignoring_case(a, b, n);
}

bool key_of_file(const char* name, file_key& out) {
  struct stat st {};
  if (::stat(name, &st) != 0) return false;
  out.device = static_cast<unsigned long long>(st.st_dev);
  out.inode = static_cast<unsigned long long>(st.st_ino);
  out.size = static_cast<long long>(st.st_size);
  return true;
}

std::vector<std::string> places_of(const char* name, full_names& names) {
  std::vector<std::string> places;
  file_key key;
  if (key_of_file(name, key)) places.push_back("file " + std::to_string(key.device) + ":" + std::to_string(key.inode));
  std::string full = names.of(name);
  std::string target;
  for (int links = 0; links < 40; ++links) {
    const std::size_t split = file_part_start(full.c_str(), false);
    if (!read_link(AT_FDCWD, full, target)) break;
    full = names.of((target.empty() || target[0] == '/' ? target : full.substr(0, split) + target).c_str());
  }
  places.push_back("name " + full);
  return places;
}
