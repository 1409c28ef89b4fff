// The pictures of a gallery in batches of consecutive textures: a worker
// fetches and encodes a whole batch, then creates its files in one go.
// Creating the files of one folder is the part the file system does one at
// a time (under the folder's lock); a batch takes its turn at it once, not
// once a picture, and starts the writeback of its files after its turn.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "gallery/picture_names.hpp"
#include "utility/staged_folder.hpp"

// How many textures a batch holds when the run has `workers` workers: as
// many as keeps the files all of them hold open at once within a few
// hundred, at most 16 (enough to make the turns rare).
std::size_t pictures_per_batch(unsigned workers);

// The textures with their file names, by batch, made in identity order as
// the workers ask for them: what is held at once is the batches being
// worked on and those waiting to be taken, whatever the size of the
// catalogue.
class picture_sequence {
 public:
  struct picture {
    picture_names::entry it;
    std::string file_name;
  };
  using batch = std::vector<picture>;

  picture_sequence(const miptex_index::map_type& entries, std::size_t per_batch);

  std::size_t batches() const { return batches_; }
  // Batch `b`, made with every one before it if not yet made.  It stays
  // where it is, unchanged, until forgotten: a worker reads it unlocked.
  const batch& get(std::size_t b);
  void forget(std::size_t b);

 private:
  const miptex_index::map_type& entries_;
  const std::size_t per_batch_;
  std::size_t batches_ = 0;
  std::mutex lock_;
  picture_names names_;
  picture_names::entry next_;
  std::size_t made_ = 0;
  std::map<std::size_t, batch> made_batches_;
};

// The files of one folder that may be created at once: the creators beyond
// the first spin on the folder's lock while one creates; a second keeps
// the lock busy while the first writes what it created.
using creating_turns = std::counting_semaphore<2>;

// The pictures a worker encoded and has not yet written, end to end, each
// with its place in its batch.  One worker's at a time.
class held_pictures {
 public:
  void add(std::size_t place, const std::vector<unsigned char>& png);
  bool empty() const { return places_.empty(); }
  std::size_t bytes() const { return bytes_.size(); }

  // A picture that could not be written: its place and the errno.
  struct failed {
    std::size_t place;
    int err;
  };
  // Creates and writes the files of the pictures held (named by their
  // places in `batch`) in one turn, stopping at the first that fails, then
  // starts their writeback and closes them.  Holds nothing afterwards.
  // True when all were written; else `failure` is the first in batch order.
  bool write(staged_folder& folder, const picture_sequence::batch& batch, creating_turns& turns, failed& failure);

 private:
  std::vector<unsigned char> bytes_;
  std::vector<std::size_t> ends_;
  std::vector<std::size_t> places_;
  std::vector<int> open_;
};
