#include <charconv>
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
  auto number = [&line](long long n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    line.append(digits, end);
  };
  for (const auto& [id, at] : map_) {
    line.assign(1, '"');
    line.append(id.name_view());
    line.append("\" (");
    number(id.width);
    line.push_back('x');
    number(id.height);
    line.append(") at ");
    number(at.offset);
    line.append(" in file #");
    number(static_cast<long long>(at.file) + 1);
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}
