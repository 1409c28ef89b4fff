/*
 * Converts raw name bytes to UTF-8 and escapes text for HTML and URLs, each function building a
 * new string in one pass. file_name_text() lets is_utf8() decide whether the bytes stand as they
 * are or go through latin1_to_utf8(). That one and html_text() share put_utf8(), and url_path() is
 * percent_escaped() with a fixed set of kept bytes.
 */
#include "gallery/text_forms.hpp"

namespace {

// Writes at most three bytes, so `code` must stay below 0x10000; the callers here reach 0x2421 at
// most. 0xE9 becomes C3 A9.
void put_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

constexpr char hex_digits[] = "0123456789ABCDEF";

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  // The cast matters where char is signed: byte 0xE9 would otherwise widen to a huge code.
  for (const char c : bytes) put_utf8(out, static_cast<unsigned char>(c));
  return out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned code = 0;
    // C0 and C1 could only begin overlong forms, and 80 to BF only continue a character, so they
    // all fall through to the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // Refuses a character cut off by the end, before the loop reads its bytes.
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length: E0 80 80 decodes to 0, below the 0x800 that needs three bytes, and is
    // refused as overlong.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string file_name_text(std::string_view bytes) {
  return is_utf8(bytes) ? std::string(bytes) : latin1_to_utf8(bytes);
}

std::string html_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      default:
        // Tab and newline are replaced too: 0x0A becomes U+240A. Bytes from 0x80 up pass
        // unchanged, which keeps multi-byte characters whole.
        if (b < 0x20)
          put_utf8(out, 0x2400 + b);
        else if (b == 0x7F)
          put_utf8(out, 0x2421);
        else
          out.push_back(c);
    }
  }
  return out;
}

std::string percent_escaped(std::string_view bytes, std::string_view kept) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Spelled out as ranges, so the locale has no say. A zero byte is escaped even if `kept` holds
    // one.
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       (b != 0 && kept.find(c) != std::string_view::npos);
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex_digits[b >> 4]);
      out.push_back(hex_digits[b & 15]);
    }
  }
  return out;
}

// "%" and "#" are escaped again, so the file "%2F#a.png" is linked as "%252F%23a.png" and decodes
// back to its exact name.
std::string url_path(std::string_view name) { return percent_escaped(name, "-._~+"); }
