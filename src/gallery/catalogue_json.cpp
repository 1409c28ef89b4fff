/*
 * Builds the catalogue as strings to be joined in order: the head opens the texture array, each
 * texture adds an element, and the tail closes array and object. Only the small inner objects pass
 * through the JSON library.
 */
#include "gallery/catalogue_json.hpp"

#include <nlohmann/json.hpp>

#include "gallery/text_forms.hpp"

using json = nlohmann::ordered_json;

std::string json_head(const page_files& files, const location& palette) {
  std::string out = "{\"files\": [";
  for (int k = 0; k < static_cast<int>(files.names().size()); ++k) {
    out.append(k == 0 ? "\n  " : ",\n  ");
    json file = {{"number", k + 1}, {"name", file_name_text(files.names()[static_cast<std::size_t>(k)])}};
    int archive = 0;
    long long start = 0;
    // Files outside an archive return false here and get neither key.
    if (files.member_place(k, archive, start)) {
      file["archive"] = archive + 1;
      file["start"] = start;
    }
    out.append(file.dump());
  }
  out.append("\n],\n\"palette\": ");
  out.append(json{{"file", palette.file + 1}, {"offset", palette.offset}}.dump());
  out.append(",\n\"textures\": [");
  return out;
}

std::string json_texture(const miptex_id& id, const location& at, std::string_view png, bool first) {
  // dump() throws on text that is not UTF-8, so the raw name bytes are converted first.
  const json texture = {{"name", latin1_to_utf8(id.name_view())},
                        {"width", id.width},
                        {"height", id.height},
                        {"file", at.file + 1},
                        {"offset", at.offset},
                        {"png", std::string(png)}};
  // The separator leads, so no comma trails the last texture.
  return (first ? "\n  " : ",\n  ") + texture.dump();
}

std::string json_tail() { return "\n]}\n"; }
