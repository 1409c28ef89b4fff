#include "index/source_folder.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "index/miptex_index.hpp"
#include "index/source_kind.hpp"
#include "utility/messages.hpp"

namespace {

namespace fs = std::filesystem;

// What an entry of a folder is, as the walk takes it: the kind the folder
// tells, asked of the file system only when it does not tell, or for a link,
// of what the link leads to.
struct entry_kind {
  bool folder = false;   // a folder, and no link to one
  bool regular = false;  // a regular file, or a link to one
};

entry_kind kind_of_entry(const dirent& e, const std::string& path) {
  struct stat st {};
  unsigned char type = e.d_type;
  if (type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &st) != 0) return {};
    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
  }
  if (type == DT_LNK) return {false, ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)};
  return {type == DT_DIR, type == DT_REG};
}

// Adds the files of `folder` a reader takes and, folder by folder, those
// below it.  An entry that is a link is judged by what it leads to, except
// that a link to a folder is passed over; files of no kind a reader takes
// are counted in `passed_over`.  The walk comes before any file is read,
// on one thread: each entry costs its one name, and a call to the system
// only when its folder does not tell what it is, or it is a link.
void walk(const std::string& folder, std::vector<source_entry>& found, long long& passed_over) {
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string here = std::move(pending.back());
    pending.pop_back();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(here.c_str()), &::closedir);
    int error = dir == nullptr ? errno : 0;
    const std::string prefix = here.back() == '/' ? here : here + '/';
    while (error == 0) {
      errno = 0;
      const dirent* e = ::readdir(dir.get());
      if (e == nullptr) {
        error = errno;
        break;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string path = prefix + e->d_name;
      const entry_kind kind = kind_of_entry(*e, path);
      if (kind.folder)
        pending.push_back(std::move(path));
      else if (kind.regular && kind_of(e->d_name) != source_kind::unknown)
        found.push_back({std::move(path), ""});
      else if (kind.regular)
        ++passed_over;
    }
    if (error != 0) found.push_back({here, "Could not open folder " + here + ": " + system_reason(error) + ".", true});
  }
}

// Keeps the first path in byte order of every file met under more than one
// (a link beside its target, or two links to one file).
void keep_each_file_once(std::vector<source_entry>& found) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::erase_if(found, [&](const source_entry& e) {
    struct stat st {};
    if (!e.error.empty() || ::stat(e.name.c_str(), &st) != 0) return false;
    return !seen.insert({st.st_dev, st.st_ino}).second;
  });
}

}  // namespace

std::vector<source_entry> source_entries(const char* name, long long* passed_over, bool once) {
  std::error_code ec;
  // A folder named on the command line is read even through a link: the
  // user chose it.
  if (!fs::is_directory(name, ec)) return {{name, "", true}};
  std::vector<source_entry> found;
  long long others = 0;
  walk(name, found, others);
  if (passed_over != nullptr) *passed_over += others;
  std::sort(found.begin(), found.end(), [](const source_entry& a, const source_entry& b) { return a.name < b.name; });
  if (once) keep_each_file_once(found);
  // A folder of thousands of files: its list is held while they are read.
  found.shrink_to_fit();
  return found;
}

void say_source_failed(std::ostream& log, const std::string& what) {
  // Some messages end in a line end of their own.
  say_file_error(log, !what.empty() && what.back() == '\n' ? what.substr(0, what.size() - 1) : what);
  log << "\n";
}

void say_no_file_to_read(const char* folder, std::ostream& log) {
  log << "Folder " << folder << " holds no file to read (" << source_kind_names() << ").\n\n";
}

bool read_source(miptex_index& index, const char* name, std::ostream& log, bool* identified, intake_tally* tally) {
  std::vector<source_entry> entries = source_entries(name, tally != nullptr ? &tally->passed_over : nullptr);
  if (entries.empty()) say_no_file_to_read(name, log);
  bool read_all = true, known = !entries.empty();
  const std::size_t damaged_before = index.damaged_sources();
  full_names names;
  for (source_entry& e : entries) {
    try {
      if (!e.error.empty()) throw failure(e.error);
      if (!index.read_file(e.name.c_str(), log, &names)) {
        known = false;
        if (e.named && tally != nullptr) ++tally->unidentified_named;
      }
    } catch (const failure& f) {
      say_source_failed(log, f.what());
      read_all = false;
    }
    // Its name is in the file list now: a folder of thousands of files
    // keeps each name once.
    std::string().swap(e.name);
  }
  if (identified != nullptr) *identified = known;
  return read_all && index.damaged_sources() == damaged_before;
}
