#include "gallery/gallery.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "gallery/catalogue_json.hpp"
#include "gallery/page.hpp"
#include "gallery/picture_names.hpp"
#include "gallery/png_image.hpp"
#include "qstructs/bounded_reader.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"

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

// How many textures (the palette is none) each file of the view gave, by
// its number there.
std::vector<long long> textures_of_files(const numbered_view& view) {
  std::vector<long long> counts(static_cast<std::size_t>(view.files().count()));
  for (auto it = view.entries().begin(); it != view.entries().end(); ++it)
    if (!is_palette_entry(it)) ++counts[static_cast<std::size_t>(view.numbered(it->second).file)];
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
      : view_(view), folder_(folder), folder_name_(folder_name), colours_(colours), result_(result) {}

  // Opens the page and the catalogue and writes their heads.
  outcome begin(const location& palette);
  // Writes every texture's picture; stops at the first failure to write.
  outcome pictures();
  outcome finish();

 private:
  outcome picture(const miptex_id& id, const location& at, const std::string& file_name);

  const numbered_view& view_;
  staged_folder& folder_;
  const std::string& folder_name_;
  const unsigned char* colours_;
  gallery_result& result_;
  text_file page_, catalogue_;
  miptex texture_;
  std::vector<unsigned char> png_;
};

outcome gallery_writer::begin(const location& palette) {
  if (const int err = page_.open(folder_, "index.html")) return not_written(folder_name_, "index.html", err);
  if (const int err = catalogue_.open(folder_, "catalogue.json")) return not_written(folder_name_, "catalogue.json", err);
  page_.put(page_head(view_.files(), textures_of_files(view_), view_.numbered(palette).file,
                      static_cast<long long>(view_.entries().size()) - 1));
  catalogue_.put(json_head(view_.files(), view_.numbered(palette)));
  return {};
}

outcome gallery_writer::pictures() {
  const auto& entries = view_.entries();
  picture_names names(entries);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (is_palette_entry(it)) continue;
    const std::string file_name = names.next(it);
    const outcome fetched = view_.catalogue().get(it->first, texture_);
    if (!fetched) {
      // Every texture that cannot be fetched is named before the run ends.
      std::string text = "Could not read miptexture ";
      append_printed(text, it->first);
      result_.errors.emplace_back(text + " from " + view_.catalogue().files()[it->second.file] + ".");
      continue;
    }
    if (outcome written = picture(it->first, it->second, file_name); !written) return written;
  }
  return {};
}

outcome gallery_writer::picture(const miptex_id& id, const location& at, const std::string& file_name) {
  const indexed_picture picture{texture_.pixels(), id.width, id.height, colours_, id.name[0] == '{'};
  std::string reason;
  if (!encode_png(picture, png_, reason))
    return failure("Could not make the picture " + in_folder(folder_name_, file_name) + ": " + reason);
  const int fd = folder_.create_file(file_name.c_str());
  if (fd < 0) return not_written(folder_name_, file_name, errno);
  int err = write_all(fd, png_.data(), png_.size());
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return not_written(folder_name_, file_name, err);
  const location numbered = view_.numbered(at);
  page_.put(page_figure(id, file_name, numbered.file + 1, view_.files()[numbered.file], at.offset));
  catalogue_.put(json_texture(id, numbered, file_name, result_.pictures == 0));
  ++result_.pictures;
  return {};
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
