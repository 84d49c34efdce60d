#include "files/instrument_file.h"

#include <locale.h>
#include <xylib/xylib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/shown_text.h"
#include "files/foreign_text.h"
#include "files/pattern_file.h"
#include "files/regular_file.h"

namespace tessaly {
namespace {

// A diffractometer file of a million points is a few tens of megabytes;
// anything far beyond is no pattern to hold in memory.
constexpr std::size_t Max_Pattern_Bytes = std::size_t{512} << 20;
// Every line of a text format holds at least one point, or is one of the
// lines of a header: a file of more lines is refused while it is read,
// before a value is taken.
constexpr long long Max_Header_Lines = 1000000;
constexpr long long Max_Text_Lines = TForm2::Max_Pattern_Points + Max_Header_Lines;
// The binary formats store at most 4 bytes a point (a float in RAW files),
// and headers of a few hundred bytes a scan: a larger file holds more than
// the points a pattern may have, and is refused before the library reads
// it.
constexpr std::size_t Max_Binary_Bytes = 4 * static_cast<std::size_t>(TForm2::Max_Pattern_Points) + (std::size_t{8} << 20);

// What every refusal of a pattern file starts with.
std::string File_Lead(const std::string& path) { return "Cannot load pattern file \"" + Without_Controls(path) + "\": "; }

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) { throw File_Error(File_Lead(path) + cause); }

// xylib reads numbers with the C library, which follows LC_NUMERIC: under a
// locale with a decimal comma "10.02" would read 10. The "C" numbers are set
// for this thread only (the batch front end reads files on several threads)
// and the caller's are put back on every way out.
class C_Numbers {
 public:
  C_Numbers() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_) previous_ = uselocale(c_);
  }
  ~C_Numbers() {
    if (c_) {
      uselocale(previous_);
      freelocale(c_);
    }
  }
  C_Numbers(const C_Numbers&) = delete;
  C_Numbers& operator=(const C_Numbers&) = delete;

 private:
  locale_t c_;
  locale_t previous_ = nullptr;
};

// ---- Which reader --------------------------------------------------------

std::string_view Line_At(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  pos = end < text.size() ? end + 1 : end;
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > b) f.push_back(line.substr(b, i - b));
  }
  return f;
}

bool Whole_Number(std::string_view field) {
  const Number_Read r = Read_Number(field);
  return !r.empty && r.end == field.size();
}

// The program's own layout: "count field step [...]" on line 1, at most one
// field on line 2 (written "0"). A RIET7 file whose line 1 is a whole start
// followed by step and end ("10 0.02 12") and whose line 2 holds one value
// looks the same: its line 1 makes a whole count of points from start to
// end, which the own header's "count 3.0 step" does not; such a file is
// RIET7 unless its line 2 is the own layout's "0".
bool Own_Layout(std::string_view text) {
  if (text.substr(0, 4096).find('\0') != std::string_view::npos) return false;
  std::size_t pos = 0;
  const std::vector<std::string_view> first = Fields(Line_At(text, pos));
  if (first.size() < 3) return false;
  if (!std::all_of(first[0].begin(), first[0].end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (!Whole_Number(first[1]) || !Whole_Number(first[2])) return false;
  const std::vector<std::string_view> second = Fields(Line_At(text, pos));
  if (second.size() > 1) return false;
  if (Looks_Like_Riet7(text) && !(second.size() == 1 && second[0] == "0")) return false;
  return true;
}

// ---- Bytes to text -----------------------------------------------------------

// A text file as the readers want it: 8-bit text, without the UTF-8 byte
// order mark some editors put in front. UTF-16 text (Windows "Unicode"
// exports; with its byte order mark, or recognised by the zero byte beside
// every character of its first line) is written as UTF-8.
std::string_view Decoded_Text(std::string_view bytes, std::string& storage) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return bytes.substr(3);
  bool little = false, big = false;
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    little = true;
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    big = true;
  } else if (bytes.size() >= 8) {
    // Without a mark: ASCII characters each with a zero byte beside them.
    const std::size_t n = std::min<std::size_t>(bytes.size() & ~std::size_t{1}, 64);
    bool le = true, be = true;
    for (std::size_t i = 0; i < n; i += 2) {
      le = le && bytes[i] != '\0' && bytes[i + 1] == '\0';
      be = be && bytes[i] == '\0' && bytes[i + 1] != '\0';
    }
    little = le;
    big = be;
    if (!little && !big) return bytes;
  } else {
    return bytes;
  }
  const std::size_t skip = bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF" ? 2 : 0;
  storage.clear();
  storage.reserve(bytes.size() / 2);
  for (std::size_t i = skip; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i + (big ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(bytes[i + (big ? 0 : 1)]);
    unsigned code = lo | (hi << 8);
    if (code >= 0xD800 && code <= 0xDFFF) code = '?';  // a surrogate: never a digit or a separator
    if (code < 0x80) {
      storage += static_cast<char>(code);
    } else if (code < 0x800) {
      storage += static_cast<char>(0xC0 | (code >> 6));
      storage += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      storage += static_cast<char>(0xE0 | (code >> 12));
      storage += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      storage += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return storage;
}

// ---- Numbers as the file wrote them -------------------------------------

// The shortest decimal within `relative` of v: a step computed as
// (last - first) / (n - 1) from decimals is the decimal step the instrument
// used (0.02, not 0.0200000000000000000004).
Real Short_Decimal(Real v, Real relative) {
  if (v == 0 || !std::isfinite(v)) return v;
  char buf[80];
  for (int digits = 0; digits <= 19; ++digits) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits);
    const Real w = Read_Number(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))).value;
    if (std::fabs(w - v) <= relative * std::fabs(v)) return w;
  }
  return v;
}

// Relative error left in a step computed from decimals in extended
// precision; far below any step an instrument can set.
constexpr Real Step_Snap = 1e-12L;

std::string Short_Text(Real v) {
  char buf[80];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Angle_Text(Real v) { return Fixed_Text(v, 12, 4); }

// ---- Metadata -------------------------------------------------------------

std::string Lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::string Unquoted(std::string t) {
  std::string_view v = Trim(t);
  while (!v.empty() && (v.front() == '\'' || v.front() == '"')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\'' || v.back() == '"')) v.remove_suffix(1);
  return std::string(Trim(v));
}

// The value of the first key, in the scan then in the file, that `wanted`
// accepts (keys compared in lower case).
template <class Wanted>
std::string Meta_Value(const Meta_Pairs& file, const Meta_Pairs& scan, Wanted wanted) {
  for (const Meta_Pairs* m : {&scan, &file})
    for (const auto& [key, value] : *m) {
      if (!wanted(Lower(key))) continue;
      std::string v = Unquoted(value);
      if (!v.empty()) return v;
    }
  return {};
}

std::string Sample_Of(const Meta_Pairs& file, const Meta_Pairs& scan) {
  for (const char* k : {"sample_name", "sample name", "sample_id", "sample identification", "sampleident",
                        "sample", "sampleid", "samplename", "title1", "title"}) {
    const std::string v = Meta_Value(file, scan, [&](const std::string& key) { return key == k; });
    if (!v.empty()) return v;
  }
  return {};
}

// The anode a file's text names, from its leading letters: the element's
// symbol as the radiation choice spells it ("Cu", "co", "Copper" give
// "Cu"), also for an anode the program has no wavelengths of ("Ag", "W");
// a longer word as written. Empty when the text begins with no letter.
std::string Anode_Name(std::string_view text) {
  std::string word;
  for (char c : text) {
    if (!std::isalpha(static_cast<unsigned char>(c)) || word.size() == 24) break;
    word += c;
  }
  if (word.empty()) return {};
  const std::string lower = Lower(word);
  static const std::pair<const char*, const char*> names[] = {
      {"copper", "Cu"}, {"cobalt", "Co"},   {"iron", "Fe"},   {"molybdenum", "Mo"},
      {"chromium", "Cr"}, {"silver", "Ag"}, {"tungsten", "W"}};
  for (const auto& [name, symbol] : names)
    if (lower == name || lower == Lower(symbol)) return symbol;
  if (word.size() <= 2) {
    std::string symbol = lower;
    symbol[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(symbol[0])));
    return symbol;
  }
  return word;
}

std::string Anode_Of(const Meta_Pairs& file, const Meta_Pairs& scan) {
  return Anode_Name(Meta_Value(file, scan, [](const std::string& key) {
    return key.find("anode") != std::string::npos || key == "target";
  }));
}

// The two XRDML elements wanted besides the scans are plain text inside the
// XML: <sample ...><name>...</name> and <anodeMaterial>...</anodeMaterial>.
std::string Element_Text(std::string_view xml, std::string_view tag, std::size_t from = 0) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::size_t b = xml.find(open, from);
  if (b == std::string_view::npos) return {};
  const std::size_t e = xml.find("</" + std::string(tag) + ">", b);
  if (e == std::string_view::npos || e - b > 4096) return {};
  return Unquoted(std::string(xml.substr(b + open.size(), e - b - open.size())));
}

// A sample name from a file's metadata, as the sample description takes it:
// one line (its control bytes written out, so that a saved pattern file
// keeps its lines), at most 256 bytes, not cut inside a UTF-8 letter.
std::string Sample_Text(const std::string& v) {
  std::size_t n = std::min<std::size_t>(v.size(), 256);
  if (n < v.size())
    while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  return Without_Controls(std::string_view(v).substr(0, n));
}

std::string File_Part(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Constant step ---------------------------------------------------------

// How far an angle may lie from first + i step and still count as on the
// step: 1 % of a step, or, when the file printed its angles with d
// decimals, one unit of the last decimal (the angle's own rounding and that
// of the last angle, which sets the step), at most a tenth of a step. A
// step of 1/60 degree printed with 3 decimals is off by up to 3 % of a step
// at every point, and on its step within what the file says.
Real Step_Tolerance(Real step, int decimals) {
  Real tolerance = step / 100;
  if (decimals >= 0 && decimals <= 18) {
    const Real unit = std::pow(10.0L, -static_cast<Real>(decimals));
    tolerance = std::max(tolerance, std::min(unit * (1 + 1e-9L), step / 10));
  }
  return tolerance;
}

// Angles at a constant step but for gaps: each difference a whole multiple
// of one step. The step is then the span over the count of steps; `at`
// gets each point's place on it.
std::optional<Real> Step_With_Gaps(const std::vector<Real>& x, int decimals, std::vector<long long>& at) {
  const std::size_t n = x.size();
  std::vector<Real> d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) d[i] = x[i + 1] - x[i];
  std::vector<Real> sorted = d;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const Real typical = sorted[sorted.size() / 2];
  if (!(typical > 0)) return std::nullopt;
  at.assign(n, 0);
  long long steps = 0;
  bool gap = false;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Real k = std::round(d[i] / typical);
    if (k < 1 || k > static_cast<Real>(TForm2::Max_Pattern_Points)) return std::nullopt;
    gap = gap || k >= 2;
    steps += static_cast<long long>(k);
    at[i + 1] = steps;
  }
  if (!gap || steps > TForm2::Max_Pattern_Points) return std::nullopt;
  const Real step = Short_Decimal((x[n - 1] - x[0]) / static_cast<Real>(steps), Step_Snap);
  const Real tolerance = Step_Tolerance(step, decimals);
  for (std::size_t i = 0; i < n; ++i)
    if (std::fabs(x[i] - (x[0] + static_cast<Real>(at[i]) * step)) > tolerance) return std::nullopt;
  return step;
}

// Angles (reversed already when decreasing) at first + i step within the
// tolerance above; fills the record's start, step and intensities, or
// refuses (or resamples, when the caller agrees). Angles on one step but
// for gaps are named as gaps, and resampling fills the gaps at that step.
// Every refusal starts with `lead`.
void Put_On_Step(Pattern_Record& r, std::vector<Real>& x, std::vector<Real>& y, int decimals,
                 Pattern_Choices& choices, const std::string& lead) {
  const std::size_t n = x.size();
  if (x[n - 1] < x[0]) {
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
  }
  const Real first = x[0];
  const Real span = x[n - 1] - first;
  if (!(span > 0))
    throw File_Error(lead + "its angles do not advance (first and last angle are both " + Angle_Text(first) + ").");
  const Real step = Short_Decimal(span / static_cast<Real>(n - 1), Step_Snap);
  // Angles that turn back (a negative step between two points) or repeat
  // cannot be one scan at a constant step, nor be put onto one.
  for (std::size_t i = 1; i < n; ++i)
    if (!(x[i] > x[i - 1]))
      throw File_Error(lead + "its angles " + std::string(x[i] < x[i - 1] ? "go back" : "repeat") + " at point " +
                       std::to_string(i + 1) + ": " + Angle_Text(x[i]) + " after " + Angle_Text(x[i - 1]) +
                       (x[i] < x[i - 1] ? " (a negative step), " : ", ") + "while the scan runs from " +
                       Angle_Text(first) + " to " + Angle_Text(x[n - 1]) + ".");

  std::size_t worst = 0;
  Real worst_off = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Real off = std::fabs(x[i] - (first + static_cast<Real>(i) * step));
    if (off > worst_off) {
      worst_off = off;
      worst = i;
    }
  }
  r.nb_points = static_cast<Int>(n);
  r.start = first;
  r.step = step;
  r.intensity.assign(n + 1, 0);
  if (worst_off <= Step_Tolerance(step, decimals)) {
    std::copy(y.begin(), y.end(), r.intensity.begin() + 1);
    return;
  }

  std::vector<long long> at;
  if (const std::optional<Real> gap_step = Step_With_Gaps(x, decimals, at)) {
    std::size_t widest = 0, gaps = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (at[i + 1] - at[i] < 2) continue;
      ++gaps;
      if (gaps == 1 || at[i + 1] - at[i] > at[widest + 1] - at[widest]) widest = i;
    }
    const long long missing = at[widest + 1] - at[widest] - 1;
    std::string refusal = lead + "the angles have a gap: from " + Angle_Text(x[widest]) + " (point " +
                          std::to_string(widest + 1) + ") they jump to " + Angle_Text(x[widest + 1]) +
                          ", where the file's step of " + Short_Text(*gap_step) +
                          " puts " + std::to_string(missing) + (missing == 1 ? " point" : " points") + " between them";
    if (gaps > 1) refusal += " (and " + std::to_string(gaps - 1) + (gaps == 2 ? " more gap" : " more gaps") + ")";
    refusal += ".";
    if (!choices.Resample(refusal, *gap_step)) throw File_Error(refusal);
    // The measured points keep their values; each gap is filled by linear
    // interpolation between the points on either side of it.
    const std::size_t m = static_cast<std::size_t>(at[n - 1]) + 1;
    r.nb_points = static_cast<Int>(m);
    r.step = *gap_step;
    r.intensity.assign(m + 1, 0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const long long a = at[i], b = at[i + 1];
      for (long long j = a; j < b; ++j)
        r.intensity[static_cast<std::size_t>(j) + 1] =
            y[i] + (y[i + 1] - y[i]) * static_cast<Real>(j - a) / static_cast<Real>(b - a);
    }
    r.intensity[m] = y[n - 1];
    r.resampled_step = *gap_step;
    return;
  }

  const std::string refusal =
      lead + "the angles are not at a constant step. Point " +
      std::to_string(worst + 1) + " lies at " + Angle_Text(x[worst]) + ", " + Angle_Text(worst_off) +
      " away from " + Angle_Text(first + static_cast<Real>(worst) * step) + " where a constant step of " +
      Short_Text(step) + " puts it (more than 1 % of a step).";
  if (!choices.Resample(refusal, step)) throw File_Error(refusal);
  // Linear interpolation between the two measured points around each angle
  // of the constant step; the first and last points are kept as measured.
  std::size_t k = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const Real t = first + static_cast<Real>(j) * step;
    while (k + 2 < n && x[k + 1] <= t) ++k;
    Real v;
    if (j == 0 || t <= x[0]) {
      v = y[0];
    } else if (j == n - 1 || t >= x[n - 1]) {
      v = y[n - 1];
    } else {
      v = y[k] + (y[k + 1] - y[k]) * (t - x[k]) / (x[k + 1] - x[k]);
    }
    r.intensity[j + 1] = v;
  }
  r.resampled_step = step;
}

// ---- Which scan ----------------------------------------------------------------

// The one rule for every format: the scan asked for before the file was
// seen (tessaly-batch --block), else the caller's choice when the file holds
// several, else the only one; a scan the file does not hold is refused,
// however many it holds.
Int Chosen_Scan(const std::string& path, const std::vector<std::string>& scans, Pattern_Choices& choices) {
  const Int count = static_cast<Int>(scans.size());
  Int chosen = 1;
  if (const std::optional<Int> asked = choices.Requested_Block())
    chosen = *asked;
  else if (count > 1)
    chosen = choices.Choose_Block(path, scans);
  if (chosen < 1 || chosen > count)
    Refuse(path, "it holds " + std::to_string(count) + (count == 1 ? " scan" : " scans") + "; scan " +
                     std::to_string(chosen) + " does not exist.");
  return chosen;
}

std::vector<std::string> Scan_Texts(const Foreign_Text& t) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < t.scans.size(); ++i) {
    const Foreign_Scan& s = t.scans[i];
    std::string line = "Scan " + std::to_string(i + 1);
    const std::size_t n = s.y.size();
    if (!s.label.empty()) {
      line += " (" + s.label + ")";
    } else if (n >= 1) {
      const Real a = s.x.empty() ? s.start : s.x.front();
      const Real b = s.x.empty() ? s.start + static_cast<Real>(n - 1) * s.step : s.x.back();
      line += ": " + std::to_string(n) + " points from " + Short_Text(Short_Decimal(a, Step_Snap)) + " to " +
              Short_Text(Short_Decimal(b, Step_Snap));
    }
    texts.push_back(std::move(line));
  }
  return texts;
}

// ---- GSAS ------------------------------------------------------------------

// GSAS raw files of constant-wavelength data, which xylib does not read: a
// title line, optional comment lines ("#...") and then
//   BANK ibank nchan nrec CONST start step 0 0 [STD|ESD]
// with start and step in centidegrees, followed by records of 80 characters
// at most, of eight-character fields: STD holds ten counts a record, each
// an optional two-digit counter number and a six-character count (I2,F6.0);
// ESD holds five pairs of count and its standard deviation (F8.0). Every
// record but the last is full. Only the first bank of constant step is
// read; its counts stop at nchan or at the next BANK.
struct Gsas_Bank {
  long long points = 0;
  long long records = 0;  // 0: not given
  Real start = 0, step = 0;
  bool esd = false;
  std::size_t data = 0;  // offset of the first record
  long long line = 0;    // of the BANK line
};

std::optional<Gsas_Bank> Gsas_Header(std::string_view text) {
  std::size_t pos = 0;
  for (int line = 0; line < 64 && pos < text.size(); ++line) {
    const std::string_view l = Line_At(text, pos);
    if (l.substr(0, 4) != "BANK") continue;
    const std::vector<std::string_view> f = Fields(l);
    if (f.size() < 7 || f[0] != "BANK" || f[4] != "CONST") return std::nullopt;
    Gsas_Bank b;
    const Integer_Read n = Read_Integer(f[2]);
    if (n.empty || n.end != f[2].size() || n.value < 2) return std::nullopt;
    if (!Whole_Number(f[5]) || !Whole_Number(f[6])) return std::nullopt;
    const Integer_Read rec = Read_Integer(f[3]);
    if (!rec.empty && rec.end == f[3].size() && rec.value > 0) b.records = rec.value;
    b.points = n.value;
    b.start = Read_Number(f[5]).value / 100;
    b.step = Read_Number(f[6]).value / 100;
    b.esd = f.size() > 9 && f[9] == "ESD";
    if (f.size() > 9 && f[9] != "ESD" && f[9] != "STD") return std::nullopt;
    b.data = pos;
    b.line = line + 1;
    return b;
  }
  return std::nullopt;
}

void Read_Gsas(Pattern_Record& r, std::string_view text, const Gsas_Bank& b, Pattern_Choices& choices) {
  r.format = "GSAS raw (constant step)";
  Chosen_Scan(r.path, {"Bank 1"}, choices);
  if (!std::isfinite(b.start) || !std::isfinite(b.step)) Refuse(r.path, "its BANK line gives no usable start and step.");
  if (!(b.step > 0))
    Refuse(r.path, "its BANK line gives a step of " + Short_Text(b.step * 100) +
                       " centidegrees; the step between points must be positive.");
  // Every count takes eight characters of the file.
  if (static_cast<unsigned long long>(b.points) > text.size() / 8 + 1)
    Refuse(r.path, "its BANK line declares " + std::to_string(b.points) + " points, more than the file holds.");
  if (b.points > TForm2::Max_Pattern_Points)
    Refuse(r.path, "its BANK line declares " + std::to_string(b.points) + " points, more than the " +
                       std::to_string(TForm2::Max_Pattern_Points) + " a pattern may have.");
  const long long per_record = b.esd ? 5 : 10;
  std::vector<Real> y;
  y.reserve(static_cast<std::size_t>(b.points));
  std::size_t pos = b.data;
  long long record = 0;
  while (static_cast<long long>(y.size()) < b.points && pos < text.size()) {
    const std::string_view l = Line_At(text, pos);
    const long long line_number = b.line + record + 1;
    if (l.substr(0, 4) == "BANK") break;
    ++record;
    const std::string where = "line " + std::to_string(line_number) + " (record " + std::to_string(record) + ")";
    if (l.size() > 80)
      Refuse(r.path, where + " is " + std::to_string(l.size()) + " characters long; a GSAS record holds 80.");
    const std::size_t before = y.size();
    bool blank_seen = false;
    for (std::size_t at = 0; at < l.size() && static_cast<long long>(y.size()) < b.points; at += 8) {
      std::string_view field = l.substr(at, 8);
      if (b.esd && (at / 8) % 2 == 1) continue;  // the standard deviation
      if (!b.esd && field.size() > 2) field.remove_prefix(2);  // the counter number
      field = Trim(field);
      if (field.empty()) {
        blank_seen = true;
        continue;
      }
      if (blank_seen) Refuse(r.path, where + " has a blank field before its count " + Shown_Text(field) + ".");
      const Number_Read v = Read_Number(field);
      if (v.empty || v.end != field.size() || !std::isfinite(v.value))
        Refuse(r.path, "a count of " + where + " is not a number: " + Shown_Text(field) + ".");
      y.push_back(v.value);
    }
    const long long got = static_cast<long long>(y.size() - before);
    if (got < per_record && static_cast<long long>(y.size()) < b.points)
      Refuse(r.path, where + " holds " + std::to_string(got) + " counts; every record but the last holds " +
                         std::to_string(per_record) + ".");
  }
  if (static_cast<long long>(y.size()) < b.points)
    Refuse(r.path, "its bank declares " + std::to_string(b.points) + " points and holds " + std::to_string(y.size()) + ".");
  if (b.records > 0 && record != b.records)
    Refuse(r.path, "its BANK line declares " + std::to_string(b.records) + " records and the bank holds " +
                       std::to_string(record) + ".");
  std::vector<Real> x(y.size());
  const Real start = Short_Decimal(b.start, 1e-15L), step = Short_Decimal(b.step, 1e-15L);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = start + static_cast<Real>(i) * step;
  Put_On_Step(r, x, y, -1, choices, File_Lead(r.path));
  std::size_t title_end = 0;
  r.sample = Sample_Text(std::string(Trim(Line_At(text, title_end))));
}

// ---- Binary formats through xylib ---------------------------------------------

// Deletes a data set unless a malformed file made xylib hold one scan twice:
// deleting that would free the scan twice, so such a set is left unfreed.
// It holds no more than the file.
struct Data_Set_Release {
  void operator()(xylib::DataSet* ds) const {
    if (!ds) return;
    for (int i = 0; i < ds->get_block_count(); ++i)
      for (int j = 0; j < i; ++j)
        if (ds->get_block(i) == ds->get_block(j)) return;
    delete ds;
  }
};

// The points both the angle and the intensity column hold. A column may
// claim "unlimited" (-1, a step column without a count) or disagree with the
// other; only the points both have are read.
int Points_Of(const xylib::Block& b) {
  if (b.get_column_count() < 2) return 0;
  const int nx = b.get_column(1).get_point_count();
  const int ny = b.get_column(2).get_point_count();
  if (nx < 0) return ny < 0 ? 0 : ny;
  return ny < 0 ? nx : std::min(nx, ny);
}

Meta_Pairs Pairs_Of(const xylib::MetaData& m) {
  Meta_Pairs pairs;
  for (std::size_t i = 0; i < m.size(); ++i) pairs.emplace_back(m.get_key(i), m.get(m.get_key(i)));
  return pairs;
}

// The binary formats: Bruker RAW versions 1 to 3 and Philips RD, whose
// numbers are binary and read as the file holds them.
const char* const Binary_Formats[] = {"bruker_raw", "philips_rd"};

const xylib::FormatInfo* Binary_Format(const std::string& bytes) {
  for (const char* name : Binary_Formats) {
    const auto* fi = static_cast<const xylib::FormatInfo*>(xylib_get_format_by_name(name));
    if (!fi) continue;
    std::istringstream in(bytes);
    try {
      if (xylib::check_format(fi, in, nullptr)) return fi;
    } catch (...) {
    }
  }
  return nullptr;
}

Foreign_Text Read_Binary(const std::string& path, const std::string& bytes, const xylib::FormatInfo* fi) {
  if (bytes.size() > Max_Binary_Bytes)
    Refuse(path, std::string("it is larger than a ") + fi->desc + " file of " +
                     std::to_string(TForm2::Max_Pattern_Points) + " points.");
  Foreign_Text out;
  out.format = fi->desc;
  // The data set is made and owned here: xylib's own load functions leak it
  // when its reading throws.
  std::unique_ptr<xylib::DataSet, Data_Set_Release> ds;
  try {
    ds.reset((*fi->ctor)());
    if (ds) {
      std::istringstream in(bytes);
      ds->load_data(in, path.c_str());
    }
  } catch (const std::exception& e) {
    Refuse(path, std::string("it cannot be read as ") + fi->desc + ": " + Escaped_Text(e.what()) + ".");
  } catch (...) {
    Refuse(path, std::string("it cannot be read as ") + fi->desc + ".");
  }
  if (!ds) Refuse(path, std::string("it cannot be read as ") + fi->desc + ".");
  for (int i = 0; i < ds->get_block_count(); ++i)
    for (int j = 0; j < i; ++j)
      if (ds->get_block(i) == ds->get_block(j))
        Refuse(path, std::string("it cannot be read as ") + fi->desc + ": scan " + std::to_string(i + 1) +
                         " repeats scan " + std::to_string(j + 1) + ".");
  out.meta = Pairs_Of(ds->meta);
  long long total = 0;
  for (int k = 0; k < ds->get_block_count(); ++k) {
    const xylib::Block& b = *ds->get_block(k);
    Foreign_Scan s;
    s.meta = Pairs_Of(b.meta);
    if (b.get_column_count() < 2) {
      s.unusable = "scan " + std::to_string(k + 1) + " holds intensities without angles.";
      s.label = "no angles";
      out.scans.push_back(std::move(s));
      continue;
    }
    const int n = Points_Of(b);
    total += n;
    if (total > TForm2::Max_Pattern_Points)
      Refuse(path, "it holds more than " + std::to_string(TForm2::Max_Pattern_Points) +
                       " points, more than a pattern may have.");
    const xylib::Column& xc = b.get_column(1);
    const xylib::Column& yc = b.get_column(2);
    const double column_step = xc.get_step();
    for (int i = 0; i < n; ++i) {
      const double xv = column_step != 0 ? xc.get_value(0) : xc.get_value(i);
      const double yv = yc.get_value(i);
      if (!std::isfinite(xv) || !std::isfinite(yv))
        Refuse(path, "point " + std::to_string(i + 1) + " has no number for its angle or its intensity.");
      if (column_step == 0) s.x.push_back(Decimal_Of(xv));
      s.y.push_back(Decimal_Of(yv));
    }
    if (column_step != 0 && n >= 1) {
      // The file gives a start and a step: the angles are those decimals.
      s.start = Decimal_Of(xc.get_value(0));
      s.step = Decimal_Of(column_step);
      if (!std::isfinite(s.step) || s.step == 0) Refuse(path, "its step between points is not usable.");
    }
    out.scans.push_back(std::move(s));
  }
  return out;
}

// ---- Foreign files ---------------------------------------------------------

bool Has_Extension(const std::string& path, std::initializer_list<const char*> wanted) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string ext = Lower(path.substr(dot + 1));
  for (const char* w : wanted)
    if (ext == w) return true;
  return false;
}

Pattern_Record Read_Foreign(const std::string& path, const std::string& bytes, Pattern_Choices& choices) {
  Pattern_Record r;
  r.path = path;
  std::string decoded_storage;
  const std::string_view text = Decoded_Text(bytes, decoded_storage);
  if (text.substr(0, 4) == "RAW4")
    Refuse(path, "it is a Bruker RAW file of version 4, which is not read: export the scan as RAW version 3, UXD, "
                 "XRDML or xy columns.");
  if (const std::optional<Gsas_Bank> gsas = Gsas_Header(text)) {
    Read_Gsas(r, text, *gsas, choices);
    if (r.sample.empty()) r.sample = File_Part(path);
    return r;
  }

  Foreign_Text t;
  std::optional<Text_Format> format = Marked_Text_Format(text);
  C_Numbers c_numbers;
  const xylib::FormatInfo* binary = format ? nullptr : Binary_Format(bytes);
  if (!format && !binary) {
    if (Has_Extension(path, {"dbw", "rit", "neu"}) && Looks_Like_Dbws(text))
      format = Text_Format::Dbws;
    else if (Looks_Like_Riet7(text))
      format = Text_Format::Riet7;
    else
      format = Text_Format::Columns;
  }
  // A molecular-dynamics log whose tables of numbers would read as columns.
  if (format && *format == Text_Format::Columns &&
      (text.substr(0, 8) == "LAMMPS (" || text.find("\nLAMMPS (") != std::string_view::npos))
    Refuse(path, "it is a LAMMPS log, not a diffraction pattern.");
  if (binary) {
    t = Read_Binary(path, bytes, binary);
  } else {
    try {
      t = Read_Foreign_Text(*format, text, TForm2::Max_Pattern_Points);
    } catch (const Text_Refusal& refusal) {
      Refuse(path, refusal.cause);
    }
  }
  r.format = t.format;
  if (t.scans.empty()) Refuse(path, "it holds no scan (read as " + t.format + ").");
  r.blocks = static_cast<Int>(t.scans.size());
  r.block = Chosen_Scan(path, Scan_Texts(t), choices);
  Foreign_Scan& s = t.scans[static_cast<std::size_t>(r.block - 1)];
  if (!s.unusable.empty()) Refuse(path, s.unusable);
  const std::size_t n = s.y.size();
  if (n < 2) Refuse(path, "it holds fewer than two points (read as " + t.format + ").");
  std::vector<Real> x = std::move(s.x);
  if (x.empty()) {
    if (!std::isfinite(s.step) || s.step == 0) Refuse(path, "its step between points is 0.");
    x.resize(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = s.start + static_cast<Real>(i) * s.step;
  }
  Put_On_Step(r, x, s.y, s.angle_decimals, choices, File_Lead(path));

  r.sample = Sample_Text(Sample_Of(t.meta, s.meta));
  r.anode = Anode_Of(t.meta, s.meta);
  if (!binary && *format == Text_Format::Xrdml) {
    const std::size_t sample = text.find("<sample");
    if (r.sample.empty() && sample != std::string_view::npos) r.sample = Sample_Text(Element_Text(text, "name", sample));
    if (r.anode.empty()) r.anode = Anode_Name(Element_Text(text, "anodeMaterial"));
  }
  if (r.sample.empty()) r.sample = File_Part(path);
  if (!std::isfinite(r.start) || !std::isfinite(r.step) ||
      !std::isfinite(r.start + static_cast<Real>(r.nb_points - 1) * r.step))
    Refuse(path, "its angles are out of range.");
  return r;
}

}  // namespace

Int Pattern_Choices::Choose_Block(const std::string&, const std::vector<std::string>&) { return 1; }
std::optional<Int> Pattern_Choices::Requested_Block() const { return std::nullopt; }
bool Pattern_Choices::Resample(const std::string&, Real) { return false; }

Int Asking_Choices::Choose_Block(const std::string& path, const std::vector<std::string>& scans) {
  const std::optional<Int> chosen =
      ui_.Choose_Item("Scans", "\"" + path + "\" holds " + std::to_string(scans.size()) + " scans. Load which one?",
                      scans);
  if (!chosen) throw Command_Cancelled{};
  return *chosen + 1;
}

bool Asking_Choices::Resample(const std::string& refusal, Real step) {
  if (ui_.Warning_Ok_Cancel(refusal + "\n\nOK puts the pattern onto a constant step of " + Short_Text(step) +
                            " by linear interpolation between the measured points; Cancel leaves everything "
                            "as it was."))
    return true;
  throw Command_Cancelled{};
}

std::string Pattern_Record::Note() const {
  std::string t;
  if (blocks > 1) t = "scan " + std::to_string(block) + " of " + std::to_string(blocks);
  if (resampled_step) {
    if (!t.empty()) t += ", ";
    t += "resampled to step " + Short_Text(*resampled_step);
  }
  return t;
}

namespace {

Pattern_Record Own_Record(App_State& scratch, const std::string& path, std::vector<std::string> warnings) {
  Pattern_Record r;
  r.path = path;
  r.sample = std::move(scratch.Sample_Name);
  r.nb_points = scratch.Nb_Points_Pattern;
  r.start = scratch.Pattern_Start;
  r.step = scratch.Pattern_Step;
  r.intensity = std::move(scratch.Pattern_Intensity);
  r.warnings = std::move(warnings);
  return r;
}

}  // namespace

Pattern_Record Read_Pattern_Bytes(const std::string& path, std::string_view bytes, Pattern_Choices& choices) {
  std::string storage;
  const std::string_view text = Decoded_Text(bytes, storage);
  if (Own_Layout(text)) {
    // The program's own reader, byte for byte as ever, on a scratch state.
    Chosen_Scan(path, {"Pattern"}, choices);
    App_State scratch;
    auto warnings = TForm2::Take_Pattern_Text(scratch, path, text);
    return Own_Record(scratch, path, std::move(warnings));
  }
  return Read_Foreign(path, std::string(bytes), choices);
}

namespace {

// A foreign file whole, in pieces: refused as soon as it passes the size
// limit or holds more lines than a pattern of the most points has (a
// 400-megabyte column file is refused after its first 11 million lines).
std::string Read_Foreign_Bytes(const std::string& path) {
  Regular_File_Reader file(path, "pattern file");
  const auto too_large = [&] { Refuse(path, "it is larger than " + std::to_string(Max_Pattern_Bytes) + " bytes."); };
  if (file.Size() > Max_Pattern_Bytes) too_large();
  std::string content;
  content.reserve(static_cast<std::size_t>(file.Size()));
  // Left unset: only what a read puts there is looked at (a small file
  // touches a page or two of it, not all 64 KB).
  constexpr std::size_t Buffer_Bytes = std::size_t{1} << 16;
  const std::unique_ptr<char[]> storage(new char[Buffer_Bytes]);
  char* const buffer = storage.get();
  long long lines = 0;
  for (;;) {
    const std::size_t n = file.Read(buffer, Buffer_Bytes);
    if (n == 0) break;
    if (n > Max_Pattern_Bytes - content.size()) too_large();
    lines += std::count(buffer, buffer + n, '\n');
    if (lines > Max_Text_Lines)
      Refuse(path, "it holds more than " + std::to_string(Max_Text_Lines) + " lines, more than a pattern of " +
                       std::to_string(TForm2::Max_Pattern_Points) + " points has.");
    content.append(buffer, n);
  }
  return content;
}

}  // namespace

Pattern_Record Read_Pattern_File(const std::string& path, Pattern_Choices& choices) {
  // Two lines decide; the program's own files are then read by their own
  // reader in bounded pieces, a foreign file whole (its readers work from
  // memory).
  std::string head;
  {
    Regular_File_Reader in(path, "pattern file");
    constexpr std::size_t Head_Bytes = 2 * TForm2::Max_Header_Line_Bytes + 4;
    // Room for the file as it was opened and a byte more, at most the head:
    // a small file costs no 128 KiB buffer (which the allocator would map
    // and unmap at every file of a batch); one that grew gets the rest.
    std::size_t room = static_cast<std::size_t>(std::min<unsigned long long>(Head_Bytes, in.Size() + 1));
    head.resize(room);
    std::size_t got = 0;
    for (;;) {
      if (got == room) {
        if (room == Head_Bytes) break;
        room = Head_Bytes;
        head.resize(room);
      }
      const std::size_t n = in.Read(head.data() + got, room - got);
      if (n == 0) break;
      got += n;
    }
    head.resize(got);
  }
  if (Own_Layout(head)) {
    Chosen_Scan(path, {"Pattern"}, choices);
    App_State scratch;
    auto warnings = TForm2::Charge_Fichier(scratch, path);
    return Own_Record(scratch, path, std::move(warnings));
  }
  std::string storage;
  if (Decoded_Text(head, storage).data() != head.data())
    // A byte order mark or UTF-16: whatever the layout, from memory.
    return Read_Pattern_Bytes(path, Read_Regular_File(path, "pattern file", Max_Pattern_Bytes), choices);
  return Read_Foreign(path, Read_Foreign_Bytes(path), choices);
}

Pattern_Record Pattern_From_Points(const std::string& name, const std::vector<double>& angles,
                                   const std::vector<double>& intensities, Pattern_Choices& choices) {
  const std::string lead = "Cannot take the pattern from its points: ";
  if (angles.size() != intensities.size())
    throw File_Error(lead + "there are " + std::to_string(angles.size()) + " angles and " +
                     std::to_string(intensities.size()) + " intensities.");
  if (angles.size() < 2) throw File_Error(lead + "it holds fewer than two points.");
  if (angles.size() > static_cast<std::size_t>(TForm2::Max_Pattern_Points))
    throw File_Error(lead + "it holds more than " + std::to_string(TForm2::Max_Pattern_Points) + " points.");
  Pattern_Record r;
  r.path = name;
  r.sample = name;
  std::vector<Real> x(angles.size()), y(angles.size());
  // The angles as printed shortest: their decimals say how closely they
  // can sit on a step, as a text file's printed angles do.
  int decimals = 0;
  for (std::size_t i = 0; i < angles.size(); ++i) {
    if (!std::isfinite(angles[i]) || !std::isfinite(intensities[i]))
      throw File_Error(lead + "point " + std::to_string(i + 1) + " has no number for its angle or its intensity.");
    int d = 0;
    x[i] = Decimal_Of(angles[i], &d);
    decimals = std::max(decimals, d);
    y[i] = Decimal_Of(intensities[i]);
  }
  Put_On_Step(r, x, y, decimals, choices, lead);
  if (!std::isfinite(r.start + static_cast<Real>(r.nb_points - 1) * r.step))
    throw File_Error(lead + "its angles are out of range.");
  return r;
}

void Take_Pattern(App_State& s, Pattern_Record r) {
  s.File_Name = TForm2::Full_Path(r.path);
  s.Sample_Name = std::move(r.sample);
  s.Nb_Points_Pattern = r.nb_points;
  s.Pattern_Step = r.step;
  s.Pattern_Start = r.start;
  s.Pattern_End = (r.nb_points - 1) * r.step + r.start;
  s.Pattern_Intensity = std::move(r.intensity);
  s.Pattern_Note = r.Note();
  s.Pattern_Anode = r.anode;
  ++s.Pattern_Loads;
  TForm2::Keep_Range_In_Pattern(s);
}

std::vector<std::string> Load_Pattern(App_State& s, const std::string& path, Pattern_Choices& choices) {
  Pattern_Record r = Read_Pattern_File(path, choices);
  std::vector<std::string> warnings = std::move(r.warnings);
  Take_Pattern(s, std::move(r));
  return warnings;
}

std::string Step_Text(Real step) { return Short_Text(step); }

std::string Shown_File_Name(const App_State& s) {
  return s.Pattern_Note.empty() ? s.File_Name : s.File_Name + "  (" + s.Pattern_Note + ")";
}

std::string Pattern_File_Filter() {
  // Plain columns of text carry any name; these are the usual ones. Pattern
  // files of the program's own layout are usually .dat, which Rigaku and
  // RIET7 use too.
  static const std::pair<const char*, const char*> formats[] = {
      {"Sietronics Sieray CPI", "cpi"},     {"Bruker Diffrac-AT UXD", "uxd"},
      {"Rigaku DAT", "dat"},                {"Siemens/Bruker RAW", "raw"},
      {"Philips UDF", "udf"},               {"Philips PC-APD RD/SD", "rd sd"},
      {"PANalytical XRDML", "xrdml"},       {"RIET7/LHPM/PSI_DMC", "dat"},
      {"DBWS data", "dbw rit neu"},         {"CSV or TSV", "csv tsv tab"},
  };
  std::vector<std::string> all = {"xy", "xye", "txt", "gsa", "gss"};
  std::string each = ";;GSAS raw (*.gsa *.gss)";
  for (const auto& [desc, exts] : formats) {
    std::string patterns;
    std::istringstream words(exts);
    for (std::string w; words >> w;) {
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + w;
      if (std::find(all.begin(), all.end(), w) == all.end()) all.push_back(w);
    }
    each += ";;" + std::string(desc) + " (" + patterns + ")";
  }
  // File names are compared as written on most systems: both cases.
  std::string first;
  for (const std::string& w : all) {
    std::string upper = w;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    first += (first.empty() ? "*." : " *.") + w;
    if (upper != w) first += " *." + upper;
  }
  return "Pattern files (" + first + ")" + each + ";;All files (*)";
}

}  // namespace tessaly
