/*
 * Holds the script that turns the plain grid of figures into sections and then narrows what they
 * show. Loading it moves each figure, without copying it, into the section its name selects, so
 * one list of figures serves both the sections and the filter. Typing or choosing a file clears
 * missingFile, filters, then rewrites the address; a changed address goes the other way, through
 * restore and then filter, when it carries a search or a file. At the start restore runs before
 * filter, so the first counts and the first notice already follow the address.
 */
#include "gallery/page_script.hpp"

// A raw string, so the script's quotes and backslashes reach the page unchanged; the closing
// delimiter must not occur inside it. The script looks its elements up at once, so it must run
// after them. The numbers kindOf returns index titles, ids and sections alike, and its first
// matching test wins: "+0button" gives 0 and the group key "button", "+zap" gives 4 since z lies
// beyond j. byKey has no prototype, so a key such as "constructor" finds no inherited value.
// Values are URL-encoded before they are joined, so an "&" in a search cannot split the address.
const char* const page_script = R"js(
(function () {
  'use strict';
  var main = document.getElementById('textures');
  var search = document.getElementById('search');
  var shown = document.getElementById('shown');
  var choice = document.getElementById('file');
  var notice = document.getElementById('notice');
  var missingFile = '';  // a file the address asked for that the page does not hold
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
    // The address keeps the search and the choice: a section is scrolled to
    // without taking the address over.
    link.addEventListener('click', function (event) {
      event.preventDefault();
      section.scrollIntoView();
    });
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

  // The name each choice shows, the file's part of the address.
  function fileName(option) { return option.getAttribute('data-name'); }
  function address() {
    var parts = [];
    if (search.value) parts.push('q=' + encodeURIComponent(search.value));
    if (choice.value) parts.push('file=' + encodeURIComponent(fileName(choice.options[choice.selectedIndex])));
    return parts.length ? '#' + parts.join('&') : '';
  }
  function keepInAddress() {
    var wanted = address();
    if (wanted === location.hash) return;
    try {
      history.replaceState(null, '', wanted || location.pathname + location.search);
    } catch (e) {
      location.replace(wanted || '#');
    }
  }
  // "#q=...&file=..."; any other address (a section's) leaves things as
  // they are.
  function restore() {
    var fields = Object.create(null), found = false;
    location.hash.slice(1).split('&').forEach(function (part) {
      var at = part.indexOf('=');
      var key = at < 0 ? part : part.slice(0, at);
      if (key !== 'q' && key !== 'file') return;
      try {
        fields[key] = decodeURIComponent(at < 0 ? '' : part.slice(at + 1));
        found = true;
      } catch (e) {}
    });
    if (!found) return false;
    search.value = fields.q || '';
    choice.value = '';
    Array.prototype.forEach.call(choice.options, function (option) {
      if (option.value && fileName(option) === fields.file) choice.value = option.value;
    });
    missingFile = fields.file && !choice.value ? fields.file : '';
    return true;
  }

  function filter() {
    var wanted = search.value.trim().toLowerCase();
    var file = choice.value;
    var narrowed = wanted !== '' || file !== '';
    var visible = 0;
    figures.forEach(function (figure) {
      var match = figure.getAttribute('data-name').toLowerCase().indexOf(wanted) !== -1 &&
                  (!file || figure.getAttribute('data-file') === file);
      figure.hidden = !match;
      if (match) visible++;
    });
    groups.forEach(function (group) {
      group.element.hidden = group.figures.every(function (f) { return f.hidden; });
    });
    sections.forEach(function (s) {
      var n = s.figures.filter(function (f) { return !f.hidden; }).length;
      s.count.textContent = narrowed ? n + ' of ' + s.figures.length : String(s.figures.length);
      s.section.hidden = n === 0;
      s.linkCount.textContent = String(n);
      s.link.hidden = n === 0;
    });
    shown.textContent = narrowed ? visible + ' of ' + figures.length + ' shown' : '';
    // Say why the page shows what it does when it is not what was asked.
    var said = [];
    if (missingFile) said.push('No file named \u201c' + missingFile + '\u201d gave textures here: all files are shown.');
    if (narrowed && visible === 0) {
      said.push(wanted === '' ? 'No texture shown.' :
                'No texture' + (file ? ' of ' + fileName(choice.options[choice.selectedIndex]) : '') +
                ' has \u201c' + search.value.trim() + '\u201d in its name.');
    }
    notice.textContent = said.join(' ');
    notice.hidden = said.length === 0;
  }
  function changed() {
    missingFile = '';
    filter();
    keepInAddress();
  }
  search.addEventListener('input', changed);
  choice.addEventListener('change', changed);
  window.addEventListener('hashchange', function () {
    if (restore()) filter();
  });
  restore();
  filter();
})();
)js";
