/*
 * Turns texture names into file names that stay distinct even where letter case is ignored. The
 * constructor hashes the folded name of each picture and sorts the hashes, so next() can tell by a
 * binary search whether a name may be contested, and counts takers only for those. Both build
 * names through unnumbered(), since the hashes match only if the names are formed alike.
 */
#include "gallery/picture_names.hpp"

#include <algorithm>
#include <iterator>

#include "gallery/text_forms.hpp"

std::string picture_stem(std::string_view name) {
  std::string stem(name);
  // Done before escaping, which would otherwise write "%2A". "*lava" and "#lava" thus share the
  // stem "#lava", and next() tells them apart by number.
  std::replace(stem.begin(), stem.end(), '*', '#');
  return percent_escaped(stem, "_-+#");
}

bool is_palette_entry(picture_names::entry it) { return it->first == miptex_id::palette_id; }

// Keeps a reference to the map, which must outlive this object and stay unchanged, since the
// hashes are taken only here.
picture_names::picture_names(const miptex_index::map_type& entries) : entries_(entries) {
  hashes_.reserve(entries.size());
  std::string name, folded;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (is_palette_entry(it)) continue;
    unnumbered(it, name, folded);
    hashes_.push_back(hash(folded));
  }
  std::sort(hashes_.begin(), hashes_.end());
}

std::uint64_t picture_names::hash(std::string_view folded) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (const char c : folded) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// The size is added when a neighbour has the same name, so "wall" in 64x64 and 32x32 gives
// "wall_64x64" and "wall_32x32". Palette entries are stepped over, as they take no file name.
void picture_names::unnumbered(entry it, std::string& name, std::string& folded) const {
  const miptex_id& id = it->first;
  const auto same_name = [&](entry other) {
    return other->first.name_view() == id.name_view() && !is_palette_entry(other);
  };
  // Identities of one name lie together in identity order.
  bool shared = false;
  for (auto before = it; !shared && before != entries_.begin();) {
    --before;
    if (before->first.name_view() != id.name_view()) break;
    shared = same_name(before);
  }
  for (auto after = std::next(it); !shared && after != entries_.end(); ++after) {
    if (after->first.name_view() != id.name_view()) break;
    shared = same_name(after);
  }
  name = picture_stem(id.name_view());
  if (shared) {
    name.push_back('_');
    name.append(std::to_string(id.width));
    name.push_back('x');
    name.append(std::to_string(id.height));
  }
  folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Equal hashes only hint at a clash; the count is kept by the folded name itself, so two different
// names with one hash both stay unnumbered.
std::string picture_names::next(entry it) {
  std::string name, folded;
  unnumbered(it, name, folded);
  const auto [first, last] = std::equal_range(hashes_.begin(), hashes_.end(), hash(folded));
  // A name no other picture can take (the usual case) needs no record.  A
  // stem never holds "~", so a name with a "~N" added never meets another.
  if (last - first > 1) {
    // For "Wall" and then "wall" the count goes 1, 2: the first stays "Wall.png", the second
    // becomes "wall~2.png".
    const unsigned taken = ++clashing_[folded];
    if (taken > 1) {
      name.push_back('~');
      name.append(std::to_string(taken));
    }
  }
  name.append(".png");
  return name;
}
