/*
 * Builds the HTML page as strings that must be written in order: a head, one figure per texture, a
 * tail. The head carries the style sheet, the file choice and the file list, and leaves the main
 * element open for the figures; the tail closes it and adds the script. Files are indexed from 0
 * here and shown by number from 1, and that number links an option of the file choice to the
 * data-file of the figures.
 */
#include "gallery/page.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gallery/page_script.hpp"
#include "gallery/text_forms.hpp"

namespace {

// Longest side of a shown picture in CSS pixels. The style sheet repeats it as the 128px width and
// height of "figure a", so the two must change together.
constexpr int box = 128;

// The [hidden] rule needs its !important: the display values set for figure, nav and others would
// otherwise override the hidden attribute. A figure is at least 158px wide, which leaves 136px
// inside its padding and border, enough for the 128px picture box.
constexpr const char* style = R"css(
:root { color-scheme: dark; --bg: #15161a; --card: #1f2127; --line: #2d3038; --text: #e6e6e9;
        --muted: #9b9da6; --faint: #6c6f78; --accent: #e5ad4f; }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; background: var(--bg); color: var(--text);
       font: 14px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; }
header { position: sticky; top: 0; z-index: 1; display: flex; flex-wrap: wrap; align-items: baseline;
         gap: 10px 22px; padding: 14px 24px; background: rgba(21, 22, 26, 0.96);
         border-bottom: 1px solid var(--line); }
h1 { margin: 0; font-size: 20px; font-weight: 650; }
h1 small { margin-left: 8px; color: var(--muted); font-size: 14px; font-weight: 400; }
#search { flex: 0 1 340px; padding: 7px 12px; border: 1px solid var(--line); border-radius: 6px;
          background: #0e0f12; color: var(--text); font: inherit; font-size: 15px; }
#search:focus, #file:focus { outline: 2px solid var(--accent); outline-offset: -1px; }
#file { max-width: 340px; padding: 6px 8px; border: 1px solid var(--line); border-radius: 6px;
        background: #0e0f12; color: var(--text); font: inherit; }
#shown { color: var(--muted); }
details { margin: 12px 24px 0; color: var(--muted); }
summary { cursor: pointer; }
details ol { margin: 6px 0 0; padding: 0; list-style: none;
             font: 12px/1.6 ui-monospace, "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; }
details li b { color: var(--accent); font-weight: 400; margin-right: 8px; }
main { padding: 4px 24px 48px; }
h2 { margin: 24px 0 10px; color: var(--accent); font-size: 13px; font-weight: 650;
     letter-spacing: 0.08em; text-transform: uppercase; }
h2 span { margin-left: 8px; color: var(--faint); font-weight: 400; letter-spacing: 0; text-transform: none; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(158px, 1fr)); gap: 10px; }
.groups { display: flex; flex-wrap: wrap; gap: 10px; }
.group { padding: 8px 8px 10px; border: 1px solid var(--line); border-radius: 10px; background: #1a1b20; }
.group > div { margin: 0 2px 8px; color: var(--muted); font-size: 12px; }
.group > div b { color: var(--text); font: 600 13px ui-monospace, "DejaVu Sans Mono", monospace; }
.frames { display: flex; flex-wrap: wrap; gap: 8px; }
.frames figure { width: 158px; }
figure { display: flex; flex-direction: column; align-items: center; margin: 0; padding: 10px;
         border: 1px solid var(--line); border-radius: 8px; background: var(--card); }
figure a { display: flex; align-items: center; justify-content: center; width: 128px; height: 128px;
           background: repeating-conic-gradient(#2a2c33 0 25%, #32343c 0 50%) 0 0 / 16px 16px; }
figure img { image-rendering: pixelated; }
figcaption { width: 100%; margin-top: 8px; text-align: center; }
.name { display: block; font: 600 13px ui-monospace, "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; }
.size { color: var(--muted); font-size: 12px; }
.where { display: block; margin-top: 2px; color: var(--faint); font-size: 11px; }
.file { display: flex; justify-content: center; white-space: nowrap; overflow: hidden; }
.file .head { min-width: 0; overflow: hidden; text-overflow: ellipsis; }
.file .tail { flex-shrink: 0; }
#notice { flex-basis: 100%; margin: 0; color: var(--accent); }
nav { display: flex; flex-wrap: wrap; gap: 6px; }
nav a { padding: 3px 10px; border: 1px solid var(--line); border-radius: 999px; color: var(--text);
        font-size: 13px; text-decoration: none; }
nav a:hover { border-color: var(--accent); }
nav a span { margin-left: 6px; color: var(--muted); }
section { scroll-margin-top: 72px; }
)css";

void append_number(std::string& out, long long n) { out.append(std::to_string(n)); }

// The files that gave textures, each by its name below the folder they all
// share (the full name in its title) and its count, numbered as in the list
// of files.
void append_file_choice(std::string& out, const std::vector<std::string>& files,
                        const std::vector<long long>& textures_of_file) {
  // The folder prefix common to the files that gave textures, narrowed file by file. It stays
  // empty or ends in "/".
  std::string shared;
  bool first = true;
  for (int k = 0; k < static_cast<int>(files.size()); ++k) {
    // The second loop skips the same files. Both tests must agree, since only the files seen here
    // are sure to start with the shared prefix.
    if (textures_of_file[static_cast<std::size_t>(k)] == 0) continue;
    const std::string name = files[k];
    // Without a "/" rfind gives npos, and adding 1 wraps it to 0, so the folder is empty.
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    // A flag is used because an empty prefix can also mean that the files seen so far share
    // nothing; it must not be filled again then.
    if (first) shared = folder;
    first = false;
    std::size_t same = 0;
    while (same < shared.size() && same < folder.size() && shared[same] == folder[same]) ++same;
    // The match runs by characters and may stop inside a folder's name: "/q/maps1/" and
    // "/q/maps2/" leave "/q/maps", which the next lines cut back to "/q/".
    shared.resize(same);
    const std::size_t slash = shared.rfind('/');
    shared.resize(slash == std::string::npos ? 0 : slash + 1);
  }
  out.append("<select id=\"file\" aria-label=\"Show the textures of one file\">\n<option value=\"\">All files</option>\n");
  for (int k = 0; k < static_cast<int>(files.size()); ++k) {
    const long long n = textures_of_file[static_cast<std::size_t>(k)];
    if (n == 0) continue;
    const std::string full = std::string(files[k]);
    // The prefix is removed from the raw name, before conversion and escaping change its length.
    // With a single file the prefix is its whole folder, so just its own name is shown.
    const std::string name = html_text(file_name_text(full.substr(shared.size())));
    out.append("<option value=\"");
    // The same number that page_figure writes as data-file and the list of files shows after "#".
    append_number(out, k + 1);
    out.append("\" data-name=\"").append(name).append("\" title=\"").append(html_text(file_name_text(full)));
    out.append("\">").append(name).append(" (");
    append_number(out, n);
    out.append(")</option>\n");
  }
  out.append("</select>\n");
}

}  // namespace

// Up to 128 the division is between integers, so the scale is whole: 48 x 16 gets 128 / 48 = 2 and
// is shown at 96 x 32. Above that it is a fraction: 256 x 64 gets 0.5 and is shown at 128 x 32.
// The longer side must be at least 1, as it is the divisor.
void shown_size(int width, int height, int& shown_width, int& shown_height) {
  const int longest = std::max(width, height);
  const double scale = longest <= box ? static_cast<double>(box / longest) : static_cast<double>(box) / longest;
  // Keeps a very thin picture visible: 2048 x 4 is scaled by 0.0625, its height rounds to 0 and is
  // raised to 1.
  shown_width = std::max(1, static_cast<int>(std::lround(width * scale)));
  shown_height = std::max(1, static_cast<int>(std::lround(height * scale)));
}

// `textures_of_file` runs parallel to `files` and needs an entry for each of them; `palette_file`
// is an index from 0, not a shown number.
std::string page_head(const std::vector<std::string>& files, const std::vector<long long>& textures_of_file, int palette_file,
                      long long pictures) {
  std::string out;
  const std::string count = std::to_string(pictures) + (pictures == 1 ? " texture" : " textures");
  // Counts the whole list, including files that gave no texture and so are missing from the file
  // choice.
  const std::string from = "from " + std::to_string(static_cast<int>(files.size())) + (static_cast<int>(files.size()) == 1 ? " file" : " files");
  out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  out.append(count);
  out.append("</title>\n<style>");
  // Goes in unescaped, because browsers do not decode character references inside a style element.
  out.append(style);
  out.append("</style>\n</head>\n<body>\n<header>\n<h1>");
  out.append(count);
  out.append("<small>");
  out.append(from);
  out.append("</small>");
  const std::string palette = file_name_text(files[palette_file]);
  out.append("<small id=\"palette\" title=\"");
  out.append(html_text(palette));
  out.append("\">palette: ");
  // Its name from the file on disk on: an archive's member shows in which.
  const std::size_t member = palette.find("//");
  // For "/q/pak0.pak//gfx/palette.lmp" the search starts just before the "//" and finds the slash
  // after "q", so "pak0.pak//gfx/palette.lmp" is shown. For a plain "/q/palette.lmp" the last
  // slash counts, giving "palette.lmp". With no slash at all, npos + 1 is 0 and the whole name is
  // kept.
  const std::size_t own = member == std::string::npos ? palette.rfind('/') : palette.rfind('/', member - 1);
  out.append(html_text(palette.substr(own + 1)));
  out.append("</small></h1>\n"
             "<input id=\"search\" type=\"search\" placeholder=\"Filter by name\" autocomplete=\"off\" "
             "spellcheck=\"false\" aria-label=\"Filter by name\" autofocus>\n");
  append_file_choice(out, files, textures_of_file);
  out.append("<span id=\"shown\"></span>\n<nav id=\"kinds\"></nav>\n"
             "<p id=\"notice\" role=\"status\" hidden></p>\n</header>\n");
  out.append("<details>\n<summary>The files</summary>\n<ol>\n");
  // Lists every file, with or without textures, so that the numbers have no gaps.
  for (int k = 0; k < static_cast<int>(files.size()); ++k) {
    out.append("<li><b>#");
    append_number(out, k + 1);
    out.append("</b>");
    out.append(html_text(file_name_text(files[k])));
    out.append("</li>\n");
  }
  out.append("</ol>\n</details>\n<main id=\"textures\" class=\"grid\">\n");
  return out;
}

std::string page_figure(const miptex_id& id, std::string_view png, int file_number, std::string_view file,
                        long long offset) {
  const std::string name = html_text(latin1_to_utf8(id.name_view()));
  // The name is made a URL path first and escaped for the attribute second. In a bare href the "#"
  // of a file such as "#water0.png" would start a fragment.
  const std::string link = html_text(url_path(png));
  const std::string shown_file = file_name_text(file);
  const std::string full_name = html_text(shown_file);
  // A long file name is cut in its middle: the start of its path and its
  // own name (after the last "/") both show.
  const std::size_t own = shown_file.rfind('/') + 1;
  // Split before escaping, so the cut cannot fall inside a character reference. "/q/id1/pak0.pak"
  // gives the head "/q/id1/", which the style sheet lets shrink to an ellipsis, and the tail
  // "pak0.pak", which keeps its width. A name without "/" is all tail.
  const std::string head = html_text(shown_file.substr(0, own)), tail = html_text(shown_file.substr(own));
  const std::string at = "at " + std::to_string(offset);
  int shown_width = 0, shown_height = 0;
  shown_size(id.width, id.height, shown_width, shown_height);

  std::string out;
  // An estimate to save reallocations; the full name goes in twice, once in the title and once as
  // head and tail.
  out.reserve(400 + 2 * full_name.size());
  out.append("<figure data-name=\"");
  out.append(name);
  out.append("\" data-file=\"");
  append_number(out, file_number);
  // The data attributes and the caption give the texture's real size, while the img below gets the
  // scaled one.
  out.append("\" data-width=\"");
  append_number(out, id.width);
  out.append("\" data-height=\"");
  append_number(out, id.height);
  out.append("\"><a href=\"");
  out.append(link);
  out.append("\"><img src=\"");
  out.append(link);
  out.append("\" width=\"");
  append_number(out, shown_width);
  out.append("\" height=\"");
  append_number(out, shown_height);
  out.append("\" alt=\"");
  out.append(name);
  out.append("\"></a><figcaption><span class=\"name\">");
  out.append(name);
  out.append("</span><span class=\"size\">");
  append_number(out, id.width);
  out.append(" x ");
  append_number(out, id.height);
  out.append("</span><span class=\"where\" title=\"");
  out.append(full_name);
  out.append(" ");
  out.append(at);
  out.append("\"><span class=\"file\"><span class=\"head\">");
  out.append(head);
  out.append("</span><span class=\"tail\">");
  out.append(tail);
  out.append("</span></span> ");
  out.append(at);
  out.append("</span></figcaption></figure>\n");
  return out;
}

std::string page_tail() {
  std::string out = "</main>\n<script>";
  // Placed after the figures, so they are already in the document when the script runs. It is not
  // escaped, and so must not contain a closing script tag.
  out.append(page_script);
  out.append("</script>\n</body>\n</html>\n");
  return out;
}
