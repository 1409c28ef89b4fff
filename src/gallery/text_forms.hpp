// Texture and file names are bytes; pages and JSON are UTF-8.  These turn the
// one into the other and escape the result for HTML and for URLs.
#pragma once

#include <string>
#include <string_view>

// Every byte as the Unicode character of the same value (Latin-1), in UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// A file name for people and scripts: the bytes themselves when they are
// UTF-8, otherwise read as Latin-1.
std::string file_name_text(std::string_view bytes);

// UTF-8 text made safe inside an HTML element or a quoted attribute.  Control
// characters, which a page would not show, become the visible symbols of the
// Control Pictures block (U+2400 onward).
std::string html_text(std::string_view utf8);

// `bytes` with every byte but ASCII letters, digits and those of `kept`
// written as "%XX" (upper-case hexadecimal).
std::string percent_escaped(std::string_view bytes, std::string_view kept);

// A relative URL naming the file `name` of the same folder: every byte but
// letters, digits and "-._~+" written as "%XX".
std::string url_path(std::string_view name);
