// Miptextures: wall textures of four mip levels, one byte a pixel, and the
// 768-byte palette carried through the same class.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qstructs/bounded_reader.hpp"
#include "qstructs/image.hpp"

// A miptexture's identity: name, width and height.  Ordered by the name's
// bytes (unsigned, a proper prefix first; case matters), then width, then
// height.  Only the bytes up to the first NUL (at most 16) count.
struct miptex_id {
  static constexpr std::size_t image_size = 24;
  static constexpr std::size_t name_size = 16;
  static const miptex_id palette_id;  // "palette" 256 x 3
  static const miptex_id bad_id;      // "bad in old BSP" 0 x 0, an invalid miptexture

  char name[name_size];
  int32 width;
  int32 height;

  static constexpr void fields(auto& c, auto& id) {
    c(id.name);
    c(id.width);
    c(id.height);
  }
  std::string_view name_view() const { return fixed_name(name); }
  bool operator<(const miptex_id& other) const;
  bool operator==(const miptex_id& other) const;
  // Width and height multiples of 8 in 1 ... 8192, or the palette's identity.
  bool is_valid() const;
  // A valid identity other than the palette's: one a texture record may have.
  bool is_texture() const;
  void clean();

  void encode(unsigned char* image) const { encode_image(*this, image); }
  static miptex_id decode(const unsigned char* image) { return decode_image<miptex_id>(image); }
};
static_assert(image_size_of<miptex_id>() == miptex_id::image_size);

// Where the four levels of a miptexture lie.  Level i holds
// width * height / 4^i pixels.  In memory, and after the header in a record
// as this program writes it, the levels lie one after another, each
// starting at a multiple of 16 bytes, the gaps zero.
struct mip_geometry {
  static constexpr int levels = 4;
  int32 size[levels];   // pixels of each level
  int32 start[levels];  // where each level starts, from the first pixel
  int32 total;          // the bytes of all four, gaps included

  explicit mip_geometry(const miptex_id& id);
  static int32 level_size(const miptex_id& id, int level) { return (id.width * id.height) >> (2 * level); }
};

// The first bytes of a miptexture record: the identity, then the offsets of
// the four levels from the record's first byte.
struct miptex_header {
  static constexpr std::size_t image_size = miptex_id::image_size + 4 * mip_geometry::levels;
  miptex_id id{};
  int32 level_offset[mip_geometry::levels] = {};

  static constexpr void fields(auto& c, auto& h) {
    c(h.id);
    c(h.level_offset);
  }
  // The header this program writes for `id`: the levels placed by
  // mip_geometry right after the header.
  static miptex_header normalised(const miptex_id& id);
};
static_assert(image_size_of<miptex_header>() == miptex_header::image_size);

// "name" (WxH)
std::ostream& operator<<(std::ostream& out, const miptex_id& id);
// The same text appended to a string, for output put together line by line.
void append_printed(std::string& out, const miptex_id& id);
// A number in decimal appended to a string.
void append_decimal(std::string& out, long long n);

// One miptexture or the palette, owning its pixels.  In memory the four
// levels lie where mip_geometry places them, as write_bytes writes them.
class miptex {
 public:
  static constexpr int32 palette_size = 768;
  static constexpr int mip_levels = mip_geometry::levels;
  static constexpr std::size_t header_size = miptex_header::image_size;

  miptex() = default;
  // Reads a miptexture record (or, with `palette`, 768 palette bytes) that
  // begins at the stream's position, within the view: the file or the
  // archive member the record belongs to.  Level offsets are taken as they
  // are, in any order; level sizes follow from width and height.  An
  // unreadable or invalid identity, the palette's identity, a record whose
  // level offsets are all 0 (its pixels are kept outside the level), or a
  // record cut inside level 3 gives an invalid miptexture without a message;
  // a level offset that cannot be reached, or a record cut inside levels 0
  // to 2, throws
  // "Bad offset in miptexture!".  Nothing is allocated for levels that the
  // view cannot hold.
  miptex(bounded_reader& in, bool palette);
  // The same within the whole stream.
  miptex(std::istream& in, bool palette);

  // The pixels live in a standard container, so copies are deep and a
  // record moved from holds nothing, as the defaults make them.
  void becopy(const miptex& other) { *this = other; }
  void drop() { data_ = {}; }

  // Writes the record in the normalised form (or the palette's 768 bytes);
  // false, writing nothing, for an invalid record.
  bool write_bytes(std::ostream& out) const;
  int32 imagesize(int level) const;
  // A valid record always holds pixels; an invalid one holds none.
  bool is_valid() const { return !data_.empty(); }
  bool is_palette() const { return palette_; }
  // Valid, holding exactly the bytes its identity needs: the palette's 768,
  // or a texture's four levels as mip_geometry places them.
  bool is_whole() const;
  operator miptex_id() const { return is_valid() ? id_ : miptex_id::bad_id; }
  int32 data_size() const { return static_cast<int32>(data_.size()); }
  const unsigned char* pixels() const { return data_.data(); }
  // Same identity and the same pixels in all four levels.
  bool same_as(const miptex& other) const;

  // What the constructor would find at the stream's position (identity,
  // validity, messages and the stream's state afterwards), without keeping
  // any pixels.  Returns the validity.
  static bool probe(bounded_reader& in, bool palette, miptex_id& id);

 private:
  static bool read_record(bounded_reader& in, bool palette, miptex_id& id, std::vector<unsigned char>* data);

  miptex_id id_{};
  std::vector<unsigned char> data_;
  bool palette_ = false;
};
