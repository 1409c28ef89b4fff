#include <string>

#include "index/miptex_index.hpp"
#include "utility/howmany.hpp"

void miptex_index::write_text(std::ostream& out) {
  zap_unused_files();
  if (files_.count() == 0) {
    out << "No files indexed.\n";
  } else {
    out << howmany("Indexed % file(s):\n", files_.count());
    for (int k = 0; k < files_.count(); ++k) out << '#' << k + 1 << ": " << files_[k] << '\n';
  }
  if (map_.empty()) {
    out << "\nNo miptextures found.\n";
    return;
  }
  out << howmany("\nFound % miptexture(s) in all:\n\n", static_cast<long long>(map_.size()));
  // Each line is put together here and written in one go: a stream
  // insertion for each of its seven parts made up most of the time of
  // listing an IDX.
  std::string line;
  for (const auto& [id, at] : map_) {
    line.clear();
    append_printed(line, id);
    line.append(" at ");
    append_decimal(line, at.offset);
    line.append(" in file #");
    append_decimal(line, static_cast<long long>(at.file) + 1);
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}
