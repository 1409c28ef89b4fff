#include <string>

#include "index/numbered_view.hpp"
#include "utility/howmany.hpp"

void write_text(const numbered_view& view, std::ostream& out) {
  const filelist& files = view.files();
  const miptex_index::map_type& entries = view.entries();
  if (files.count() == 0) {
    out << "No files indexed.\n";
  } else {
    out << howmany("Indexed % file(s):\n", files.count());
    for (int k = 0; k < files.count(); ++k) out << '#' << k + 1 << ": " << files[k] << '\n';
  }
  if (entries.empty()) {
    out << "\nNo miptextures found.\n";
    return;
  }
  out << howmany("\nFound % miptexture(s) in all:\n\n", static_cast<long long>(entries.size()));
  // Each line is put together here and written in one go: a stream
  // insertion for each of its seven parts made up most of the time of
  // listing an IDX.
  std::string line;
  for (const auto& [id, at] : entries) {
    line.clear();
    append_printed(line, id);
    line.append(" at ");
    append_decimal(line, at.offset);
    line.append(" in file #");
    append_decimal(line, static_cast<long long>(view.numbered(at).file) + 1);
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}
