// BSPX blocks: the extension lumps (coloured light, face normals, decoupled
// lightmaps, brush lists, light grids ...) that map compilers write after
// the last of the 15 standard lumps, where engines and map tools look for
// them:
//
//   E, the end of the furthest standard lump (largest offset + size over the
//   header's entries that hold bytes: an empty entry points nowhere, and
//   one with a negative offset or size does not count), rounded up to a multiple of 4 gives A.  At A: "BSPX", an int32
//   count C, C directory entries of 32 bytes (a 24-byte NUL-padded name, an
//   int32 offset from the first byte of the file, an int32 size), then the
//   bodies.
//
// Stripping and restoring carry such a block unchanged after the last body
// they write, moving only its directory offsets.  A DST counts its offsets
// from its first byte, magic included, as it does for its lumps, so the same
// rules hold in both directions.
#pragma once

#include <array>
#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/bsp_header.hpp"
#include "qstructs/image.hpp"

struct bspx_lump {
  static constexpr std::size_t name_size = 24;
  static constexpr std::size_t image_size = 32;
  std::array<char, name_size> name{};  // as stored: NUL-padded, no terminator when full
  int32 offset = 0;  // from the first byte of the file
  int32 size = 0;

  static constexpr void fields(auto& c, auto& l) {
    c(l.name);
    c(l.offset);
    c(l.size);
  }
  static bspx_lump decode(const unsigned char* image) { return decode_image<bspx_lump>(image); }
  void encode(unsigned char* image) const { encode_image(*this, image); }
  std::string_view lump_name() const { return fixed_name(name); }  // up to the first NUL, at most 24 bytes
};
static_assert(image_size_of<bspx_lump>() == bspx_lump::image_size);

class bspx_block {
 public:
  static constexpr char magic[4] = {'B', 'S', 'P', 'X'};
  static constexpr std::size_t head_size = 8;  // the magic and the count

  // What lies after the furthest lump of `header` in `src`, the view of the
  // level or DST whose header offsets count from the view's base.  No block
  // when nothing does, or up to 3 zero bytes (alignment padding, dropped);
  // a block when one stands there well-formed: zero bytes from E to A, the
  // magic at A, a count of 0 or more, the directory inside the file and every
  // lump inside the file at or after the end of the directory.  Anything else
  // throws "Source file holds data after its last lump, which would be
  // lost.\n" (a failure).  A file shorter than its lumps, or a view of
  // unknown length, holds no block: the lumps' own reading reports a short
  // file.  The stream's position is not kept.
  static bspx_block after_lumps(bounded_reader& src, const bsp_header& header);

  // True when write() writes nothing: the source held no block and no lump
  // was appended.  The output is then exactly what it was before blocks were
  // carried.
  bool empty() const { return start_ < 0 && appended_.empty(); }
  bool found() const { return start_ >= 0; }
  long long start() const { return start_; }  // A in the source (from its base), -1 without a block
  const std::vector<bspx_lump>& lumps() const { return lumps_; }  // the source's directory

  // Adds a lump of this name (at most 24 bytes) after the source's own ones:
  // the block written gets one more directory entry, the carried bodies move
  // by its 32 bytes, and the body goes after the carried bytes at the next
  // multiple of 4.  Without a block in the source, one is made for it.
  void append_lump(std::string_view name, std::vector<unsigned char> body);

  // Where write() puts the parts of the block when the output stands at
  // `here`.  Offsets past 2 GiB are write()'s to refuse.
  struct placement {
    long long at = 0;             // A in the output: the magic
    long long directory_end = 0;  // the carried bytes go from here...
    long long carried_from = 0;   // ...taken from here in the source
    long long carried = 0;        // ...this many
    std::vector<long long> appended_at;  // each appended body
    long long end = 0;            // the end of the block
    // The directory entry of lump `k` (the source's lumps first, then the
    // appended ones).
    long long entry_at(std::size_t k) const {
      return at + static_cast<long long>(head_size + k * bspx_lump::image_size);
    }
  };
  placement place(long long here) const;

  // Writes the block at the destination's position, the end of the output's
  // last body: zero bytes up to the next multiple of 4, the block's head and
  // directory with every offset moved by the distance the block moved, then
  // the source's bytes from the end of its directory to the end of the file
  // unchanged (bodies and whatever lies between or after them), then the
  // appended lumps.  Throws a message when a source read fails or an offset
  // would pass 2 GiB; the caller checks the destination.
  void write(bounded_reader& src, std::ostream& dst) const;

 private:
  struct appended_lump {
    bspx_lump entry;
    std::vector<unsigned char> body;
  };

  long long start_ = -1;  // A, from the view's base
  long long end_ = 0;     // the view's extent: the carried bytes end there
  std::vector<bspx_lump> lumps_;
  std::vector<appended_lump> appended_;
};
