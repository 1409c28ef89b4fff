// Gathers miptextures into a new WAD2 file.
//
// The file is created exclusively at construction (an existing file is
// never touched).  The first lump writes the placeholder header; lumps are
// appended as they arrive; finish() writes the directory and then the real
// header.  When anything cannot be written the file keeps its placeholder
// header, so an unfinished file never passes for a valid WAD2.
#pragma once

#include <vector>

#include "index/miptex_visitor.hpp"
#include "qstructs/wad2.hpp"
#include "utility/file_streams.hpp"

class wad2_writer : public miptex_visitor {
 public:
  static constexpr std::size_t filebuffersize = 1024 * 1024;

  // Throws the failure "WAD2 output file already exists." when the name
  // exists, and one naming the system's reason when the file cannot be created for
  // another cause.
  explicit wad2_writer(const char* name);
  ~wad2_writer() override;

  void operator()(miptex m) override;

  // Completes and closes the file; later calls do nothing.  Returns 0, or
  // the errno of the first failure (of any write since construction).
  int finish();
  std::size_t lumps() const { return directory_.size() / wad2_direntry::image_size; }

 private:
  void data_setup();
  void fail_with(int error_number);

  output_file out_;
  std::vector<unsigned char> directory_;
  bool set_up_ = false;
  bool finished_ = false;
  int error_ = 0;
  int finish_result_ = 0;
};
