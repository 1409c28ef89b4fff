/*
 * Deals the textures of a catalogue out in numbered batches and writes a batch's encoded pictures
 * as files. picture_sequence makes batches under its lock and hands out references that are read
 * without it; held_pictures gathers the encoded bytes in one buffer, then creates and writes the
 * files within a single turn and closes them after it. A batch must be forgotten only once its
 * reader is done with it.
 */
#include "gallery/picture_batches.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::size_t pictures_per_batch(unsigned workers) {
  // A batch's files stay open from their writing until their writeback has
  // started: a worker holds at most a batch of them.
  constexpr std::size_t open_at_once = 256;
  constexpr std::size_t most = 16;
  // With 8 workers 256 / 8 = 32 is cut to 16, with 64 workers it is 4, and with 300 the quotient 0
  // is raised to 1. Zero workers count as one, which avoids dividing by zero.
  return std::clamp<std::size_t>(open_at_once / std::max(workers, 1u), 1, most);
}

picture_sequence::picture_sequence(const miptex_index::map_type& entries, std::size_t per_batch)
    : entries_(entries), per_batch_(std::max<std::size_t>(per_batch, 1)), names_(entries), next_(entries.begin()) {
  std::size_t pictures = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) pictures += is_palette_entry(it) ? 0 : 1;
  // Rounds up, so that a last, partly filled batch counts: 33 pictures at 16 a batch give (33 +
  // 15) / 16 = 3.
  batches_ = (pictures + per_batch_ - 1) / per_batch_;
}

const picture_sequence::batch& picture_sequence::get(std::size_t b) {
  const std::lock_guard held(lock_);
  // Batches are made strictly in order, whichever is asked for first, because the names must be
  // asked for in identity order. The map keeps its elements in place, so references handed out
  // earlier survive later insertions.
  for (; made_ <= b; ++made_) {
    batch& made = made_batches_[made_];
    for (; made.size() < per_batch_ && next_ != entries_.end(); ++next_)
      if (!is_palette_entry(next_)) made.push_back(picture{next_, names_.next(next_)});
  }
  // Throws std::out_of_range for a batch already forgotten, since made_ has passed it and it is
  // not made again.
  return made_batches_.at(b);
}

void picture_sequence::forget(std::size_t b) {
  const std::lock_guard held(lock_);
  made_batches_.erase(b);
}

void held_pictures::add(std::size_t place, const std::vector<unsigned char>& png) {
  bytes_.insert(bytes_.end(), png.begin(), png.end());
  ends_.push_back(bytes_.size());
  places_.push_back(place);
}

bool held_pictures::write(staged_folder& folder, const picture_sequence::batch& batch, creating_turns& turns,
                          failed& failure) {
  bool written = true;
  const auto fail = [&](std::size_t n, int err) {
    // Keeps the failure with the lowest place: a close that fails for an earlier picture replaces
    // the write failure of a later one.
    if (written || places_[n] < failure.place) failure = failed{places_[n], err};
    written = false;
  };
  open_.clear();
  turns.acquire();
  // Picture n occupies the bytes from the end of the one before up to ends_[n]: ends of 100 and
  // 250 put the second at 100, 150 bytes long. A failure leaves the loop without returning, so the
  // turn is still released and the open files are still closed.
  for (std::size_t n = 0, from = 0; n < places_.size() && written; from = ends_[n++]) {
    const int fd = folder.create_file(batch[places_[n]].file_name.c_str());
    if (fd < 0) {
      fail(n, errno);
      break;
    }
    open_.push_back(fd);
    if (const int err = write_all(fd, bytes_.data() + from, ends_[n] - from)) fail(n, err);
  }
  turns.release();
  for (std::size_t n = 0; n < open_.size(); ++n) {
    // Complete: its writeback starts now, so that the flush of the whole
    // folder at its end finds the most of it done.
    ::sync_file_range(open_[n], 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(open_[n]) != 0) fail(n, errno);
  }
  open_.clear();
  bytes_.clear();
  ends_.clear();
  places_.clear();
  return written;
}
