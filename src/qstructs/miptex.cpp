#include "qstructs/miptex.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "utility/messages.hpp"

namespace {

constexpr int32 round16(int32 n) { return (n + 15) & ~15; }

miptex_id make_id(const char* text, int32 width, int32 height) {
  miptex_id id{};
  set_fixed_name(id.name, miptex_id::name_size, text);
  id.width = width;
  id.height = height;
  return id;
}

}  // namespace

const miptex_id miptex_id::palette_id = make_id("palette", 256, 3);
const miptex_id miptex_id::bad_id = make_id("bad in old BSP", 0, 0);

bool miptex_id::operator<(const miptex_id& other) const {
  // One pass over both names, bytes unsigned: a NUL ends a name and is below
  // every other byte, so a proper prefix comes first.  The catalogue's map
  // calls this for every miptexture read, which makes it worth the loop.
  for (std::size_t i = 0; i < name_size; ++i) {
    const auto a = static_cast<unsigned char>(name[i]);
    const auto b = static_cast<unsigned char>(other.name[i]);
    if (a != b) return a < b;
    if (a == 0) break;
  }
  if (width != other.width) return width < other.width;
  return height < other.height;
}

bool miptex_id::operator==(const miptex_id& other) const {
  return width == other.width && height == other.height && name_view() == other.name_view();
}

bool miptex_id::is_valid() const {
  auto fits = [](int32 n) { return n >= 1 && n <= 8192 && n % 8 == 0; };
  return (fits(width) && fits(height)) || *this == palette_id;
}

bool miptex_id::is_texture() const { return is_valid() && !(*this == palette_id); }

void miptex_id::clean() { zero_fill(name, name_size); }

mip_geometry::mip_geometry(const miptex_id& id) {
  int32 at = 0;
  for (int i = 0; i < levels; ++i) {
    size[i] = level_size(id, i);
    start[i] = at;
    at += round16(size[i]);
  }
  total = at;
}

miptex_header miptex_header::normalised(const miptex_id& id) {
  miptex_header h;
  h.id = id;
  const mip_geometry levels(id);
  for (int i = 0; i < mip_geometry::levels; ++i) h.level_offset[i] = static_cast<int32>(image_size) + levels.start[i];
  return h;
}

void append_decimal(std::string& out, long long n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_printed(std::string& out, const miptex_id& id) {
  out.push_back('"');
  out.append(id.name_view());
  out.append("\" (");
  append_decimal(out, id.width);
  out.push_back('x');
  append_decimal(out, id.height);
  out.push_back(')');
}

std::ostream& operator<<(std::ostream& out, const miptex_id& id) {
  std::string text;
  append_printed(text, id);
  return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// ---- miptex --------------------------------------------------------------

namespace {

// The palette's 768 bytes, kept in `data` unless it is null.
bool read_palette(bounded_reader& in, miptex_id& id, std::vector<unsigned char>* data) {
  id = miptex_id::palette_id;
  unsigned char scratch[miptex::palette_size];
  unsigned char* into = scratch;
  if (data != nullptr) {
    data->assign(miptex::palette_size, 0);
    into = data->data();
  }
  return in.read(into, miptex::palette_size);
}

}  // namespace

bool miptex::read_record(bounded_reader& in, bool palette, miptex_id& id, std::vector<unsigned char>* data) {
  if (palette) return read_palette(in, id, data);
  std::istream& stream = in.stream();
  const long long start = in.position();
  read_image(id, in);
  // A texture record may not call itself the palette: in a catalogue that
  // identity always means the 768 colour bytes, and a WAD2 gathered from an
  // IDX would write a palette lump cut from the texture's pixels.
  if (in.failed() || !id.is_texture()) return false;
  id.clean();

  int32 level_offset[mip_levels];
  read_image(level_offset, in);
  bool all_zero = true;
  for (const int32 offset : level_offset) all_zero = all_zero && offset == 0;
  // Map compilers write a header with all four offsets 0 for a texture kept
  // in an external WAD: there are no pixels here to take.
  if (!in.failed() && all_zero) return false;

  const mip_geometry levels(id);
  long long at[mip_levels], count[mip_levels];
  bool fits = true;
  for (int i = 0; i < mip_levels; ++i) {
    at[i] = start + level_offset[i];
    count[i] = levels.size[i];
    fits = fits && in.holds(at[i], count[i]);
  }
  const bool keep = data != nullptr && fits;
  if (keep) data->assign(static_cast<std::size_t>(levels.total), 0);

  for (int i = 0; i < mip_levels; ++i) {
    if (in.failed() || at[i] < in.base()) throw failure("Bad offset in miptexture!");
    if (!in.holds(at[i], count[i])) {
      // The level runs past the end: the read would come up short.
      stream.setstate(std::ios_base::failbit | std::ios_base::eofbit);
      continue;
    }
    if (!keep && in.end() >= 0) {
      // Nothing to read, and the view holds the level: only where the
      // stream is left afterwards counts, the end of the last level.
      if (i == mip_levels - 1) stream.seekg(at[i] + count[i]);
      continue;
    }
    if (!in.seek(at[i])) throw failure("Bad offset in miptexture!");
    if (keep)
      in.read(data->data() + levels.start[i], static_cast<std::size_t>(count[i]));
    else
      stream.seekg(at[i] + count[i]);
  }
  return !in.failed();
}

miptex::miptex(bounded_reader& in, bool palette) : palette_(palette) {
  if (!read_record(in, palette, id_, &data_)) drop();
}

miptex::miptex(std::istream& in, bool palette) : palette_(palette) {
  bounded_reader whole(in);
  if (!read_record(whole, palette, id_, &data_)) drop();
}

bool miptex::probe(bounded_reader& in, bool palette, miptex_id& id) { return read_record(in, palette, id, nullptr); }

bool miptex::is_whole() const {
  if (!is_valid()) return false;
  return data_size() == (palette_ ? palette_size : mip_geometry(id_).total);
}

int32 miptex::imagesize(int level) const { return mip_geometry::level_size(id_, level); }

bool miptex::write_bytes(std::ostream& out) const {
  if (!is_valid()) return false;
  if (!palette_) {
    write_image(miptex_header::normalised(id_), out);
  }
  ::write_bytes(out, data_.data(), data_.size());
  return !out.fail();
}

bool miptex::same_as(const miptex& other) const {
  return is_valid() && other.is_valid() && static_cast<miptex_id>(*this) == static_cast<miptex_id>(other) &&
         data_ == other.data_;
}
