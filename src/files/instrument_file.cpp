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
#include "files/pattern_file.h"
#include "files/regular_file.h"

namespace tessaly {
namespace {

// A diffractometer file of a million points is a few tens of megabytes;
// anything far beyond is no pattern to hold in memory.
constexpr std::size_t Max_Pattern_Bytes = std::size_t{512} << 20;

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) {
  throw File_Error("Cannot load pattern file \"" + path + "\": " + cause);
}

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
// field on line 2 (written "0").
bool Own_Layout(std::string_view text) {
  if (text.substr(0, 4096).find('\0') != std::string_view::npos) return false;
  std::size_t pos = 0;
  const std::vector<std::string_view> first = Fields(Line_At(text, pos));
  if (first.size() < 3) return false;
  if (!std::all_of(first[0].begin(), first[0].end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (!Whole_Number(first[1]) || !Whole_Number(first[2])) return false;
  return Fields(Line_At(text, pos)).size() <= 1;
}

// Formats whose check looks at a mark of their own. The others accept
// almost any text (or, for SPC, any bytes) and are chosen by extension only.
bool Marked_Format(const char* name) {
  static const std::set<std::string> unmarked = {"text",    "csv",      "riet7",      "dbws",    "chiplot",
                                                 "xfit_xdd", "bruker_spc", "spectra", "specsxy", "canberra_mca"};
  return unmarked.count(name) == 0;
}

bool Passes_Check(const xylib::FormatInfo* fi, const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    return xylib::check_format(fi, in, nullptr);
  } catch (...) {
    // Some checks parse (XML) and throw on what is not theirs.
    return false;
  }
}

const xylib::FormatInfo* Foreign_Format(const std::string& path, const std::string& bytes) {
  for (int i = 0;; ++i) {
    const auto* fi = static_cast<const xylib::FormatInfo*>(xylib_get_format(i));
    if (!fi) break;
    if (Marked_Format(fi->name) && Passes_Check(fi, bytes)) return fi;
  }
  // By extension, among the unmarked formats.
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0;; ++i) {
      const auto* fi = static_cast<const xylib::FormatInfo*>(xylib_get_format(i));
      if (!fi) break;
      if (Marked_Format(fi->name) || std::strcmp(fi->name, "text") == 0) continue;
      std::istringstream words(fi->exts);
      for (std::string w; words >> w;)
        if (w == ext && Passes_Check(fi, bytes)) return fi;
    }
  }
  return static_cast<const xylib::FormatInfo*>(xylib_get_format_by_name("text"));
}

// ---- Numbers as the file wrote them -------------------------------------

// The decimal the file held: the shortest text that gives back the library's
// value (as a float when the value is one, as RAW files store them), read as
// an extended real. 10.02 read through a double becomes 10.02 again, not
// 10.019999999999999574.
Real Decimal_Of(double v) {
  char buf[64];
  std::to_chars_result r;
  const float f = static_cast<float>(v);
  if (std::isfinite(f) && static_cast<double>(f) == v)
    r = std::to_chars(buf, buf + sizeof buf, f);
  else
    r = std::to_chars(buf, buf + sizeof buf, v);
  return Read_Number(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))).value;
}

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

// The value of the first key, in the block then in the file, that `wanted`
// accepts (keys compared in lower case).
template <class Wanted>
std::string Meta_Value(const xylib::DataSet& ds, const xylib::Block& b, Wanted wanted) {
  for (const xylib::MetaData* m : {&b.meta, &ds.meta})
    for (std::size_t i = 0; i < m->size(); ++i) {
      const std::string& key = m->get_key(i);
      if (!wanted(Lower(key))) continue;
      std::string v = Unquoted(m->get(key));
      if (!v.empty()) return v;
    }
  return {};
}

std::string Sample_Of(const xylib::DataSet& ds, const xylib::Block& b) {
  for (const char* k : {"sample_name", "sample name", "sample_id", "sample identification", "sampleident",
                        "sample", "sampleid", "samplename", "title1", "title"}) {
    const std::string v = Meta_Value(ds, b, [&](const std::string& key) { return key == k; });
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

std::string Anode_Of(const xylib::DataSet& ds, const xylib::Block& b) {
  return Anode_Name(Meta_Value(ds, b, [](const std::string& key) {
    return key.find("anode") != std::string::npos || key == "target";
  }));
}

// xylib keeps no metadata of XRDML files; the two elements wanted are
// plain text inside the XML: <sample ...><name>...</name> and
// <anodeMaterial>...</anodeMaterial>.
std::string Element_Text(std::string_view xml, std::string_view tag, std::size_t from = 0) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::size_t b = xml.find(open, from);
  if (b == std::string_view::npos) return {};
  const std::size_t e = xml.find("</" + std::string(tag) + ">", b);
  if (e == std::string_view::npos || e - b > 4096) return {};
  return Unquoted(std::string(xml.substr(b + open.size(), e - b - open.size())));
}

std::string File_Part(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Constant step ---------------------------------------------------------

// Angles (reversed already when decreasing) at first + i step within 1 % of
// a step; fills the record's start, step and intensities, or refuses (or
// resamples, when the caller agrees).
void Put_On_Step(Pattern_Record& r, std::vector<Real>& x, std::vector<Real>& y, Pattern_Choices& choices) {
  const std::size_t n = x.size();
  if (x[n - 1] < x[0]) {
    std::reverse(x.begin(), x.end());
    std::reverse(y.begin(), y.end());
  }
  const Real first = x[0];
  const Real span = x[n - 1] - first;
  if (!(span > 0)) Refuse(r.path, "its angles do not advance (first and last angle are both " + Angle_Text(first) + ").");
  const Real step = Short_Decimal(span / static_cast<Real>(n - 1), Step_Snap);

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
  if (worst_off <= step / 100) {
    std::copy(y.begin(), y.end(), r.intensity.begin() + 1);
    return;
  }

  const std::string refusal =
      "Cannot load pattern file \"" + r.path + "\": the angles are not at a constant step. Point " +
      std::to_string(worst + 1) + " lies at " + Angle_Text(x[worst]) + ", " + Angle_Text(worst_off) +
      " away from " + Angle_Text(first + static_cast<Real>(worst) * step) + " where a constant step of " +
      Short_Text(step) + " puts it (more than 1 % of a step).";
  if (!choices.Resample(refusal, step)) throw File_Error(refusal);
  for (std::size_t i = 1; i < n; ++i)
    if (!(x[i] > x[i - 1]))
      Refuse(r.path, "its angles cannot be put onto a constant step: point " + std::to_string(i + 1) + " (" +
                         Angle_Text(x[i]) + ") does not lie beyond point " + std::to_string(i) + " (" +
                         Angle_Text(x[i - 1]) + ").");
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

// ---- Foreign files ---------------------------------------------------------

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

std::string Scan_Text(const xylib::Block& b, int index) {
  std::string t = "Scan " + std::to_string(index + 1);
  if (!b.get_name().empty()) t += " \"" + b.get_name() + "\"";
  const int n = Points_Of(b);
  if (n >= 1) {
    const xylib::Column& xc = b.get_column(1);
    t += ": " + std::to_string(n) + " points from " + Short_Text(Decimal_Of(xc.get_value(0))) + " to " +
         Short_Text(Decimal_Of(xc.get_value(n - 1)));
  }
  return t;
}

// ---- GSAS ------------------------------------------------------------------

// GSAS raw files of constant-wavelength data, which xylib does not read: a
// title line, optional comment lines ("#...") and then
//   BANK ibank nchan nrec CONST start step 0 0 [STD|ESD]
// with start and step in centidegrees, followed by 80-character records of
// eight-character fields: STD holds ten counts a record, each an optional
// two-digit counter number and a six-character count (I2,F6.0); ESD holds
// five pairs of count and its standard deviation (F8.0). Only the first bank
// of constant step is read; its counts stop at nchan or at the next BANK.
struct Gsas_Bank {
  long long points = 0;
  Real start = 0, step = 0;
  bool esd = false;
  std::size_t data = 0;  // offset of the first record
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
    b.points = n.value;
    b.start = Read_Number(f[5]).value / 100;
    b.step = Read_Number(f[6]).value / 100;
    b.esd = f.size() > 9 && f[9] == "ESD";
    if (f.size() > 9 && f[9] != "ESD" && f[9] != "STD") return std::nullopt;
    b.data = pos;
    return b;
  }
  return std::nullopt;
}

void Read_Gsas(Pattern_Record& r, std::string_view text, const Gsas_Bank& b, Pattern_Choices& choices) {
  r.format = "GSAS raw (constant step)";
  if (!std::isfinite(b.start) || !std::isfinite(b.step) || !(b.step > 0))
    Refuse(r.path, "its BANK line gives no usable start and step.");
  // Every count takes eight characters of the file.
  if (static_cast<unsigned long long>(b.points) > text.size() / 8 + 1)
    Refuse(r.path, "its BANK line declares " + std::to_string(b.points) + " points, more than the file holds.");
  std::vector<Real> y;
  y.reserve(static_cast<std::size_t>(b.points));
  std::size_t pos = b.data;
  long long line_number = 0;
  while (static_cast<long long>(y.size()) < b.points && pos < text.size()) {
    const std::string_view l = Line_At(text, pos);
    ++line_number;
    if (l.substr(0, 4) == "BANK") break;
    for (std::size_t at = 0; at < l.size() && static_cast<long long>(y.size()) < b.points; at += 8) {
      std::string_view field = l.substr(at, 8);
      if (b.esd && (at / 8) % 2 == 1) continue;  // the standard deviation
      if (!b.esd && field.size() > 2) field.remove_prefix(2);  // the counter number
      field = Trim(field);
      if (field.empty()) continue;
      const Number_Read v = Read_Number(field);
      if (v.empty || v.end != field.size() || !std::isfinite(v.value))
        Refuse(r.path, "a count of its record " + std::to_string(line_number) + " is not a number: \"" +
                           std::string(field) + "\".");
      y.push_back(v.value);
    }
  }
  if (static_cast<long long>(y.size()) < b.points)
    Refuse(r.path, "its bank declares " + std::to_string(b.points) + " points and holds " + std::to_string(y.size()) + ".");
  std::vector<Real> x(y.size());
  const Real start = Short_Decimal(b.start, 1e-15L), step = Short_Decimal(b.step, 1e-15L);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = start + static_cast<Real>(i) * step;
  Put_On_Step(r, x, y, choices);
  std::size_t title_end = 0;
  r.sample = std::string(Trim(Line_At(text, title_end)));
}

// Deletes a data set unless a malformed file made xylib hold one scan twice
// (a UXD "_COUNTS" without its own "_DRIVE" adds the same block again):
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

Pattern_Record Read_Foreign(const std::string& path, const std::string& bytes, Pattern_Choices& choices) {
  Pattern_Record r;
  r.path = path;
  if (const std::optional<Gsas_Bank> gsas = Gsas_Header(bytes)) {
    Read_Gsas(r, bytes, *gsas, choices);
    if (r.sample.empty()) r.sample = File_Part(path);
    return r;
  }
  C_Numbers c_numbers;
  const xylib::FormatInfo* fi = Foreign_Format(path, bytes);
  if (!fi) Refuse(path, "its format is not known.");
  // xylib's text reader takes a line beginning "LAMMPS (" for the banner of
  // a molecular-dynamics log and then never returns. No pattern holds one.
  if (std::strcmp(fi->name, "text") == 0 &&
      (bytes.rfind("LAMMPS (", 0) == 0 || bytes.find("\nLAMMPS (") != std::string::npos))
    Refuse(path, "it is a LAMMPS log, not a diffraction pattern.");
  r.format = fi->desc;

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
    Refuse(path, std::string("it cannot be read as ") + fi->desc + ": " + e.what());
  } catch (...) {
    Refuse(path, std::string("it cannot be read as ") + fi->desc + ".");
  }
  if (!ds) Refuse(path, std::string("it cannot be read as ") + fi->desc + ".");
  for (int i = 0; i < ds->get_block_count(); ++i)
    for (int j = 0; j < i; ++j)
      if (ds->get_block(i) == ds->get_block(j))
        Refuse(path, std::string("it cannot be read as ") + fi->desc + ": scan " + std::to_string(i + 1) +
                         " repeats scan " + std::to_string(j + 1) + " (a data keyword without its own header).");
  if (!ds) Refuse(path, std::string("it cannot be read as ") + fi->desc + ".");

  try {
    const int blocks = ds->get_block_count();
    if (blocks < 1) Refuse(path, std::string("it holds no scan (read as ") + fi->desc + ").");
    r.blocks = blocks;
    if (blocks > 1) {
      std::vector<std::string> scans;
      for (int i = 0; i < blocks; ++i) scans.push_back(Scan_Text(*ds->get_block(i), i));
      r.block = choices.Choose_Block(path, scans);
      if (r.block < 1 || r.block > blocks)
        Refuse(path, "it holds " + std::to_string(blocks) + " scans; scan " + std::to_string(r.block) +
                         " does not exist.");
    }
    const xylib::Block& b = *ds->get_block(r.block - 1);
    if (b.get_column_count() < 2)
      Refuse(path, std::string("it holds intensities without angles (read as ") + fi->desc + ").");
    const int n = Points_Of(b);
    if (n < 2) Refuse(path, std::string("it holds fewer than two points (read as ") + fi->desc + ").");

    const xylib::Column& xc = b.get_column(1);
    const xylib::Column& yc = b.get_column(2);
    std::vector<Real> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    const double column_step = xc.get_step();
    for (int i = 0; i < n; ++i) {
      const double xv = column_step != 0 ? xc.get_value(0) : xc.get_value(i);
      const double yv = yc.get_value(i);
      if (!std::isfinite(xv) || !std::isfinite(yv))
        Refuse(path, "point " + std::to_string(i + 1) + " has no number for its angle or its intensity.");
      if (column_step == 0 || i == 0) x[static_cast<std::size_t>(i)] = Decimal_Of(xv);
      y[static_cast<std::size_t>(i)] = Decimal_Of(yv);
    }
    if (column_step != 0) {
      // The file gives a start and a step: the angles are those decimals.
      const Real start = x[0];
      const Real step = Decimal_Of(column_step);
      if (!std::isfinite(step) || step == 0) Refuse(path, "its step between points is not usable.");
      for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = start + static_cast<Real>(i) * step;
    }
    Put_On_Step(r, x, y, choices);

    r.sample = Sample_Of(*ds, b);
    r.anode = Anode_Of(*ds, b);
    if (std::strcmp(fi->name, "xrdml") == 0) {
      const std::string_view xml(bytes);
      const std::size_t sample = xml.find("<sample");
      if (r.sample.empty() && sample != std::string_view::npos) r.sample = Element_Text(xml, "name", sample);
      if (r.anode.empty()) r.anode = Anode_Name(Element_Text(xml, "anodeMaterial"));
    }
    if (std::strcmp(fi->name, "cpi") == 0) {
      // xylib skips the CPI header: line 5 names the anode, line 9 the sample.
      std::size_t pos = 0;
      for (int line = 1; line <= 9 && pos < bytes.size(); ++line) {
        const std::string l(Trim(Line_At(bytes, pos)));
        if (l == "SCANDATA") break;
        if (line == 5 && r.anode.empty()) r.anode = Anode_Name(l);
        if (line == 9 && r.sample.empty()) r.sample = l;
      }
    }
    if (r.sample.empty()) r.sample = File_Part(path);
  } catch (const Error&) {
    throw;
  } catch (const Command_Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    Refuse(path, std::string("it cannot be read as ") + fi->desc + ": " + e.what());
  }
  if (!std::isfinite(r.start) || !std::isfinite(r.step) ||
      !std::isfinite(r.start + static_cast<Real>(r.nb_points - 1) * r.step))
    Refuse(path, "its angles are out of range.");
  return r;
}

}  // namespace

Int Pattern_Choices::Choose_Block(const std::string&, const std::vector<std::string>&) { return 1; }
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
  if (Own_Layout(bytes)) {
    // The program's own reader, byte for byte as ever, on a scratch state.
    App_State scratch;
    auto warnings = TForm2::Take_Pattern_Text(scratch, path, bytes);
    return Own_Record(scratch, path, std::move(warnings));
  }
  return Read_Foreign(path, std::string(bytes), choices);
}

Pattern_Record Read_Pattern_File(const std::string& path, Pattern_Choices& choices) {
  // Two lines decide; the program's own files are then read by their own
  // reader in bounded pieces, a foreign file whole (xylib reads from memory).
  std::string head;
  {
    Regular_File_Reader in(path, "pattern file");
    constexpr std::size_t Head_Bytes = 2 * TForm2::Max_Header_Line_Bytes + 4;
    head.resize(Head_Bytes);
    std::size_t got = 0;
    while (got < Head_Bytes) {
      const std::size_t n = in.Read(head.data() + got, Head_Bytes - got);
      if (n == 0) break;
      got += n;
    }
    head.resize(got);
  }
  if (Own_Layout(head)) {
    App_State scratch;
    auto warnings = TForm2::Charge_Fichier(scratch, path);
    return Own_Record(scratch, path, std::move(warnings));
  }
  return Read_Foreign(path, Read_Regular_File(path, "pattern file", Max_Pattern_Bytes), choices);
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
  // files of the program's own layout are usually .dat, which xylib lists.
  std::vector<std::string> all = {"xy", "xye", "txt", "gsa", "gss"};
  std::string each = ";;GSAS raw (*.gsa *.gss)";
  for (int i = 0;; ++i) {
    const xylibFormat* f = xylib_get_format(i);
    if (!f) break;
    std::string patterns;
    std::istringstream words(f->exts);
    for (std::string w; words >> w;) {
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + w;
      if (std::find(all.begin(), all.end(), w) == all.end()) all.push_back(w);
    }
    if (patterns.empty()) continue;
    each += ";;" + std::string(f->desc) + " (" + patterns + ")";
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
