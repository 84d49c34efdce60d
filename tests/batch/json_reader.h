/*
 * Json_Reader::Parse sets a cursor at the start of the text and calls Value once; Value looks at
 * the first non-blank character and hands off to Literal, String or Number, or recurses for the
 * items of arrays and objects. Every step moves the single shared cursor i_ forward, and any false
 * return ends the whole parse, with Parse dropping the partial tree. Each Json node has room for
 * every kind, and kind says which member the reader filled.
 */
#pragma once
// A small JSON reader for the tests: enough to check each line of the batch
// output as a consumer (jq, Python) would read it, and to refuse a line that
// is not valid JSON. Numbers are read as extended reals.
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"

namespace tessaly::testing {

// One node of the tree: only the member that matches kind is set, and the others keep their
// defaults.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  Real number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;
  std::vector<std::string> order;  // keys as they stand in the text

  bool Has(const std::string& key) const { return fields.count(key) > 0; }
  // Both lookups use at(), so a missing key or index throws std::out_of_range instead of adding an
  // entry, and a test reading a wrong path stops there.
  const Json& operator[](const std::string& key) const { return fields.at(key); }
  const Json& operator[](std::size_t i) const { return items.at(i); }
  bool Is_Null() const { return kind == Null; }
};

class Json_Reader {
 public:
  // The value the whole text forms, or nullopt when it is not valid JSON.
  static std::optional<Json> Parse(const std::string& text) {
    Json_Reader r(text);
    Json v;
    if (!r.Value(v)) return std::nullopt;
    r.Blanks();
    // Text left after the value, as in "1 2", fails the whole parse.
    if (r.i_ != text.size()) return std::nullopt;
    return v;
  }

 private:
  explicit Json_Reader(const std::string& t) : t_(t) {}
  void Blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool Literal(const char* word) {
    const std::string w(word);
    if (t_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  bool Value(Json& v) {
    Blanks();
    if (i_ >= t_.size()) return false;
    const char c = t_[i_];
    // kind is set first, and then Literal only compares. "nullx" passes here, and the caller's
    // check of the next character or of the text's end refuses it.
    if (c == 'n') return v.kind = Json::Null, Literal("null");
    if (c == 't') return v.kind = Json::Bool, v.boolean = true, Literal("true");
    if (c == 'f') return v.kind = Json::Bool, v.boolean = false, Literal("false");
    if (c == '"') return v.kind = Json::String, String(v.text);
    if (c == '[') {
      v.kind = Json::Array;
      ++i_;
      Blanks();
      // "[]" is handled before the loop. In "[1,]" the ']' reaches Number, which refuses it.
      if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
      for (;;) {
        Json item;
        if (!Value(item)) return false;
        v.items.push_back(std::move(item));
        Blanks();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == ']') return ++i_, true;
        if (t_[i_] != ',') return false;
        ++i_;
      }
    }
    if (c == '{') {
      v.kind = Json::Object;
      ++i_;
      Blanks();
      if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
      for (;;) {
        Blanks();
        std::string key;
        if (i_ >= t_.size() || t_[i_] != '"' || !String(key)) return false;
        Blanks();
        if (i_ >= t_.size() || t_[i_] != ':') return false;
        ++i_;
        Json item;
        if (!Value(item)) return false;
        if (v.fields.count(key)) return false;  // duplicate keys are refused here
        // Only keys that were not seen before reach this point, so order lists each key once, in
        // text order.
        v.order.push_back(key);
        v.fields.emplace(key, std::move(item));
        Blanks();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == '}') return ++i_, true;
        if (t_[i_] != ',') return false;
        ++i_;
      }
    }
    // Any other first character is tried as a number, and Number refuses anything that does not
    // start with '-' or a digit.
    return v.kind = Json::Number, Number(v.number);
  }
  // RFC 8259 number grammar, then strtold on the exact text.
  bool Number(Real& out) {
    const std::size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    if (i_ >= t_.size()) return false;
    // A leading zero takes one digit: for "012" this reads 0, and the '1' left over is refused by
    // the caller.
    if (t_[i_] == '0') {
      ++i_;
    } else if (t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    } else {
      return false;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
      while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
      while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    // The grammar was already checked, so strtold reads the exact digits into the nearest long
    // double. This lets a value written by Json_Number compare equal when it is read back.
    out = std::strtold(t_.substr(start, i_ - start).c_str(), nullptr);
    return true;
  }
  static void Utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool String(std::string& out) {
    ++i_;  // opening quote
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // raw control characters are not JSON
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= t_.size()) return false;
      const char e = t_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Needs four more characters, and each of them must be a hex digit.
          if (i_ + 4 > t_.size()) return false;
          const std::string hex = t_.substr(i_, 4);
          for (char h : hex)
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
          Utf8(out, static_cast<unsigned>(std::strtoul(hex.c_str(), nullptr, 16)));
          i_ += 4;
          break;
        }
        default: return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  // The reader only refers to the text, so the text must outlive it; Parse creates and drops the
  // reader within one call.
  const std::string& t_;
  std::size_t i_ = 0;
};

}  // namespace tessaly::testing
