#include "batch/json_text.h"

#include <charconv>
#include <cmath>

namespace tessaly::batch {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], 0 when there is none.
std::size_t Utf8_Length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned code = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, min = 0x80, code = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, min = 0x800, code = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, min = 0x10000, code = b & 0x07u;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (c & 0x3Fu);
  }
  // Overlong forms, UTF-16 surrogates and code points beyond Unicode are not UTF-8.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return n;
}

}  // namespace

std::string Json_String(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xFu]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    if (const std::size_t n = Utf8_Length(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // A byte 0x80..0xFF that is not part of valid UTF-8: the escape of the
    // lone low surrogate U+DC00 + byte, which no UTF-8 text can hold, so
    // that two different names never print the same and the bytes can be
    // recovered (Python: os.fsencode(name)).
    out += "\\udc";
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xFu]);
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string Json_Number(Real v) {
  if (!std::isfinite(v)) return "null";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string t(buffer, r.ptr);
  // to_chars writes "1e+20" and "-0"; both are valid JSON numbers.
  return t;
}

std::string Json_Number(std::optional<Real> v) { return v ? Json_Number(*v) : "null"; }

std::string Json_Strings(const std::vector<std::string>& texts) {
  std::string t = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) t += (i > 0 ? "," : "") + Json_String(texts[i]);
  return t + "]";
}

}  // namespace tessaly::batch
