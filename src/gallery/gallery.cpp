#include "gallery/gallery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "gallery/catalogue_json.hpp"
#include "gallery/page.hpp"
#include "gallery/picture_names.hpp"
#include "gallery/png_image.hpp"
#include "qstructs/bounded_reader.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"
#include "utility/workers.hpp"

namespace {

// A text file of the folder, written in blocks as its pieces come.
class text_file {
 public:
  ~text_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  int open(staged_folder& folder, const char* name) {
    fd_ = folder.create_file(name);
    return fd_ < 0 ? errno : 0;
  }
  void put(const std::string& piece) {
    buffer_.append(piece);
    if (buffer_.size() >= block) flush();
  }
  // 0, or the errno of the first write that failed.
  int close() {
    flush();
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_;
  }

 private:
  static constexpr std::size_t block = 64 * 1024;
  void flush() {
    if (error_ == 0 && !buffer_.empty()) error_ = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  int fd_ = -1;
  int error_ = 0;
  std::string buffer_;
};

// The palette's 768 bytes, read again where the catalogue found them.
bool read_palette(const miptex_index& index, const location& at, unsigned char* colours) {
  input_file file(4096);
  if (!file.open(index.files()[at.file])) return false;
  bounded_reader in(file);
  if (!in.seek(at.offset)) return false;
  const miptex palette(in, true);
  if (!palette.is_valid() || palette.data_size() != miptex::palette_size) return false;
  std::copy(palette.pixels(), palette.pixels() + miptex::palette_size, colours);
  return true;
}

std::string in_folder(const std::string& folder, const std::string& file) {
  return folder.empty() || folder.back() == '/' ? folder + file : folder + "/" + file;
}

bool failed_write(std::ostream& log, const std::string& folder_name, const std::string& file, int err) {
  log << "Error: Could not write " << in_folder(folder_name, file) << ": " << system_reason(err) << "\n";
  return false;
}

// One texture fetched, made a picture and written to its file, on a worker.
struct made_picture {
  bool fetched = false;
  bool encoded = false;
  std::string reason;  // why libpng refused
  int write_error = 0;
};

made_picture make_picture(const miptex_index& index, picture_names::entry it, const std::string& file_name,
                          const unsigned char* colours, staged_folder& folder) {
  made_picture made;
  miptex texture;
  made.fetched = index.get(it->first, texture);
  if (!made.fetched) return made;
  const miptex_id& id = it->first;
  const indexed_picture picture{texture.pixels(), id.width, id.height, colours, id.name[0] == '{'};
  thread_local std::vector<unsigned char> png;  // its room serves every picture of the worker
  made.encoded = encode_png(picture, png, made.reason);
  if (!made.encoded) return made;
  const int fd = folder.create_file(file_name.c_str());
  if (fd < 0) {
    made.write_error = errno;
    return made;
  }
  made.write_error = write_all(fd, png.data(), png.size());
  // The picture is complete: its writeback starts now, so that the flush of
  // the whole folder at its end finds the most of it done.
  if (made.write_error == 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0 && made.write_error == 0) made.write_error = errno;
  return made;
}

// The textures with their file names, by number, made in identity order as
// the workers ask for them: what is held at once is those being worked on
// and those waiting to be taken, whatever the size of the catalogue.
class picture_sequence {
 public:
  struct picture {
    picture_names::entry it;
    std::string file_name;
  };
  explicit picture_sequence(const miptex_index::map_type& entries)
      : entries_(entries), names_(entries), next_(entries.begin()) {}

  std::size_t count() const {
    std::size_t n = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) n += is_palette_entry(it) ? 0 : 1;
    return n;
  }
  picture get(std::size_t i) {
    const std::lock_guard held(lock_);
    for (; made_ <= i; ++made_) {
      while (is_palette_entry(next_)) ++next_;
      made_pictures_.emplace(made_, picture{next_, names_.next(next_)});
      ++next_;
    }
    return made_pictures_.at(i);
  }
  void forget(std::size_t i) {
    const std::lock_guard held(lock_);
    made_pictures_.erase(i);
  }

 private:
  const miptex_index::map_type& entries_;
  std::mutex lock_;
  picture_names names_;
  picture_names::entry next_;
  std::size_t made_ = 0;
  std::map<std::size_t, picture> made_pictures_;
};

// The pictures, fetched, compressed and written on every worker; their
// lines of the page and the catalogue, and every failure, in identity order
// on this thread.  False when the run must end; `fetched_all` false when a
// texture could not be read (each is named, and the others still written).
bool write_pictures(const miptex_index& index, staged_folder& folder, const std::string& folder_name,
                    const unsigned char* colours, text_file& page, text_file& catalogue, std::ostream& log,
                    long long& pictures, bool& fetched_all) {
  const filelist& files = index.files();
  picture_sequence sequence(index.entries());
  bool written = true;
  ordered_plan plan;
  plan.tasks = sequence.count();
  plan.workers = worker_count();
  plan.ahead = 4 * static_cast<std::size_t>(plan.workers);
  run_in_order<made_picture>(
      plan,
      [&](std::size_t i) {
        const picture_sequence::picture p = sequence.get(i);
        return make_picture(index, p.it, p.file_name, colours, folder);
      },
      [&](std::size_t i, made_picture& made) {
        const picture_sequence::picture p = sequence.get(i);
        sequence.forget(i);
        const miptex_id& id = p.it->first;
        const location& at = p.it->second;
        if (!made.fetched) {
          // Every texture that cannot be fetched is named before the run ends.
          log << "Error: Could not read miptexture " << id << " from " << files[at.file] << ".\n";
          fetched_all = false;
          return true;
        }
        if (!made.encoded) {
          log << "Error: Could not make the picture " << in_folder(folder_name, p.file_name) << ": "
              << made.reason << "\n";
          return written = false;
        }
        if (made.write_error != 0) return written = failed_write(log, folder_name, p.file_name, made.write_error);
        page.put(page_figure(id, p.file_name, files[at.file], at.offset));
        catalogue.put(json_texture(id, at, p.file_name, pictures == 0));
        ++pictures;
        return true;
      });
  return written;
}

}  // namespace

bool write_gallery(const miptex_index& index, staged_folder& folder, const std::string& folder_name,
                   std::ostream& log, long long& pictures) {
  pictures = 0;
  const auto& entries = index.entries();
  const filelist& files = index.files();
  const auto palette_entry = entries.find(miptex_id::palette_id);
  if (palette_entry == entries.end()) {
    log << "Process error: No palette among the sources (add gfx/palette.lmp or gfx.wad).\n";
    return false;
  }
  unsigned char colours[miptex::palette_size];
  if (!read_palette(index, palette_entry->second, colours)) {
    log << "Error: Could not read the palette from " << files[palette_entry->second.file] << ".\n";
    return false;
  }

  auto failed = [&](const std::string& file, int err) { return failed_write(log, folder_name, file, err); };
  text_file page, catalogue;
  if (const int err = page.open(folder, "index.html")) return failed("index.html", err);
  if (const int err = catalogue.open(folder, "catalogue.json")) return failed("catalogue.json", err);
  page.put(page_head(files, static_cast<long long>(entries.size()) - 1));
  catalogue.put(json_head(files, palette_entry->second));

  bool fetched_all = true;
  if (!write_pictures(index, folder, folder_name, colours, page, catalogue, log, pictures, fetched_all)) return false;
  if (!fetched_all) return false;
  page.put(page_tail());
  catalogue.put(json_tail());
  if (const int err = page.close()) return failed("index.html", err);
  if (const int err = catalogue.close()) return failed("catalogue.json", err);
  return true;
}
