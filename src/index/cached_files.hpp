// The files that fetches from a catalogue read last, held open, the latest
// last: stripping and restoring fetch many miptextures from the same few
// archives, turn about (holding just one open reopened a texture WAD 1030
// times for 123 levels).  A cached file answers only while its name still
// leads to it unchanged.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class input_file;

class cached_files {
 public:
  static constexpr std::size_t most = 16;

  cached_files();
  ~cached_files();
  cached_files(const cached_files&) = delete;
  cached_files& operator=(const cached_files&) = delete;

  // The open file of `name`, opened now unless it is cached and, when due
  // for its check, still named so; null when it cannot be opened.
  input_file* open(const char* name);
  // Makes open() check once more, at its next use of each cached file, that
  // the file's name still leads to it unchanged.  Until then a cached file
  // is used without asking: one check for each file to convert, not one for
  // every miptexture fetched.
  void recheck();

 private:
  struct cached {
    std::string name;
    std::unique_ptr<input_file> file;
    bool checked;  // since the last recheck()
  };
  std::vector<cached> files_;
};
