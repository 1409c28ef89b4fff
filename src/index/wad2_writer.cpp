/*
 * Streams miptextures into an output file and turns them into a WAD2 when finish() is called. Each
 * lump goes straight to the stream while its directory entry collects in memory, because the
 * directory follows the last lump. The first error is kept in error_: from then on lumps are
 * ignored, and finish() discards the file instead of publishing it.
 */
#include "index/wad2_writer.hpp"

#include <cerrno>

#include "utility/messages.hpp"

wad2_writer::wad2_writer(const char* name) : out_(filebuffersize) {
  if (const int err = out_.create(name)) throw failure(not_created(subject(name), err));
}

// A writer destroyed before finish() drops its file: nothing is named.
wad2_writer::~wad2_writer() = default;

void wad2_writer::fail_with(int error_number) {
  if (error_ == 0) error_ = error_number;
}

// The header's size must be taken up before any lump is written, so this runs ahead of the first
// tellp(). A failed write shows up at the next out_.fail() test.
void wad2_writer::data_setup() {
  if (set_up_) return;
  set_up_ = true;
  write_image(wad2_header(), out_);
}

void wad2_writer::operator()(miptex m) {
  data_setup();
  if (error_ != 0 || !m.is_valid()) return;
  const long long start = static_cast<long long>(out_.tellp());
  m.write_bytes(out_);
  const long long end = static_cast<long long>(out_.tellp());
  if (out_.fail() || start < 0 || end < 0) {
    fail_with(out_.failed_with());
    return;
  }
  // Offsets in a WAD2 directory are signed 32-bit values.
  if (!fits_offset32(end)) {
    fail_with(EFBIG);
    return;
  }
  const miptex_id id = m;
  // A lump written from 100 to 1140 gets size 1040 and offset 100.
  wad2_direntry entry(id.name, static_cast<int32>(end - start), static_cast<int32>(start),
                      wad2_direntry::lump_miptex);
  if (m.is_palette()) entry.set_type(wad2_direntry::lump_palette, 0);
  const std::size_t at = directory_.size();
  // The entry is added only after its lump was written, so lumps(), derived from this length,
  // matches the file.
  directory_.resize(at + wad2_direntry::image_size);
  entry.encode(directory_.data() + at);
}

int wad2_writer::finish() {
  if (finished_) return finish_result_;
  finished_ = true;
  // Sources that yield nothing still give a WAD2: the header and no lumps.
  data_setup();
  if (error_ == 0) {
    const long long directory_offset = static_cast<long long>(out_.tellp());
    ::write_bytes(out_, directory_.data(), directory_.size());
    if (out_.fail() || directory_offset < 0)
      fail_with(out_.failed_with());
    else if (!fits_offset32(directory_offset))
      fail_with(EFBIG);
    else {
      // Only now are the lump count and directory offset known; the real header replaces the
      // placeholder at the file's start.
      out_.seekp(0);
      write_image(wad2_header(static_cast<int32>(lumps()), static_cast<int32>(directory_offset)), out_);
      if (out_.fail()) fail_with(out_.failed_with());
    }
  }
  if (error_ != 0)
    out_.discard();
  else if (!out_.publish())
    fail_with(out_.failed_with());
  finish_result_ = error_;
  return error_;
}
