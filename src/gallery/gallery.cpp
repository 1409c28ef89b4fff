#include "gallery/gallery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "gallery/catalogue_json.hpp"
#include "gallery/page.hpp"
#include "gallery/page_files.hpp"
#include "gallery/picture_batches.hpp"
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
  using made_batch = std::vector<made_picture>;
  // What a worker keeps from one batch to the next.
  struct picture_worker {
    png_worker coder;
    held_pictures held;
  };
  made_batch make(const picture_sequence::batch& batch, picture_worker& worker);
  // Writes the pictures the worker holds; false when one could not be
  // written, its failure then in `made`.
  bool write_held(const picture_sequence::batch& batch, made_batch& made, picture_worker& worker);
  // Its entries, or its failure, in its turn; false when the run must stop.
  bool take(const picture_sequence::picture& p, const made_picture& made, outcome& stopped);

  const numbered_view& view_;
  const page_files files_;
  staged_folder& folder_;
  const std::string& folder_name_;
  const unsigned char* colours_;
  gallery_result& result_;
  text_file page_, catalogue_;
  creating_turns turns_{2};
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
  ordered_plan plan;
  plan.workers = worker_count();
  picture_sequence sequence(view_.entries(), pictures_per_batch(plan.workers));
  plan.tasks = sequence.batches();
  plan.ahead = 4 * static_cast<std::size_t>(plan.workers);
  outcome stopped;
  std::vector<picture_worker> workers(worker_slots(plan));
  run_in_order<made_batch>(
      plan, [&](std::size_t i, unsigned w) { return make(sequence.get(i), workers[w]); },
      [&](std::size_t i, made_batch& made) {
        const picture_sequence::batch& batch = sequence.get(i);
        bool go_on = true;
        for (std::size_t k = 0; k < batch.size() && go_on; ++k) go_on = take(batch[k], made[k], stopped);
        sequence.forget(i);
        return go_on;
      });
  return stopped;
}

gallery_writer::made_batch gallery_writer::make(const picture_sequence::batch& batch, picture_worker& worker) {
  // What a worker holds before it writes: its memory stays within a few
  // hundred KiB beside the largest picture.
  constexpr std::size_t held_bytes = 512 * 1024;
  made_batch made(batch.size());
  for (std::size_t k = 0; k < batch.size(); ++k) {
    miptex texture;
    made[k].fetched = view_.catalogue().get(batch[k].it->first, texture);
    if (!made[k].fetched) continue;
    const miptex_id& id = batch[k].it->first;
    const indexed_picture picture{texture.pixels(), id.width, id.height, colours_, id.name[0] == '{'};
    std::string reason;
    if (!encode_png(picture, worker.coder, reason)) {
      // Those before it are written first: their failures come first.
      if (write_held(batch, made, worker))
        made[k].written =
            failure("Could not make the picture " + in_folder(folder_name_, batch[k].file_name) + ": " + reason);
      return made;
    }
    worker.held.add(k, worker.coder.png);
    if (worker.held.bytes() >= held_bytes && !write_held(batch, made, worker)) return made;
  }
  write_held(batch, made, worker);
  return made;
}

bool gallery_writer::write_held(const picture_sequence::batch& batch, made_batch& made, picture_worker& worker) {
  if (worker.held.empty()) return true;
  held_pictures::failed failed{};
  if (worker.held.write(folder_, batch, turns_, failed)) return true;
  made[failed.place].written = not_written(folder_name_, batch[failed.place].file_name, failed.err);
  return false;
}

bool gallery_writer::take(const picture_sequence::picture& p, const made_picture& made, outcome& stopped) {
  const miptex_id& id = p.it->first;
  const location& at = p.it->second;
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
  page_.put(page_figure(id, p.file_name, credited.file + 1, files_.names()[static_cast<std::size_t>(credited.file)],
                        credited.offset));
  catalogue_.put(json_texture(id, credited, p.file_name, result_.pictures == 0));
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
