/*
 * Makes text fit for messages by writing bytes as \xNN with two hex digits: Escaped_Text escapes
 * all but printable ASCII and cuts the text, Without_Controls escapes only control bytes and keeps
 * the full length, and Shown_Text quotes Escaped_Text's result.
 */
#include "core/shown_text.h"

#include <algorithm>

namespace tessaly {

std::string Escaped_Text(std::string_view text, std::size_t max_bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  const std::size_t shown = std::min(text.size(), max_bytes);
  out.reserve(shown + 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // The high nibble picks the first digit, the low the second: ESC (0x1B) gives "\x1B".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // The "..." appears only when bytes were dropped; a text exactly max_bytes long ends without it.
  if (text.size() > shown) out += "...";
  return out;
}

std::string Without_Controls(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Shown_Text(std::string_view text) { return "\"" + Escaped_Text(text) + "\""; }

}  // namespace tessaly
