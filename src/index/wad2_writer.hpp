// Gathers miptextures into a new WAD2 file.
//
// Construction refuses a name that exists (it is never touched).  The first
// lump writes the placeholder header; lumps are appended as they arrive;
// finish() writes the directory and the real header, and only then does the
// file appear under its name, complete and on stable storage.  A file that
// cannot be completed, or whose writer is destroyed unfinished, is dropped.
#pragma once

#include <string>
#include <vector>

#include "index/miptex_visitor.hpp"
#include "qstructs/wad2.hpp"
#include "utility/file_streams.hpp"

class wad2_writer : public miptex_visitor {
 public:
  static constexpr std::size_t filebuffersize = 1024 * 1024;

  // What the messages about the file of `name` call it: "File NAME".
  static std::string subject(const char* name) { return std::string("File ") + name; }

  // Throws the failure "File NAME already exists." when the name
  // exists, and one naming the system's reason when the file cannot be created for
  // another cause (see not_created).
  explicit wad2_writer(const char* name);
  ~wad2_writer() override;

  void operator()(miptex m) override;

  // Completes the file and gives it its name; later calls do nothing.
  // Returns 0, or the errno of the first failure (of any write since
  // construction); EEXIST when the name appeared meanwhile.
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
