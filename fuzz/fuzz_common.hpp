// What the fuzz targets share: a private scratch folder as the current
// directory, the input written to a real file there (the readers seek and
// take lengths as on any file on disk), a log that formats everything and
// keeps nothing, and a visitor that checks every miptexture it is handed.
#pragma once

#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "index/miptex_index.hpp"
#include "index/miptex_visitor.hpp"
#include "utility/messages.hpp"

namespace fuzz {

class null_buffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The log every call writes to.  Its format state is reset for each input,
// so one input's leftovers cannot hide another's.
inline std::ostream& log() {
  static null_buffer buffer;
  static std::ostream out(&buffer);
  out.clear();
  out.flags(std::ios_base::dec | std::ios_base::skipws);
  return out;
}

// A fresh folder under $TMPDIR (or /tmp), made once per process and removed
// when it ends.  While a `scratch` lives it is the current directory, so that
// relative names in inputs (IDX file tables) resolve there; libFuzzer itself
// reads its corpus by names relative to the folder it was started in.
class scratch {
 public:
  scratch() {
    static const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    static const int folder = make_folder();
    if (here < 0 || ::fchdir(folder) != 0) std::abort();
    back_ = here;
  }
  ~scratch() {
    if (::fchdir(back_) != 0) std::abort();
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

 private:
  static int make_folder() {
    static std::string path;
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/texcairn-fuzz-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    });
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
  }
  int back_ = -1;
};

// Replaces `name` by a file holding exactly these bytes.
inline void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  ::unlink(name);
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) std::abort();
    done += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0) std::abort();
}

// Takes every miptexture the index hands over and checks what a writer
// relies on: only valid records arrive, with the pixel count their identity
// gives, and they write out in full.
class checking_visitor : public miptex_visitor {
 public:
  void operator()(miptex m) override {
    if (!m.is_valid()) std::abort();
    const miptex_id id = m;
    long long expected = 0;
    if (m.is_palette()) {
      expected = miptex::palette_size;
    } else {
      for (int level = 0; level < 4; ++level) expected += (m.imagesize(level) + 15) & ~15;
    }
    if (m.data_size() != expected || !id.is_valid()) std::abort();
    if (!m.write_bytes(log())) std::abort();
    ++count;
  }
  long long count = 0;
};

// Reads `name` as the program reads a source named on the command line,
// once without a visitor and once with one (pixels are read only then).
// The two readings must find the same identities.
inline void read_source(const char* name, const std::uint8_t* data, std::size_t size) {
  const scratch here;
  write_file(name, data, size);
  miptex_index plain;
  bool plain_failed = false;
  try {
    plain.read_file(name, log());
  } catch (const failure&) {
    plain_failed = true;
  }
  miptex_index visited;
  auto made = std::make_unique<checking_visitor>();
  checking_visitor* visitor = made.get();
  visited.set_visitor(std::move(made));
  bool visited_failed = false;
  try {
    visited.read_file(name, log());
  } catch (const failure&) {
    visited_failed = true;
  }
  if (plain_failed != visited_failed) std::abort();
  if (plain.entries() != visited.entries()) std::abort();
  if (static_cast<long long>(visited.entries().size()) != visitor->count) std::abort();
}

}  // namespace fuzz
