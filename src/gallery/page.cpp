#include "gallery/page.hpp"

#include <algorithm>
#include <cmath>

#include "gallery/text_forms.hpp"

namespace {

constexpr int box = 128;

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
#search:focus { outline: 2px solid var(--accent); outline-offset: -1px; }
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
.file { display: block; direction: rtl; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
nav { display: flex; flex-wrap: wrap; gap: 6px; }
nav a { padding: 3px 10px; border: 1px solid var(--line); border-radius: 999px; color: var(--text);
        font-size: 13px; text-decoration: none; }
nav a:hover { border-color: var(--accent); }
nav a span { margin-left: 6px; color: var(--muted); }
section { scroll-margin-top: 72px; }
)css";

// Sorts the figures into sections once the page is there, and filters them
// by name as the search field changes.  Without scripts the page is one
// grid in identity order.
constexpr const char* script = R"js(
(function () {
  'use strict';
  var main = document.getElementById('textures');
  var search = document.getElementById('search');
  var shown = document.getElementById('shown');
  var figures = Array.prototype.slice.call(main.getElementsByTagName('figure'));
  var nav = document.getElementById('kinds');
  var titles = ['Animated', 'Sky', 'Liquids', 'Fences', 'Walls and everything else'];
  var ids = ['animated', 'sky', 'liquids', 'fences', 'walls'];
  function kindOf(name) {
    if (/^\+[0-9a-jA-J]/.test(name)) return 0;
    if (/^sky/i.test(name)) return 1;
    if (name.charAt(0) === '*') return 2;
    if (name.charAt(0) === '{') return 3;
    return 4;
  }
  function element(tag, className) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    return e;
  }
  var sections = titles.map(function (title, k) {
    var section = element('section');
    section.id = ids[k];
    var link = element('a');
    var linkCount = element('span');
    link.href = '#' + ids[k];
    link.appendChild(document.createTextNode(k === 4 ? 'Walls' : title));
    link.appendChild(linkCount);
    var heading = element('h2');
    var count = element('span');
    heading.appendChild(document.createTextNode(title));
    heading.appendChild(count);
    var body = element('div', k === 0 ? 'groups' : 'grid');
    section.appendChild(heading);
    section.appendChild(body);
    return { section: section, count: count, link: link, linkCount: linkCount, body: body, figures: [] };
  });
  // Animated textures: "+0button", "+1button" ... and "+abutton" ... are
  // the frames of "button".
  var groups = [], byKey = Object.create(null);
  figures.forEach(function (figure) {
    var name = figure.getAttribute('data-name');
    var k = kindOf(name);
    sections[k].figures.push(figure);
    if (k !== 0) {
      sections[k].body.appendChild(figure);
      return;
    }
    var key = name.slice(2);
    var group = byKey[key];
    if (!group) {
      group = byKey[key] = { key: key, element: element('div', 'group'), frames: element('div', 'frames'), figures: [] };
      groups.push(group);
    }
    group.figures.push(figure);
    group.frames.appendChild(figure);
  });
  groups.sort(function (a, b) { return a.key < b.key ? -1 : a.key > b.key ? 1 : 0; });
  groups.forEach(function (group) {
    var label = element('div');
    var b = element('b');
    b.textContent = group.key;
    label.appendChild(b);
    label.appendChild(document.createTextNode(' \u00b7 ' + group.figures.length +
                                              (group.figures.length === 1 ? ' frame' : ' frames')));
    group.element.appendChild(label);
    group.element.appendChild(group.frames);
    sections[0].body.appendChild(group.element);
  });
  main.className = '';
  sections.forEach(function (s) {
    if (!s.figures.length) return;
    main.appendChild(s.section);
    nav.appendChild(s.link);
  });

  function filter() {
    var wanted = search.value.trim().toLowerCase();
    var visible = 0;
    figures.forEach(function (figure) {
      var match = figure.getAttribute('data-name').toLowerCase().indexOf(wanted) !== -1;
      figure.hidden = !match;
      if (match) visible++;
    });
    groups.forEach(function (group) {
      group.element.hidden = group.figures.every(function (f) { return f.hidden; });
    });
    sections.forEach(function (s) {
      var n = s.figures.filter(function (f) { return !f.hidden; }).length;
      s.count.textContent = wanted ? n + ' of ' + s.figures.length : String(s.figures.length);
      s.section.hidden = n === 0;
      s.linkCount.textContent = String(n);
      s.link.hidden = n === 0;
    });
    shown.textContent = wanted ? visible + ' of ' + figures.length + ' shown' : '';
  }
  search.addEventListener('input', filter);
  filter();
})();
)js";

void append_number(std::string& out, long long n) { out.append(std::to_string(n)); }

}  // namespace

void shown_size(int width, int height, int& shown_width, int& shown_height) {
  const int longest = std::max(width, height);
  const double scale = longest <= box ? static_cast<double>(box / longest) : static_cast<double>(box) / longest;
  shown_width = std::max(1, static_cast<int>(std::lround(width * scale)));
  shown_height = std::max(1, static_cast<int>(std::lround(height * scale)));
}

std::string page_head(const filelist& files, long long pictures) {
  std::string out;
  const std::string count = std::to_string(pictures) + (pictures == 1 ? " texture" : " textures");
  const std::string from = "from " + std::to_string(files.count()) + (files.count() == 1 ? " file" : " files");
  out.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  out.append(count);
  out.append("</title>\n<style>");
  out.append(style);
  out.append("</style>\n</head>\n<body>\n<header>\n<h1>");
  out.append(count);
  out.append("<small>");
  out.append(from);
  out.append("</small></h1>\n"
             "<input id=\"search\" type=\"search\" placeholder=\"Filter by name\" autocomplete=\"off\" "
             "spellcheck=\"false\" aria-label=\"Filter by name\" autofocus>\n<span id=\"shown\"></span>\n"
             "<nav id=\"kinds\"></nav>\n</header>\n");
  out.append("<details>\n<summary>The files</summary>\n<ol>\n");
  for (int k = 0; k < files.count(); ++k) {
    out.append("<li><b>#");
    append_number(out, k + 1);
    out.append("</b>");
    out.append(html_text(file_name_text(files[k])));
    out.append("</li>\n");
  }
  out.append("</ol>\n</details>\n<main id=\"textures\" class=\"grid\">\n");
  return out;
}

std::string page_figure(const miptex_id& id, std::string_view png, std::string_view file, long long offset) {
  const std::string name = html_text(latin1_to_utf8(id.name_view()));
  const std::string link = html_text(url_path(png));
  const std::string full_name = html_text(file_name_text(file));
  const std::string at = "at " + std::to_string(offset);
  int shown_width = 0, shown_height = 0;
  shown_size(id.width, id.height, shown_width, shown_height);

  std::string out;
  out.reserve(400 + 2 * full_name.size());
  out.append("<figure data-name=\"");
  out.append(name);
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
  // A long file name is cut at its start, so the end of it shows.
  out.append("</span><span class=\"where\" title=\"");
  out.append(full_name);
  out.append(" ");
  out.append(at);
  out.append("\"><span class=\"file\"><bdi>");
  out.append(full_name);
  out.append("</bdi></span> ");
  out.append(at);
  out.append("</span></figcaption></figure>\n");
  return out;
}

std::string page_tail() {
  std::string out = "</main>\n<script>";
  out.append(script);
  out.append("</script>\n</body>\n</html>\n");
  return out;
}
