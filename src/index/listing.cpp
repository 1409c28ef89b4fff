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
  for (const auto& [id, at] : map_) out << id << " at " << at.offset << " in file #" << at.file + 1 << '\n';
}
