/*
 * Reads text exports of 2-theta patterns in several layouts into a Foreign_Text, a list of scans
 * whose intensities sit in y and whose angles are given either by x or by a start and a step.
 * Marked_Text_Format picks a layout from marks near the start of the text, Looks_Like_Riet7 and
 * Looks_Like_Dbws test two layouts that carry no mark, and Read_Foreign_Text then runs one reader
 * with a single Point_Budget for the whole file. Most readers walk the text with Lines, split each
 * line into fields and convert every field with Field_Number, which accepts only a strict number
 * syntax. Malformed input ends the read by throwing Text_Refusal, whose message names the line
 * where one is known.
 */
#include "files/foreign_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/number_text.h"
#include "core/shown_text.h"

namespace tessaly {
namespace {

[[noreturn]] void Refuse(std::string cause) { throw Text_Refusal{std::move(cause)}; }

std::string Line_Name(long long line) { return "line " + std::to_string(line); }

// ---- Lines and fields --------------------------------------------------------

// Lines ended by LF, CR LF or a lone CR (old Macintosh exports); the line
// number of each is counted from 1.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  // The line is the text up to the next LF or CR, without its terminator. Then one CR is consumed,
  // and one LF only when it follows that CR or comes directly after the line: "a\r\nb" gives "a"
  // and "b", "a\r\rb" gives "a", "" and "b". A terminator at the very end of the text adds no
  // empty line. The view must outlive this object, since the lines returned point into it.
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t start = pos_;
    std::size_t end = start;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    line = text_.substr(start, end - start);
    pos_ = end;
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    // pos_ == end means that no CR was consumed, so the LF ends this line itself rather than a
    // following empty one.
    if (pos_ < text_.size() && text_[pos_] == '\n' && (pos_ == end || text_[pos_ - 1] == '\r')) ++pos_;
    ++number_;
    return true;
  }
  // The 1-based number of the last line returned by Next, or 0 before the first call; readers use
  // it both in messages and to find lines by position.
  long long Number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  long long number_ = 0;
};

// LF and CR are not blanks here; the scanners that must cross line ends test for them separately.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Strips blanks and CR at both ends, but never LF, since the lines handed in no longer hold one.
std::string_view Strip(std::string_view t) {
  while (!t.empty() && (Blank(t.front()) || t.front() == '\r')) t.remove_prefix(1);
  while (!t.empty() && (Blank(t.back()) || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// A comma between two digits: the decimal comma of a language setting.
bool Decimal_Comma(std::string_view field) {
  // The loop skips the first and last characters so that both neighbours exist: "3,14" is a
  // decimal comma, while ",5" and "5," are not.
  for (std::size_t i = 1; i + 1 < field.size(); ++i)
    if (field[i] == ',' && Digit(field[i - 1]) && Digit(field[i + 1])) return true;
  return false;
}

[[noreturn]] void Not_A_Number(long long line, std::string_view field) {
  std::string cause = Line_Name(line) + " holds " + Shown_Text(field) + ", which is not a number";
  if (Decimal_Comma(field)) cause += " (numbers must use the point as decimal separator)";
  Refuse(cause + ".");
}

// Declared ahead of its definition lower in this file so that Value can tell a badly written field
// from a well-written one whose value is not finite.
bool Number_Syntax(std::string_view f, int* decimals);

// Field_Number fails both for bad syntax and for a non-finite result; checking the syntax again
// separates "1e99999" (a number out of range) from "abc" (not a number). Every path without a
// value throws, so the return only ever sees a value.
Real Value(std::string_view field, long long line, int* decimals = nullptr) {
  const std::optional<Real> v = Field_Number(field, decimals);
  if (!v) {
    if (Number_Syntax(field, nullptr))
      Refuse(Line_Name(line) + " holds " + Shown_Text(field) + ", a number out of range.");
    Not_A_Number(line, field);
  }
  return *v;
}

// Fields of a list of values separated by blanks, with or without a comma
// ("1048 1162", "1048, 1162"): a comma that touches a digit on both sides
// stays inside its field, which then is no number.
void List_Fields(std::string_view t, std::vector<std::string_view>& out) {
  // The views pushed point into t, so they stay valid only while the text behind t lives; the
  // vector is cleared and refilled on each call.
  out.clear();
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (Blank(t[i]) || t[i] == '\r')) ++i;
    const std::size_t b = i;
    while (i < t.size() && !Blank(t[i]) && t[i] != '\r') ++i;
    std::string_view f = t.substr(b, i - b);
    while (!f.empty() && f.front() == ',') f.remove_prefix(1);
    while (!f.empty() && f.back() == ',') f.remove_suffix(1);
    if (!f.empty()) out.push_back(f);
  }
}

// The point limit over all values of a file.
class Point_Budget {
 public:
  explicit Point_Budget(long long max) : max_(max) {}
  // The running total is kept across all calls on this budget, and the refusal comes only once it
  // exceeds max_, so exactly max_ values pass.
  void Take(std::size_t n = 1) {
    used_ += static_cast<long long>(n);
    if (used_ > max_)
      Refuse("it holds more than " + std::to_string(max_) + " values, more than a pattern may have.");
  }

 private:
  long long max_;
  long long used_ = 0;
};

// Lower-cases byte by byte; used to compare XRDML axis names without regard to case.
std::string Lower(std::string_view t) {
  std::string s(t);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// substr clamps at the end of t, so a t shorter than p simply compares unequal.
bool Starts(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }

// ---- Columns of numbers --------------------------------------------------------

enum class Separator { Blanks, Comma, Semicolon, Tab };

// A line that a lenient reader would take for data: two or more numbers
// however they are separated. The strict reading then decides.
bool Looks_Like_Data(std::string_view t) {
  // Fields are split on blanks, commas and semicolons alike, and any field that is not a number
  // rejects the line. "2Theta,Counts" and a line holding a single number are headers; "10.0;100"
  // and "10,5 100" are data, the latter as three numbers, which the strict reading then refuses.
  int numbers = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (Blank(t[i]) || t[i] == ',' || t[i] == ';')) ++i;
    const std::size_t b = i;
    while (i < t.size() && !Blank(t[i]) && t[i] != ',' && t[i] != ';') ++i;
    // Reached only when the separators ran to the end of the line.
    if (i == b) break;
    if (!Field_Number(t.substr(b, i - b))) return false;
    ++numbers;
  }
  return numbers >= 2;
}

// The separator of the data, from the first data line: a tab or a semicolon
// when the line holds one; a comma when the fields hold no blank between
// them other than next to a comma ("10.0,100", "10.0, 100"); else blanks,
// and a comma inside a field is then a decimal comma, which is refused.
Separator Separator_Of(std::string_view t) {
  // Tab and semicolon take precedence in that order, whatever else the line holds.
  if (t.find('\t') != std::string_view::npos) return Separator::Tab;
  if (t.find(';') != std::string_view::npos) return Separator::Semicolon;
  if (t.find(',') == std::string_view::npos) return Separator::Blanks;
  // Looks for a run of blanks that lies between two characters neither of which is a comma: "10.0,
  // 100" has none and reads as Comma; "10,5 100" has one between '5' and '1' and reads as Blanks.
  // Setting i to j skips the whole run, and the ++i then passes a character that is not a blank.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!Blank(t[i])) continue;
    std::size_t j = i;
    while (j < t.size() && Blank(t[j])) ++j;
    if (i > 0 && j < t.size() && t[i - 1] != ',' && t[j] != ',') return Separator::Blanks;
    i = j;
  }
  return Separator::Comma;
}

// With blanks, fields are runs of non-blank characters. With any other separator each occurrence
// splits, so "1,,2" gives three fields, the empty one later being refused as not a number, while
// "1,2," gives only "1" and "2".
void Column_Fields(std::string_view t, Separator sep, std::vector<std::string_view>& out) {
  out.clear();
  if (sep == Separator::Blanks) {
    std::size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && Blank(t[i])) ++i;
      const std::size_t b = i;
      while (i < t.size() && !Blank(t[i])) ++i;
      if (i > b) out.push_back(t.substr(b, i - b));
    }
    return;
  }
  const char c = sep == Separator::Comma ? ',' : sep == Separator::Semicolon ? ';' : '\t';
  std::size_t b = 0;
  for (;;) {
    const std::size_t e = t.find(c, b);
    std::string_view f = Strip(t.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    // Quotes are removed only when both ends hold one: "\"10.5\"" reads as 10.5.
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    // A separator that ends the line leaves no field after it.
    if (!(e == std::string_view::npos && f.empty() && !out.empty())) out.push_back(f);
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
}

// A line whose first character after stripping is one of these four marks is skipped whole.
bool Comment_Line(std::string_view t) {
  return !t.empty() && (t.front() == '#' || t.front() == ';' || t.front() == '!' || t.front() == '%');
}

// Lines before the first line that Looks_Like_Data are taken as headers and skipped. That line
// fixes both the separator and the number of columns, and every later line must match both. Column
// 0 gives the angle, column 1 the intensity; further columns must still be numbers but are not
// kept. One budget unit is taken per line.
Foreign_Text Read_Columns(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  Foreign_Scan scan;
  Lines lines(text);
  std::string_view line;
  std::vector<std::string_view> fields;
  std::optional<Separator> sep;
  std::size_t columns = 0;
  while (lines.Next(line)) {
    std::string_view t = Strip(line);
    if (t.empty() || Comment_Line(t)) continue;
    if (!sep) {
      if (!Looks_Like_Data(t)) continue;  // a header line
      sep = Separator_Of(t);
    }
    // A comment after the values of a line.
    if (const std::size_t hash = t.find('#'); hash != std::string_view::npos) t = Strip(t.substr(0, hash));
    Column_Fields(t, *sep, fields);
    if (columns == 0) columns = fields.size();
    if (fields.size() != columns) {
      // A single field that is not a number is refused here as such, which names the word; a
      // single number falls through to the count message below.
      if (fields.size() == 1) Value(fields[0], lines.Number());  // a word: say which
      Refuse(Line_Name(lines.Number()) + " holds " + std::to_string(fields.size()) +
             (fields.size() == 1 ? " value" : " values") + " where the lines before it hold " + std::to_string(columns) +
             ": " + Shown_Text(t) + ".");
    }
    int decimals = 0;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const Real v = Value(fields[k], lines.Number(), k == 0 ? &decimals : nullptr);
      if (k == 0) scan.x.push_back(v);
      if (k == 1) scan.y.push_back(v);
    }
    // The angle's decimals are the largest count seen in column 0 over all lines: "10.0" and
    // "10.02" give 2.
    scan.angle_decimals = std::max(scan.angle_decimals, decimals);
    budget.Take();
  }
  // The label depends only on the separator chosen; it is set before the refusal below so that the
  // format is always named.
  out.format = sep && *sep != Separator::Blanks ? "CSV or TSV" : "Text";
  // A line taken as data always has at least two fields or is refused, so y is empty only when no
  // line was taken as data.
  if (scan.y.empty()) Refuse("it holds no lines of numbers (an angle and an intensity on each).");
  out.scans.push_back(std::move(scan));
  return out;
}

// ---- Formats of a start, a step and a list of values ------------------------------

void Take_Values(std::string_view t, long long line, std::vector<Real>& y, Point_Budget& budget,
                 std::vector<std::string_view>& fields) {
  // Every field must be a number, and each value takes one unit of the shared budget.
  List_Fields(t, fields);
  for (std::string_view f : fields) {
    y.push_back(Value(f, line));
    budget.Take();
  }
}

// Digits after the point of a header value, or 0 when t is no number, since Number_Syntax writes
// the count only on success: "0.020" gives 3, "1e-2" gives 0.
int Decimals_Of(std::string_view t) {
  int d = 0;
  Field_Number(Strip(t), &d);
  return d;
}

// "KEY=value" (UXD) or "KEY = value" (Rigaku) after the key's mark.
std::pair<std::string, std::string> Key_Value(std::string_view t) {
  // Without '=' the whole stripped text is the key and the value is empty.
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return {std::string(Strip(t)), ""};
  return {std::string(Strip(t.substr(0, eq))), std::string(Strip(t.substr(eq + 1)))};
}

// Unlike Value, a failure here names the header item, and an out-of-range value gets the same
// message as a badly written one.
Real Header_Number(std::string_view value, long long line, const char* what) {
  const std::string_view v = Strip(value);
  const std::optional<Real> r = Field_Number(v);
  if (!r) Refuse(Line_Name(line) + " gives " + what + " as " + Shown_Text(v) + ", which is not a number.");
  return *r;
}

// A state machine over '_' keys. _DRIVE opens a scan header, keys up to the data keyword are kept
// for that scan, the data keyword creates the scan, and value lines fill the last scan created.
// _START and _STEPSIZE are not reset at _DRIVE, so a scan without them inherits the previous
// scan's values. Keys before the first _DRIVE go to the file's meta; keys after a data keyword and
// before the next _DRIVE are not stored.
Foreign_Text Read_Uxd(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  out.format = "Bruker Diffrac-AT UXD";
  Lines lines(text);
  std::string_view line;
  std::vector<std::string_view> fields;
  bool in_scan = false;     // a _DRIVE seen, its data keyword not yet
  int columns = 0;          // of the values now read: 1 counts, 2 or 3 angle first
  bool peak_list = false;
  Real start = 0, step = 0;
  int step_decimals = -1;
  long long values = 0;     // of the current scan, for 2- and 3-column data
  Meta_Pairs pending;       // the current scan's keys before its data keyword
  for (;;) {
    if (!lines.Next(line)) break;
    std::string_view t = line;
    // A ';' starts a comment anywhere in a line, not only at its start.
    if (const std::size_t c = t.find(';'); c != std::string_view::npos) t = t.substr(0, c);
    t = Strip(t);
    if (t.empty()) continue;
    if (Starts(t, "_DRIVE")) {
      in_scan = true;
      columns = 0;
      peak_list = false;
      pending.clear();
      pending.push_back(Key_Value(t.substr(1)));
    } else if (Starts(t, "_COUNT") || Starts(t, "_CPS") || Starts(t, "_2THETACOUNTS") || Starts(t, "_2THETACPS")) {
      if (!in_scan)
        Refuse(Line_Name(lines.Number()) + " starts the values of a scan (" + Shown_Text(t) +
               ") without its own _DRIVE line.");
      in_scan = false;
      peak_list = false;
      Foreign_Scan s;
      s.meta = std::move(pending);
      pending.clear();
      // _2THETACOUNTSTIME must be tested before _2THETA, which is its prefix; in the test above,
      // the prefix _COUNT also matches _COUNTS.
      if (Starts(t, "_2THETACOUNTSTIME")) {
        columns = 3;
      } else if (Starts(t, "_2THETA")) {
        columns = 2;
      } else {
        columns = 1;
        s.start = start;
        s.step = step;
        s.angle_decimals = step_decimals;
        // Only one-column data needs a step; a step of 0 also covers a file that never gave
        // _STEPSIZE.
        if (step == 0) Refuse(Line_Name(lines.Number()) + ": the scan has no _STEPSIZE (or a step of 0).");
      }
      values = 0;
      out.scans.push_back(std::move(s));
    } else if (Starts(t, "_D-I") || Starts(t, "_2THETA-I")) {
      // Lines after a peak list marker are skipped until the next _DRIVE or data keyword resets
      // the flag.
      peak_list = true;  // a list of peaks, not a scan
    } else if (t.front() == '_') {
      auto [key, value] = Key_Value(t.substr(1));
      if (key == "START") {
        start = Header_Number(value, lines.Number(), "_START");
      } else if (key == "STEPSIZE") {
        step = Header_Number(value, lines.Number(), "_STEPSIZE");
        step_decimals = Decimals_Of(value);
      }
      if (in_scan)
        pending.emplace_back(std::move(key), std::move(value));
      else if (out.scans.empty())
        out.meta.emplace_back(std::move(key), std::move(value));
    } else if (!peak_list) {
      if (columns == 0)
        Refuse(Line_Name(lines.Number()) + " holds values before any _COUNTS or _2THETACOUNTS line: " +
               Shown_Text(t) + ".");
      Foreign_Scan& s = out.scans.back();
      List_Fields(t, fields);
      for (std::string_view f : fields) {
        int decimals = 0;
        // values counts across lines, so a pair may break over a line end. With 2 columns the
        // values 0, 1, 2, 3 fall in columns 0, 1, 0, 1: angle, count, angle, count. With 3
        // columns, column 2 is checked as a number but not kept.
        const int column = static_cast<int>(values % columns);
        const Real v = Value(f, lines.Number(), columns > 1 && column == 0 ? &decimals : nullptr);
        if (columns == 1 || column == 1) {
          s.y.push_back(v);
          // Only intensities take budget units; angles do not.
          budget.Take();
        } else if (column == 0) {
          s.x.push_back(v);
          s.angle_decimals = std::max(s.angle_decimals, decimals);
        }
        ++values;
      }
    }
  }
  for (std::size_t i = 0; i < out.scans.size(); ++i) {
    Foreign_Scan& s = out.scans[i];
    // Angles and counts differ in number only when two- or three-column data stops in the middle
    // of a group of values.
    if (!s.x.empty() && s.x.size() != s.y.size())
      Refuse("scan " + std::to_string(i + 1) + " ends inside an angle and count pair.");
  }
  if (out.scans.empty()) Refuse("it holds no _COUNTS or _2THETACOUNTS data.");
  return out;
}

Foreign_Text Read_Cpi(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  out.format = "Sietronics Sieray CPI";
  Foreign_Scan s;
  Lines lines(text);
  std::string_view line;
  bool data = false;
  while (lines.Next(line)) {
    const std::string_view t = Strip(line);
    const long long n = lines.Number();
    if (!data) {
      if (n == 2) s.start = Header_Number(t, n, "the first angle");
      if (n == 4) {
        s.step = Header_Number(t, n, "the step");
        s.angle_decimals = Decimals_Of(t);
      }
      if (n == 5) out.meta.emplace_back("anode", std::string(t));
      if (n == 9 && t != "SCANDATA") out.meta.emplace_back("sample", std::string(t));
      if (n >= 2 && t == "SCANDATA") data = true;
      continue;
    }
    if (t.empty()) continue;
    s.y.push_back(Value(t, n));
    budget.Take();
  }
  if (!data) Refuse("it has no SCANDATA line.");
  if (lines.Number() < 4 || s.step == 0) Refuse("its header gives no step (line 4).");
  out.scans.push_back(std::move(s));
  return out;
}

// DBWS's first line: start, step and end in three fields of 8 characters.
struct Dbws_Line {
  Real start = 0, step = 0, end = 0;
  int decimals = 0;
};

// The three fields are the fixed columns 0–7, 8–15 and 16–23, and anything after column 24 is
// ignored. "   10.00    0.02   80.00" gives a count of (80 - 10) / 0.02 + 1 = 3501 and 2 decimals;
// the count must be whole to within 1e-6.
std::optional<Dbws_Line> Dbws_Header(std::string_view first) {
  if (first.size() < 24) return std::nullopt;
  Dbws_Line h;
  int d0 = 0, d1 = 0, d2 = 0;
  const auto a = Field_Number(Strip(first.substr(0, 8)), &d0);
  const auto b = Field_Number(Strip(first.substr(8, 8)), &d1);
  const auto c = Field_Number(Strip(first.substr(16, 8)), &d2);
  // The step must be positive and start plus step must not exceed the end, so the header always
  // spans at least two points.
  if (!a || !b || !c || !(*b > 0) || *a + *b > *c) return std::nullopt;
  const Real count = (*c - *a) / *b + 1;
  if (std::fabs(count - std::round(count)) > 1e-6L) return std::nullopt;
  h.start = *a;
  h.step = *b;
  h.end = *c;
  h.decimals = std::max({d0, d1, d2});
  return h;
}

Foreign_Text Read_Dbws(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  out.format = "DBWS data";
  Lines lines(text);
  std::string_view line;
  // On empty text Next returns false and leaves line empty, which Dbws_Header refuses.
  lines.Next(line);
  const std::optional<Dbws_Line> h = Dbws_Header(line);
  if (!h) Refuse("line 1 does not give start, step and end in three fields of 8 characters.");
  Foreign_Scan s;
  s.start = h->start;
  s.step = h->step;
  s.angle_decimals = h->decimals;
  std::vector<std::string_view> fields;
  while (lines.Next(line)) Take_Values(line, lines.Number(), s.y, budget, fields);
  out.scans.push_back(std::move(s));
  return out;
}

// A "start step end" line of RIET7: three leading numbers that make a whole
// count of at least 4 points.
struct Riet7_Line {
  // numbers is how many leading fields of the line are numbers; Find_Riet7 compares it with the
  // next line's count.
  Real start = 0, step = 0;
  long long count = 0;
  int numbers = 0;
  int decimals = 0;
};

// Counts the fields from the left up to the first one that is not a number, taking the largest
// decimals among them: "10 0.02 80 Sample" gives 3.
int Leading_Numbers(std::string_view t, std::vector<std::string_view>& fields, int* decimals = nullptr) {
  List_Fields(t, fields);
  int n = 0;
  for (std::string_view f : fields) {
    int d = 0;
    if (!Field_Number(f, &d)) break;
    if (decimals) *decimals = std::max(*decimals, d);
    ++n;
  }
  return n;
}

// A header line needs at least three leading numbers with a nonzero step, and the count (end -
// start) / step + 1 must be finite, whole to within 0.01, at least 4 after rounding and at most
// 1e12. "5.0 0.05 100.0" gives 1901; a negative step such as "100 -0.05 5" gives the same.
std::optional<Riet7_Line> Riet7_Header(std::string_view t) {
  std::vector<std::string_view> f;
  Riet7_Line h;
  h.numbers = Leading_Numbers(t, f, &h.decimals);
  if (h.numbers < 3) return std::nullopt;
  // The first three fields are numbers, as Leading_Numbers just counted them.
  const Real a = *Field_Number(f[0]), b = *Field_Number(f[1]), c = *Field_Number(f[2]);
  if (b == 0) return std::nullopt;
  const Real count = (c - a) / b + 1;
  if (!std::isfinite(count) || count < 3.5L || count > 1e12L || std::fabs(count - std::round(count)) > 1e-2L)
    return std::nullopt;
  h.start = a;
  h.step = b;
  h.count = std::llround(count);
  return h;
}

// The "start step end" line and the line number it stands on, among the
// first six, when the line after it is of another shape (same shape: it is
// the first line of columns).
std::optional<std::pair<Riet7_Line, long long>> Find_Riet7(std::string_view text) {
  Lines lines(text);
  std::string_view line;
  std::vector<std::string_view> f;
  // Only the first six lines are searched.
  while (lines.Number() < 6 && lines.Next(line)) {
    const std::optional<Riet7_Line> h = Riet7_Header(line);
    if (!h) continue;
    const long long at = lines.Number();
    std::string_view next;
    // A header candidate on the last line of the text has no values after it and is not taken.
    if (!lines.Next(next)) return std::nullopt;
    // When the next line has as many leading numbers, the candidate is itself a row of columns
    // such as "10 0.02 80" followed by "10.02 0.03 81", and the text is not of this layout.
    if (Leading_Numbers(next, f) == h->numbers) return std::nullopt;
    return std::make_pair(*h, at);
  }
  return std::nullopt;
}

Foreign_Text Read_Riet7(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  out.format = "RIET7/LHPM/PSI_DMC";
  const auto found = Find_Riet7(text);
  if (!found) Refuse("none of its first six lines gives start, step and end.");
  const auto& [h, at] = *found;
  // A declared count above ten times the text's length plus 10 is refused before any value is
  // read.
  if (h.count > 10 * static_cast<long long>(text.size()) + 10)
    Refuse(Line_Name(at) + " declares " + std::to_string(h.count) + " points, more than the file can hold.");
  Foreign_Scan s;
  s.start = h.start;
  s.step = h.step;
  s.angle_decimals = h.decimals;
  Lines lines(text);
  std::string_view line;
  while (lines.Number() < at) lines.Next(line);
  std::vector<std::string_view> fields;
  // The values it declares; what follows them (a trailer of text) is not
  // read.
  while (static_cast<long long>(s.y.size()) < h.count && lines.Next(line)) {
    List_Fields(line, fields);
    // A line that would carry the total past the declared count is refused whole rather than
    // partly taken.
    if (static_cast<long long>(s.y.size() + fields.size()) > h.count)
      Refuse(Line_Name(lines.Number()) + " holds more values than the " + std::to_string(h.count) + " that line " +
             std::to_string(at) + " declares.");
    Take_Values(line, lines.Number(), s.y, budget, fields);
  }
  if (static_cast<long long>(s.y.size()) < h.count)
    Refuse(Line_Name(at) + " declares " + std::to_string(h.count) + " points, but the file holds " +
           std::to_string(s.y.size()) + " values.");
  out.scans.push_back(std::move(s));
  return out;
}

// Header lines of the form "key, value, /" run up to the RawScan line; the value is what lies
// between the first and the last comma. DataAngleRange gives the start as its first number and
// ScanStepSize gives the step; any other key goes to the file's meta. Values follow until a '/'.
Foreign_Text Read_Udf(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  out.format = "Philips UDF";
  Foreign_Scan s;
  Lines lines(text);
  std::string_view line;
  bool data = false;
  bool have_start = false, have_step = false;
  while (!data && lines.Next(line)) {
    const std::string_view t = Strip(line);
    if (t == "RawScan") {
      data = true;
      break;
    }
    // A header line needs at least two commas: with one, first equals last and no value can be cut
    // out.
    const std::size_t first = t.find(','), last = t.rfind(',');
    if (first == std::string_view::npos || first == last)
      Refuse(Line_Name(lines.Number()) + " is no \"key, value, /\" line: " + Shown_Text(t) + ".");
    const std::string key(Strip(t.substr(0, first)));
    const std::string_view value = Strip(t.substr(first + 1, last - first - 1));
    if (key == "DataAngleRange") {
      const std::size_t comma = value.find(',');
      s.start = Header_Number(value.substr(0, comma), lines.Number(), "the first angle");
      have_start = true;
    } else if (key == "ScanStepSize") {
      s.step = Header_Number(value, lines.Number(), "the step");
      s.angle_decimals = Decimals_Of(value);
      have_step = true;
    } else {
      out.meta.emplace_back(key, std::string(value));
    }
  }
  if (!data) Refuse("it has no RawScan line.");
  if (!have_start || !have_step) Refuse("its header gives no DataAngleRange or no ScanStepSize.");
  std::vector<std::string_view> fields;
  bool ended = false;
  while (!ended && lines.Next(line)) {
    std::string_view t = line;
    // The '/' ends the values: text after it on the same line is refused, and lines after that one
    // are not read. Without any '/' the values run to the end of the text.
    if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
      if (!Strip(t.substr(slash + 1)).empty())
        Refuse(Line_Name(lines.Number()) + " holds text after the \"/\" that ends the values: " + Shown_Text(t) + ".");
      t = t.substr(0, slash);
      ended = true;
    }
    // Values are separated by commas and blanks; they are whole counts, so
    // a comma always separates.
    std::string spaced(t);
    for (char& c : spaced)
      if (c == ',') c = ' ';
    Take_Values(spaced, lines.Number(), s.y, budget, fields);
  }
  out.scans.push_back(std::move(s));
  return out;
}

// '#' starts a comment. Lines that begin with '*' are marks or keys, and any other line holds
// values, which must lie inside a *BEGIN ... *END group. *START, *STEP and *COUNT are not reset at
// *BEGIN, so a group that omits them keeps the previous group's values. *EOF ends the reading.
Foreign_Text Read_Rigaku(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  out.format = "Rigaku DAT";
  Lines lines(text);
  std::string_view line;
  std::vector<std::string_view> fields;
  bool in_group = false;
  long long count = 0, groups = 0;
  Real start = 0, step = 0;
  int step_decimals = -1;
  Foreign_Scan s;
  while (lines.Next(line)) {
    std::string_view t = line;
    if (const std::size_t c = t.find('#'); c != std::string_view::npos) t = t.substr(0, c);
    t = Strip(t);
    if (t.empty()) continue;
    const long long n = lines.Number();
    if (t.front() == '*') {
      if (Starts(t, "*BEGIN")) {
        in_group = true;
        // A second *BEGIN without an *END discards the values gathered since the first.
        s = Foreign_Scan{};
      } else if (Starts(t, "*END")) {
        if (!in_group) Refuse(Line_Name(n) + " ends a group that did not begin (*END without *BEGIN).");
        if (count != static_cast<long long>(s.y.size()))
          Refuse("group " + std::to_string(out.scans.size() + 1) + " declares " + std::to_string(count) +
                 " points (*COUNT) and holds " + std::to_string(s.y.size()) + " values.");
        // Start and step are taken at *END, so *START and *STEP lines anywhere before it apply,
        // including inside the group.
        s.start = start;
        s.step = step;
        s.angle_decimals = step_decimals;
        out.scans.push_back(std::move(s));
        s = Foreign_Scan{};
        in_group = false;
      } else if (Starts(t, "*EOF")) {
        break;
      } else {
        auto [key, value] = Key_Value(t.substr(1));
        if (key == "START") start = Header_Number(value, n, "*START");
        if (key == "STEP") {
          step = Header_Number(value, n, "*STEP");
          step_decimals = Decimals_Of(value);
        }
        if (key == "COUNT" || key == "GROUP_COUNT") {
          // The value must be a whole non-negative number with nothing after it: "1200" passes,
          // while "1200.0" and "-1" are refused.
          const Integer_Read c = Read_Integer(value);
          if (c.empty || c.end != value.size() || c.value < 0)
            Refuse(Line_Name(n) + " gives *" + key + " as " + Shown_Text(value) + ", which is not a whole number.");
          (key == "COUNT" ? count : groups) = c.value;
        }
        (in_group ? s.meta : out.meta).emplace_back(std::move(key), std::move(value));
      }
    } else {
      if (!in_group) Refuse(Line_Name(n) + " holds values outside a *BEGIN ... *END group: " + Shown_Text(t) + ".");
      Take_Values(t, n, s.y, budget, fields);
    }
  }
  // A *GROUP_COUNT of 0 is refused as if none had been given.
  if (groups == 0) Refuse("it gives no *GROUP_COUNT.");
  if (groups != static_cast<long long>(out.scans.size()))
    Refuse("it declares " + std::to_string(groups) + " groups (*GROUP_COUNT) and holds " +
           std::to_string(out.scans.size()) + ".");
  return out;
}

// ---- XRDML ---------------------------------------------------------------------

// The few elements wanted, found by a scan of the tags (no tree is built:
// the memory is the values, whatever the file's elements).
constexpr int Max_Xml_Depth = 64;

// The axis name is copied, while the four texts are views into the file's text, so they stay valid
// only while that text lives.
struct Xml_Positions {
  std::string axis;
  std::string_view start, end, common, list;
};

// The name must follow a blank or line break (so the element's own name at the start of the tag
// never matches), then optional blanks, '=', and a single or double quote. In ` axis="2Theta"` the
// result is 2Theta. Entities in the value are not decoded, and an unclosed quote gives an empty
// string.
std::string Attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    const bool word_start = at > 0 && (Blank(tag[at - 1]) || tag[at - 1] == '\n' || tag[at - 1] == '\r');
    std::size_t i = at + name.size();
    at = i;
    if (!word_start) continue;
    while (i < tag.size() && (Blank(tag[i]) || tag[i] == '\n' || tag[i] == '\r')) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (Blank(tag[i]) || tag[i] == '\n' || tag[i] == '\r')) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
    const char q = tag[i];
    const std::size_t e = tag.find(q, i + 1);
    if (e == std::string_view::npos) return {};
    return std::string(tag.substr(i + 1, e - i - 1));
  }
  return {};
}

long long Line_Of(std::string_view text, std::size_t pos) {
  // 1-based, counting only LF characters before pos, and used only to name lines in messages.
  return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(pos, text.size())), '\n');
}

// The values of an element's text, which stands at `at` in the file (the
// line of a value is counted only for a message).
void Xml_Values(std::string_view file, std::size_t at, std::string_view t, std::vector<Real>& out,
                Point_Budget* budget, int* decimals = nullptr) {
  // Fields are runs of characters that are neither blanks nor line breaks; at + b is a field's
  // offset in the file, which gives its line.
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && (Blank(t[i]) || t[i] == '\n' || t[i] == '\r')) ++i;
    const std::size_t b = i;
    while (i < t.size() && !Blank(t[i]) && t[i] != '\n' && t[i] != '\r') ++i;
    if (i == b) break;
    const std::string_view field = t.substr(b, i - b);
    int d = 0;
    const std::optional<Real> v = Field_Number(field, decimals ? &d : nullptr);
    // Value throws for every field that Field_Number rejected, so the dereference below only ever
    // sees a value.
    if (!v) Value(field, Line_Of(file, at + b));  // refuses, naming the line
    out.push_back(*v);
    if (decimals) *decimals = std::max(*decimals, d);
    if (budget) budget->Take();
  }
}

// Elements are found by a flat scan of the tags, with the depth counted only to bound nesting.
// Each <dataPoints> opens one record, which collects its <positions> with their start, end, common
// or list texts, and its counts or intensities. After the scan, each record becomes one scan:
// intensities come from counts when these hold text, else from intensities; angles come from a
// 2Theta position list or from its start and end. Records without usable 2Theta positions are
// kept, marked unusable with a label.
Foreign_Text Read_Xrdml(std::string_view text, Point_Budget& budget) {
  Foreign_Text out;
  out.format = "PANalytical XRDML";
  struct Points {
    std::vector<Xml_Positions> positions;
    std::string_view counts, intensities;
    std::size_t counts_at = 0, intensities_at = 0;
    std::string scan_axis;
  };
  std::vector<Points> scans;
  std::string scan_axis;
  int depth = 0;
  bool in_points = false;
  std::string open;  // the element whose text is wanted
  Xml_Positions* positions = nullptr;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    auto skip_to = [&](std::string_view end) {
      const std::size_t e = text.find(end, i);
      if (e == std::string_view::npos) Refuse("its XML ends inside a comment or declaration (line " + std::to_string(Line_Of(text, i)) + ").");
      i = e + end.size();
    };
    // "<!--" and "<![CDATA[" must be tested before the generic "<!", which would stop at the first
    // '>' inside them.
    if (Starts(rest, "<!--")) { skip_to("-->"); continue; }
    if (Starts(rest, "<![CDATA[")) { skip_to("]]>"); continue; }
    if (Starts(rest, "<?")) { skip_to("?>"); continue; }
    if (Starts(rest, "<!")) { skip_to(">"); continue; }
    const std::size_t close = text.find('>', i);
    if (close == std::string_view::npos) Refuse("its XML ends inside a tag (line " + std::to_string(Line_Of(text, i)) + ").");
    const std::string_view tag = text.substr(i + 1, close - i - 1);
    const std::size_t content = close + 1;
    i = content;
    // A closing tag lowers the depth and ends the dataPoints or positions context it names.
    if (!tag.empty() && tag.front() == '/') {
      --depth;
      std::string_view name = Strip(tag.substr(1));
      if (name == "dataPoints") in_points = false;
      if (name == "positions") positions = nullptr;
      continue;
    }
    // An element written as "<x/>" has no content and does not count toward the depth.
    const bool empty_element = !tag.empty() && tag.back() == '/';
    std::size_t name_end = 0;
    while (name_end < tag.size() && !Blank(tag[name_end]) && tag[name_end] != '/' && tag[name_end] != '\n' &&
           tag[name_end] != '\r')
      ++name_end;
    const std::string_view name = tag.substr(0, name_end);
    if (!empty_element && ++depth > Max_Xml_Depth)
      Refuse("its XML is nested more than " + std::to_string(Max_Xml_Depth) + " elements deep (line " +
             std::to_string(Line_Of(text, i)) + "); an XRDML file is not.");
    // The content is the text up to the next '<', or up to the end of the text when there is none.
    const std::string_view inner = empty_element ? std::string_view{} : text.substr(content, text.find('<', content) - content);
    if (name == "scan") {
      // The scan axis is remembered for the dataPoints elements that follow it.
      scan_axis = Attribute(tag, "scanAxis");
    } else if (name == "dataPoints" && !empty_element) {
      in_points = true;
      scans.emplace_back();
      scans.back().scan_axis = scan_axis;
    } else if (in_points && name == "positions") {
      scans.back().positions.push_back(Xml_Positions{Attribute(tag, "axis"), {}, {}, {}, {}});
      // An empty <positions/> is recorded with no values and does not become the current positions
      // element.
      positions = empty_element ? nullptr : &scans.back().positions.back();
    } else if (positions && name == "startPosition") {
      positions->start = inner;
    } else if (positions && name == "endPosition") {
      positions->end = inner;
    } else if (positions && name == "commonPosition") {
      positions->common = inner;
    } else if (positions && name == "listPositions") {
      positions->list = inner;
    } else if (in_points && name == "counts") {
      scans.back().counts = inner;
      // The offset of the content is kept only to name lines in messages.
      scans.back().counts_at = content;
    } else if (in_points && name == "intensities") {
      scans.back().intensities = inner;
      scans.back().intensities_at = content;
    }
  }
  if (scans.empty()) Refuse("it holds no <dataPoints> of a scan.");
  for (std::size_t k = 0; k < scans.size(); ++k) {
    const Points& p = scans[k];
    Foreign_Scan s;
    const bool use_counts = !Strip(p.counts).empty();
    const std::string_view values = use_counts ? p.counts : p.intensities;
    const std::size_t values_at = use_counts ? p.counts_at : p.intensities_at;
    Xml_Values(text, values_at, values, s.y, &budget);
    std::string axes;  // the axes other than 2Theta
    const Xml_Positions* two_theta = nullptr;
    for (const Xml_Positions& pos : p.positions) {
      // The axis is matched regardless of case; when several match, the last one is used.
      if (Lower(pos.axis) == "2theta")
        two_theta = &pos;
      else
        axes += (axes.empty() ? "" : ", ") + pos.axis;
    }
    const std::string what = p.scan_axis.empty() ? "" : " (scan axis " + Escaped_Text(p.scan_axis) + ")";
    if (!two_theta) {
      s.unusable = "scan " + std::to_string(k + 1) + " has no 2Theta axis" + what + ", only " +
                   (axes.empty() ? std::string("no positions") : Escaped_Text(axes)) +
                   ": it is not a 2-theta pattern.";
      s.label = "no 2Theta axis";
    } else if (!two_theta->list.empty()) {
      int decimals = 0;
      // The list is a view into text, so its offset in the file is the difference of the two data
      // pointers.
      Xml_Values(text, static_cast<std::size_t>(two_theta->list.data() - text.data()), two_theta->list, s.x, nullptr,
                 &decimals);
      s.angle_decimals = decimals;
      if (s.x.size() != s.y.size())
        Refuse("scan " + std::to_string(k + 1) + " lists " + std::to_string(s.x.size()) + " 2Theta positions for " +
               std::to_string(s.y.size()) + " intensities.");
    } else if (!Strip(two_theta->start).empty() && !Strip(two_theta->end).empty()) {
      int d0 = 0, d1 = 0;
      const std::string_view a = Strip(two_theta->start), b = Strip(two_theta->end);
      if (!Field_Number(a, &d0)) Not_A_Number(Line_Of(text, static_cast<std::size_t>(a.data() - text.data())), a);
      if (!Field_Number(b, &d1)) Not_A_Number(Line_Of(text, static_cast<std::size_t>(b.data() - text.data())), b);
      // The step as the instrument's software computes it, in doubles:
      // (end - start) / (points - 1).
      const double first = std::strtod(std::string(a).c_str(), nullptr);
      const double last = std::strtod(std::string(b).c_str(), nullptr);
      // With fewer than two intensities, start and step are left as they are.
      if (s.y.size() >= 2) {
        s.start = Decimal_Of(first);
        s.step = Decimal_Of((last - first) / static_cast<double>(s.y.size() - 1));
      }
      s.angle_decimals = std::max(d0, d1);
    } else if (!Strip(two_theta->common).empty()) {
      s.unusable = "scan " + std::to_string(k + 1) + what + " keeps 2Theta at " +
                   Escaped_Text(Strip(two_theta->common)) + " while " +
                   (axes.empty() ? std::string("nothing") : Escaped_Text(axes)) +
                   " moves: a rocking curve or an omega scan is not a 2-theta pattern.";
      s.label = "2Theta fixed";
    } else {
      s.unusable = "scan " + std::to_string(k + 1) + " gives its 2Theta axis no positions.";
      s.label = "no 2Theta positions";
    }
    out.scans.push_back(std::move(s));
  }
  return out;
}

}  // namespace

namespace {

// Sign, digits [. digits] or . digits, exponent; nothing else.
bool Number_Syntax(std::string_view f, int* decimals) {
  // Fields longer than 64 characters are refused. "1.", ".5" and "-1e3" are accepted; ".", "e5",
  // "1e", "inf", "nan" and "0x1A" are not.
  if (f.empty() || f.size() > 64) return false;
  std::size_t i = 0;
  if (f[i] == '+' || f[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < f.size() && Digit(f[i])) ++i;
  const bool int_digits = i > int_start;
  int frac = 0;
  if (i < f.size() && f[i] == '.') {
    ++i;
    const std::size_t b = i;
    while (i < f.size() && Digit(f[i])) ++i;
    frac = static_cast<int>(i - b);
  }
  if (!int_digits && frac == 0) return false;
  if (i < f.size() && (f[i] == 'e' || f[i] == 'E')) {
    ++i;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) ++i;
    const std::size_t b = i;
    while (i < f.size() && Digit(f[i])) ++i;
    if (i == b) return false;
  }
  if (i != f.size()) return false;
  // The decimals are the digits after the point, whatever the exponent: "12.500" gives 3, "1e-3"
  // gives 0; the count is written only on success.
  if (decimals) *decimals = frac;
  return true;
}

}  // namespace

std::optional<Real> Field_Number(std::string_view f, int* decimals) {
  if (!Number_Syntax(f, decimals)) return std::nullopt;
  // Whether a digit comes before any point, after an optional sign.
  const bool int_digits = Digit(f[0]) || (f.size() > 1 && (f[0] == '+' || f[0] == '-') && Digit(f[1]));
  Number_Read r;
  if (int_digits) {
    r = Read_Number(f);
  } else {
    // ".5" and "-.5": the reader of numbers wants a digit before the point.
    std::string t(f);
    // ".5" becomes "0.5", and "-.5" becomes "-0.5" with the 0 inserted after the sign.
    t.insert(f[0] == '.' ? 0 : 1, 1, '0');
    r = Read_Number(t);
  }
  // A well-written field whose value is not finite gives no number; Value then reports it as out
  // of range.
  if (!std::isfinite(r.value)) return std::nullopt;
  return r.value;
}

// Uses the shortest text of the number. When v is exactly a float's value, the float's shortest
// text is used instead, so a double that came from 0.1f reads as 0.1 rather than as the float's
// longer decimal expansion. The text is then read back as a Real. Exponent forms such as "1e-05"
// report 0 decimals.
Real Decimal_Of(double v, int* decimals) {
  char buf[64];
  std::to_chars_result r;
  const float f = static_cast<float>(v);
  if (std::isfinite(f) && static_cast<double>(f) == v)
    r = std::to_chars(buf, buf + sizeof buf, f);
  else
    r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  if (decimals) {
    *decimals = 0;
    Number_Syntax(text, decimals);
  }
  return Read_Number(text).value;
}

// Marks are tested in this order, and the first one found decides. Columns, DBWS and RIET7 data
// carry no mark and are never returned here.
std::optional<Text_Format> Marked_Text_Format(std::string_view text) {
  if (Starts(text, "SIETRONICS XRD SCAN")) return Text_Format::Cpi;
  if (Starts(text, "SampleIdent")) return Text_Format::Udf;
  if (Starts(text, "*TYPE")) return Text_Format::Rigaku;
  // UXD: the first line that is not blank or a ";" comment.
  {
    Lines lines(text);
    std::string_view line;
    // Only the first line that is neither blank nor a ';' comment is tested, and at most 10000
    // lines are looked through to find it.
    while (lines.Number() < 10000 && lines.Next(line)) {
      const std::string_view t = Strip(line);
      if (t.empty() || t.front() == ';') continue;
      if (Starts(t, "_FILEVERSION")) return Text_Format::Uxd;
      break;
    }
  }
  // XRDML: an XML file (its first byte past blanks a "<") naming the
  // format's schema near its start.
  std::size_t b = 0;
  while (b < text.size() && (Blank(text[b]) || text[b] == '\n' || text[b] == '\r')) ++b;
  // The first byte past blanks and line breaks must be '<', and the schema name must appear within
  // the first 1024 bytes.
  if (b < text.size() && text[b] == '<' && text.substr(0, 1024).find("www.xrdml.com") != std::string_view::npos)
    return Text_Format::Xrdml;
  return std::nullopt;
}

bool Looks_Like_Riet7(std::string_view text) { return Find_Riet7(text).has_value(); }

bool Looks_Like_Dbws(std::string_view text) {
  Lines lines(text);
  std::string_view line;
  return lines.Next(line) && Dbws_Header(line).has_value();
}

Foreign_Text Read_Foreign_Text(Text_Format format, std::string_view text, long long max_points) {
  // One budget per call, so the point limit applies to the whole file, across all of its scans.
  Point_Budget budget(max_points);
  switch (format) {
    case Text_Format::Columns: return Read_Columns(text, budget);
    case Text_Format::Uxd: return Read_Uxd(text, budget);
    case Text_Format::Cpi: return Read_Cpi(text, budget);
    case Text_Format::Dbws: return Read_Dbws(text, budget);
    case Text_Format::Riet7: return Read_Riet7(text, budget);
    case Text_Format::Udf: return Read_Udf(text, budget);
    case Text_Format::Rigaku: return Read_Rigaku(text, budget);
    case Text_Format::Xrdml: return Read_Xrdml(text, budget);
  }
  // Reached only for a value outside the listed enumerators.
  Refuse("its format is not known.");
}

}  // namespace tessaly
