#include "bsp-dst/section.hpp"

#include "utility/file_streams.hpp"
#include "utility/howmany.hpp"

void slot_directory::read(std::ostream& log, std::istream& src, std::ostream& dst, const char* phrase) {
  dst_start = static_cast<long long>(dst.tellp());
  src_start = static_cast<long long>(src.tellg());
  int32 count = 0;
  read_image(count, src);
  write_image(count, dst);
  log << howmany(phrase, count);
  if (src.fail()) throw "Could not read miptexture directory!\n";
  if (count < 0) throw "Negative miptexture count in source file!\n";
  const long long length = stream_length(src);
  const long long here = static_cast<long long>(src.tellg());
  if (length >= 0 && 4LL * count > length - here) throw "Could not read miptexture directory!\n";
  std::vector<unsigned char> raw(4 * static_cast<std::size_t>(count));
  read_bytes(src, raw.data(), raw.size());
  if (src.fail()) throw "Could not read miptexture directory!\n";
  write_bytes(dst, raw.data(), raw.size());
  offsets.resize(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = get_le32(raw.data() + 4 * k);
  rewritten = offsets;
}

bool slot_directory::reach(std::size_t k, std::ostream& log, std::istream& src) const {
  if (offsets[k] == -1) {
    log << "Skipping empty entry.\n";
    return false;
  }
  // Any other negative value is an ordinary offset, before the section.
  src.seekg(src_start + offsets[k]);
  if (src.fail()) throw "Bad miptexture offset in source file!\n";
  return true;
}

void slot_directory::point_here(std::size_t k, std::ostream& dst) {
  rewritten[k] = static_cast<int32>(static_cast<long long>(dst.tellp()) - dst_start);
}

void slot_directory::finish(std::ostream& dst) const {
  const auto end = dst.tellp();
  dst.seekp(dst_start + 4);
  std::vector<unsigned char> raw(4 * rewritten.size());
  for (std::size_t k = 0; k < rewritten.size(); ++k) put_le32(raw.data() + 4 * k, rewritten[k]);
  write_bytes(dst, raw.data(), raw.size());
  dst.seekp(end);
}
