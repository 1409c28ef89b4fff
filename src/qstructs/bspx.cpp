#include "qstructs/bspx.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "utility/messages.hpp"

namespace {

const char* const data_lost = "Source file holds data after its last lump, which would be lost.\n";
const char* const too_large = "Destination file would exceed 2 GiB.";

// Reads `n` bytes at `at` from the view's base, only when the view holds
// them all.
bool read_at(bounded_reader& src, long long at, unsigned char* into, std::size_t n) {
  const long long position = src.base() + at;
  return src.holds(position, static_cast<long long>(n)) && src.seek(position) && src.read(into, n);
}

void write_zeros(std::ostream& dst, long long n) {
  constexpr unsigned char zeros[4] = {};
  while (n > 0) {
    const long long k = std::min<long long>(n, sizeof zeros);
    write_bytes(dst, zeros, static_cast<std::size_t>(k));
    n -= k;
  }
}

void copy_bytes(bounded_reader& src, long long from, long long n, std::ostream& dst) {
  constexpr std::size_t chunk_size = 256 * 1024;
  const auto chunk = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  // Checked when the block was found; a file that changed since fails here.
  if (!src.seek(src.base() + from)) throw failure("Bad size or offset in source file.\n");
  while (n > 0) {
    const auto k = static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(chunk_size)));
    if (!src.read(chunk.get(), k)) throw failure("Bad size or offset in source file.\n");
    write_bytes(dst, chunk.get(), k);
    n -= static_cast<long long>(k);
  }
}

int32 output_offset(long long position) { return to_offset32(position, too_large); }

}  // namespace

bspx_block bspx_block::after_lumps(bounded_reader& src, const bsp_header& header) {
  long long lumps_end = 0;  // E
  // An empty lump may point anywhere, past the end of the file too: only
  // lumps with bytes end the lumps, or bytes after them would go unseen.
  for (const bsp_entry& e : header.entry)
    if (e.offset >= 0 && e.size > 0) lumps_end = std::max(lumps_end, static_cast<long long>(e.offset) + e.size);
  bspx_block block;
  const long long length = src.extent();
  const long long extra = length - lumps_end;
  if (length < 0 || extra <= 0) return block;

  // Up to three zero bytes after the last lump are alignment padding, and
  // so are the bytes from E to A before a block.
  const long long start = round_up4(lumps_end);  // A
  unsigned char pad[3] = {};
  const auto pad_size = static_cast<std::size_t>(extra <= 3 ? extra : start - lumps_end);
  if (!read_at(src, lumps_end, pad, pad_size) ||
      std::any_of(pad, pad + pad_size, [](unsigned char c) { return c != 0; }))
    throw failure(data_lost);
  if (extra <= 3) return block;

  unsigned char head[head_size];
  if (!read_at(src, start, head, sizeof head) || std::memcmp(head, magic, sizeof magic) != 0)
    throw failure(data_lost);
  const int32 count = get_le32(head + 4);
  const long long directory_at = start + static_cast<long long>(head_size);
  // The count is checked against the bytes the view holds before anything
  // is allocated for it.
  const std::vector<unsigned char> directory =
      src.read_array(count, bspx_lump::image_size, data_lost);
  const long long directory_end = directory_at + static_cast<long long>(directory.size());
  block.lumps_.reserve(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
    const bspx_lump l = bspx_lump::decode(directory.data() + k * bspx_lump::image_size);
    // A lump of size 0 at the very end of the file is well-formed: map
    // tools write that.
    if (l.offset < directory_end || l.size < 0 || static_cast<long long>(l.offset) + l.size > length)
      throw failure(data_lost);
    block.lumps_.push_back(l);
  }
  block.start_ = start;
  block.end_ = length;
  return block;
}

void bspx_block::append_lump(std::string_view name, std::vector<unsigned char> body) {
  appended_lump a;
  set_fixed_name(a.entry.name.data(), bspx_lump::name_size, name);
  a.entry.size = output_offset(static_cast<long long>(body.size()));
  a.body = std::move(body);
  appended_.push_back(std::move(a));
}

bspx_block::placement bspx_block::place(long long here) const {
  placement p;
  p.at = round_up4(here);
  p.directory_end = p.entry_at(lumps_.size() + appended_.size());
  // In the source: the bytes after its directory, carried unchanged.
  if (found()) {
    p.carried_from = start_ + static_cast<long long>(head_size + lumps_.size() * bspx_lump::image_size);
    p.carried = end_ - p.carried_from;
  }
  long long body_at = p.directory_end + p.carried;
  for (const appended_lump& a : appended_) {
    body_at = round_up4(body_at);
    p.appended_at.push_back(body_at);
    body_at += static_cast<long long>(a.body.size());
  }
  p.end = body_at;
  return p;
}

void bspx_block::write(bounded_reader& src, std::ostream& dst) const {
  if (empty()) return;
  const long long here = static_cast<long long>(dst.tellp());
  const placement p = place(here);
  const std::size_t count = lumps_.size() + appended_.size();
  const long long shift = p.directory_end - p.carried_from;

  std::vector<unsigned char> image(head_size + count * bspx_lump::image_size);
  std::memcpy(image.data(), magic, sizeof magic);
  put_le32(image.data() + 4, output_offset(static_cast<long long>(count)));
  unsigned char* entry = image.data() + head_size;
  for (bspx_lump l : lumps_) {
    l.offset = output_offset(l.offset + shift);
    l.encode(entry);
    entry += bspx_lump::image_size;
  }
  for (std::size_t k = 0; k < appended_.size(); ++k) {
    bspx_lump l = appended_[k].entry;
    l.offset = output_offset(p.appended_at[k]);
    l.encode(entry);
    entry += bspx_lump::image_size;
  }
  output_offset(p.end);

  write_zeros(dst, p.at - here);
  write_bytes(dst, image.data(), image.size());
  if (p.carried > 0) copy_bytes(src, p.carried_from, p.carried, dst);
  long long written = p.directory_end + p.carried;
  for (std::size_t k = 0; k < appended_.size(); ++k) {
    write_zeros(dst, p.appended_at[k] - written);
    write_bytes(dst, appended_[k].body.data(), appended_[k].body.size());
    written = p.appended_at[k] + static_cast<long long>(appended_[k].body.size());
  }
}
