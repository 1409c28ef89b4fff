// Writes the sample collection (tests/sample.hpp) into a folder.  Used by
// the README's first command to show what a listing looks like.
#include <cstdio>
#include <string>

#include "../tests/sample.hpp"

static bool write_file(const std::string& path, const build::bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (const auto& [name, data] : build::sample_files()) {
    if (!write_file(folder + "/" + name, data)) {
      std::perror("make_sample");
      return 1;
    }
  }
  return 0;
}
