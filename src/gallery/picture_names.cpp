#include "gallery/picture_names.hpp"

std::string picture_stem(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string stem;
  stem.reserve(name.size() + 8);
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '_' ||
                      c == '-' || c == '+' || c == '#';
    if (c == '*') {
      stem.push_back('#');
    } else if (kept) {
      stem.push_back(c);
    } else {
      stem.push_back('%');
      stem.push_back(hex[b >> 4]);
      stem.push_back(hex[b & 15]);
    }
  }
  return stem;
}

std::string picture_namer::next(const miptex_id& id, bool shares_name) {
  std::string name = picture_stem(id.name_view());
  if (shares_name) {
    name.push_back('_');
    name.append(std::to_string(id.width));
    name.push_back('x');
    name.append(std::to_string(id.height));
  }
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // A stem never holds "~", so a name with a "~N" added never meets another.
  const unsigned seen = ++given_[folded];
  if (seen > 1) {
    name.push_back('~');
    name.append(std::to_string(seen));
  }
  name.append(".png");
  return name;
}
