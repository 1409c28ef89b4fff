#include "utility/names.hpp"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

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

// Absolute path of a folder: canonical when it can be entered; otherwise its
// own path, lexically normalised against the current folder.
std::string folder_path(const std::string& folder) {
  const std::string query = folder.empty() ? std::string(".") : folder;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(query.c_str(), nullptr), &std::free);
  if (real) return real.get();
  std::filesystem::path p(query);
  if (p.is_relative()) p = std::filesystem::path(current_folder()) / p;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string get_full_name(const char* name) {
  const std::size_t split = file_part_start(name, false);
  const std::string folder(name, split);
  std::string full = folder_path(folder);
  if (full.empty() || full.back() != '/') full += '/';
  full += name + split;
  return full;
}

bool has_extension(const char* name, const char* ext) {
  assert(ext != nullptr && ext[0] == '.' && "extension constants begin with a dot");
  const char* part = name + file_part_start(name, true);
  const char* dot = std::strrchr(part, '.');
  const char* own = dot ? dot : ".";
  const std::size_t n = std::strlen(ext);
  return std::strlen(own) == n && same_ignoring_case(own, ext, n);
}

bool ends_with(const char* name, const char* suffix) {
  const std::size_t n = std::strlen(name), m = std::strlen(suffix);
  return m <= n && same_ignoring_case(name + (n - m), suffix, m);
}

void zero_fill(char* buffer, int length) {
  bool after_nul = false;
  for (int i = 0; i < length; ++i) {
    if (after_nul)
      buffer[i] = '\0';
    else if (buffer[i] == '\0')
      after_nul = true;
  }
}

bool equal_ignoring_case(const char* a, const char* b) {
  const std::size_t n = std::strlen(a);
  return std::strlen(b) == n && same_ignoring_case(a, b, n);
}
