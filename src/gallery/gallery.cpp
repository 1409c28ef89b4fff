#include "gallery/gallery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <semaphore>
#include <vector>

#include "gallery/catalogue_json.hpp"
#include "gallery/page.hpp"
#include "gallery/page_files.hpp"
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
bool read_palette(const miptex_index& index, unsigned char* colours) {
  miptex palette;
  if (!index.get(miptex_id::palette_id, palette)) return false;
  if (!palette.is_valid() || palette.data_size() != miptex::palette_size) return false;
  std::copy(palette.pixels(), palette.pixels() + miptex::palette_size, colours);
  return true;
}

// The sources as given on the command line, the first few of many by name.
std::string searched_text(const std::vector<std::string>& sources) {
  constexpr std::size_t named = 8;
  std::string text;
  for (std::size_t k = 0; k < sources.size() && k < named; ++k) text.append(k == 0 ? "" : ", ").append(sources[k]);
  if (sources.size() > named) text.append(" and ").append(std::to_string(sources.size() - named)).append(" more");
  return text;
}

// How many textures (the palette is none) each file of the page gave, by
// its number there.
std::vector<long long> textures_of_files(const numbered_view& view, const page_files& files) {
  std::vector<long long> counts(files.names().size());
  for (auto it = view.entries().begin(); it != view.entries().end(); ++it)
    if (!is_palette_entry(it)) ++counts[static_cast<std::size_t>(files.credit(view.numbered(it->second)).file)];
  return counts;
}

std::string in_folder(const std::string& folder, const std::string& file) {
  return folder.empty() || folder.back() == '/' ? folder + file : folder + "/" + file;
}

failure not_written(const std::string& folder, const std::string& file, int err) {
  return failure("Could not write " + in_folder(folder, file) + ": " + system_reason(err));
}

// The pictures of a folder and their entries on the page and in the
// catalogue, written as the textures come.
class gallery_writer {
 public:
  gallery_writer(const numbered_view& view, staged_folder& folder, const std::string& folder_name,
                 const unsigned char* colours, gallery_result& result)
      : view_(view), files_(view), folder_(folder), folder_name_(folder_name), colours_(colours), result_(result) {}

  // Opens the page and the catalogue and writes their heads.
  outcome begin(const location& palette);
  // Writes every texture's picture, fetched, compressed and written on every
  // worker, its entries on the page and in the catalogue in identity order
  // here; stops at the first failure to write.
  outcome pictures();
  outcome finish();

 private:
  // One texture fetched, made a picture and written to its file, on a worker.
  struct made_picture {
    outcome fetched;
    outcome written;
  };
  made_picture make(picture_names::entry it, const std::string& file_name, png_worker& worker);
  // Creates the picture's file and writes it: 0 or the errno.
  int write_picture(const std::string& file_name, const std::vector<unsigned char>& png);
  // Its entries, or its failure, in its turn; false when the run must stop.
  bool take(picture_names::entry it, const std::string& file_name, const made_picture& made, outcome& stopped);

  const numbered_view& view_;
  const page_files files_;
  staged_folder& folder_;
  const std::string& folder_name_;
  const unsigned char* colours_;
  gallery_result& result_;
  text_file page_, catalogue_;
  // The file system creates the files of one folder one at a time, under
  // the folder's lock: more than a few workers creating pictures at once
  // only spin on it, taking the processors the others compress on.
  static constexpr std::ptrdiff_t writers = 4;
  std::counting_semaphore<writers> writing_{writers};
};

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

outcome gallery_writer::begin(const location& palette) {
  if (const int err = page_.open(folder_, "index.html")) return not_written(folder_name_, "index.html", err);
  if (const int err = catalogue_.open(folder_, "catalogue.json")) return not_written(folder_name_, "catalogue.json", err);
  const location palette_at = files_.credit(view_.numbered(palette));
  page_.put(page_head(files_.names(), textures_of_files(view_, files_), palette_at.file,
                      static_cast<long long>(view_.entries().size()) - 1));
  catalogue_.put(json_head(files_, palette_at));
  return {};
}

outcome gallery_writer::pictures() {
  picture_sequence sequence(view_.entries());
  ordered_plan plan;
  plan.tasks = sequence.count();
  plan.workers = worker_count();
  plan.ahead = 4 * static_cast<std::size_t>(plan.workers);
  outcome stopped;
  std::vector<png_worker> workers(worker_slots(plan));
  run_in_order<made_picture>(
      plan,
      [&](std::size_t i, unsigned w) {
        const picture_sequence::picture p = sequence.get(i);
        return make(p.it, p.file_name, workers[w]);
      },
      [&](std::size_t i, made_picture& made) {
        const picture_sequence::picture p = sequence.get(i);
        sequence.forget(i);
        return take(p.it, p.file_name, made, stopped);
      });
  return stopped;
}

gallery_writer::made_picture gallery_writer::make(picture_names::entry it, const std::string& file_name,
                                                  png_worker& worker) {
  made_picture made;
  miptex texture;
  made.fetched = view_.catalogue().get(it->first, texture);
  if (!made.fetched) return made;
  const miptex_id& id = it->first;
  const indexed_picture picture{texture.pixels(), id.width, id.height, colours_, id.name[0] == '{'};
  std::string reason;
  if (!encode_png(picture, worker, reason)) {
    made.written = failure("Could not make the picture " + in_folder(folder_name_, file_name) + ": " + reason);
    return made;
  }
  const int err = write_picture(file_name, worker.png);
  if (err != 0) made.written = not_written(folder_name_, file_name, err);
  return made;
}

int gallery_writer::write_picture(const std::string& file_name, const std::vector<unsigned char>& png) {
  writing_.acquire();
  int err = 0;
  const int fd = folder_.create_file(file_name.c_str());
  if (fd < 0) {
    err = errno;
  } else {
    err = write_all(fd, png.data(), png.size());
    // The picture is complete: its writeback starts now, so that the flush
    // of the whole folder at its end finds the most of it done.
    if (err == 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && err == 0) err = errno;
  }
  writing_.release();
  return err;
}

bool gallery_writer::take(picture_names::entry it, const std::string& file_name, const made_picture& made,
                          outcome& stopped) {
  const miptex_id& id = it->first;
  const location& at = it->second;
  if (!made.fetched) {
    // Every texture that cannot be fetched is named before the run ends.
    std::string text = "Could not read miptexture ";
    append_printed(text, id);
    result_.errors.emplace_back(text + " from " + view_.catalogue().files()[at.file] + ".");
    return true;
  }
  if (!made.written) {
    stopped = made.written;
    return false;
  }
  const location credited = files_.credit(view_.numbered(at));
  page_.put(page_figure(id, file_name, credited.file + 1, files_.names()[static_cast<std::size_t>(credited.file)],
                        credited.offset));
  catalogue_.put(json_texture(id, credited, file_name, result_.pictures == 0));
  ++result_.pictures;
  return true;
}

outcome gallery_writer::finish() {
  page_.put(page_tail());
  catalogue_.put(json_tail());
  if (const int err = page_.close()) return not_written(folder_name_, "index.html", err);
  if (const int err = catalogue_.close()) return not_written(folder_name_, "catalogue.json", err);
  return {};
}

}  // namespace

gallery_result write_gallery(const numbered_view& view, staged_folder& folder, const std::string& folder_name,
                             const std::vector<std::string>& sources) {
  gallery_result result;
  const miptex_index& index = view.catalogue();
  const auto palette_entry = index.entries().find(miptex_id::palette_id);
  if (palette_entry == index.entries().end()) {
    result.refused = failure("No palette among the sources (searched: " + searched_text(sources) +
                             "): add a palette.lmp, or a WAD2 with a lump named palette.");
    return result;
  }
  unsigned char colours[miptex::palette_size];
  if (!read_palette(index, colours)) {
    result.errors.emplace_back(std::string("Could not read the palette from ") +
                               index.files()[palette_entry->second.file] + ".");
    return result;
  }
  gallery_writer writer(view, folder, folder_name, colours, result);
  outcome done = writer.begin(palette_entry->second);
  if (done) done = writer.pictures();
  // A texture that could not be fetched leaves the folder incomplete: it is
  // not finished, as it is never put in place.
  if (done && result.errors.empty()) done = writer.finish();
  if (!done) result.errors.push_back(done.reason());
  return result;
}
