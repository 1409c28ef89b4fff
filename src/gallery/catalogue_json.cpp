/*
 * Produces catalogue.json as text in three parts that are valid JSON only when joined in order:
 * the head leaves the texture array open, each texture adds one element, and the tail closes array
 * and object.
 */
#include "gallery/catalogue_json.hpp"

#include <nlohmann/json.hpp>

#include "gallery/text_forms.hpp"

using json = nlohmann::ordered_json;

std::string json_head(const filelist& files, const location& palette) {
  std::string out = "{\"files\": [";
  for (int k = 0; k < files.count(); ++k) {
    out.append(k == 0 ? "\n  " : ",\n  ");
    out.append(json{{"number", k + 1}, {"name", file_name_text(files[k])}}.dump());
  }
  out.append("\n],\n\"palette\": ");
  out.append(json{{"file", palette.file + 1}, {"offset", palette.offset}}.dump());
  out.append(",\n\"textures\": [");
  return out;
}

std::string json_texture(const miptex_id& id, const location& at, std::string_view png, bool first) {
  const json texture = {{"name", latin1_to_utf8(id.name_view())},
                        {"width", id.width},
                        {"height", id.height},
                        {"file", at.file + 1},
                        {"offset", at.offset},
                        {"png", std::string(png)}};
  // The separator goes before the element, so no comma is left after the last texture, wherever
  // the list ends.
  return (first ? "\n  " : ",\n  ") + texture.dump();
}

std::string json_tail() { return "\n]}\n"; }
