#include "files/initial_values_text.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "files/regular_file.h"

namespace tessaly {
namespace {

// The lines of the text, trimmed; past the end, empty lines.
class Line_Reader {
 public:
  explicit Line_Reader(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      lines_.push_back(Trim(text.substr(pos, stop - pos)));  // also drops the CR of a CR LF
      pos = stop == text.size() ? stop : stop + 1;
    }
  }

  std::string_view Next() {
    ++number_;
    return Line(number_);
  }
  // Line n, from 1; empty past the end.
  std::string_view Line(long n) const {
    return n >= 1 && static_cast<std::size_t>(n) <= lines_.size() ? lines_[static_cast<std::size_t>(n - 1)]
                                                                    : std::string_view();
  }
  long Count() const { return static_cast<long>(lines_.size()); }

  // Number of the line last handed out, from 1.
  long Number() const { return number_; }

 private:
  std::vector<std::string_view> lines_;
  long number_ = 0;
};

[[noreturn]] void Bad_Line(long line, std::string_view text, const std::string& what) {
  throw File_Error("line " + std::to_string(line) + " (" + Shown_Text(text) + ") " + what);
}

// The leading number of the next line; `prefix` goes in front of it first.
// A line that holds no number is refused.
Real Leading_Real(Line_Reader& in, const char* prefix = "") {
  const std::string_view text = in.Next();
  const std::string line = prefix + std::string(text);
  const Number_Read r = Read_Number(line);
  if (r.empty || (r.end <= std::strlen(prefix) && Read_Number(text).empty))
    Bad_Line(in.Number(), text, "holds no number.");
  if (!std::isfinite(r.value))
    throw File_Error("line " + std::to_string(in.Number()) + " holds a number out of the range of reals.");
  return r.value;
}

Saved_Shape Shape_Of(Line_Reader& in) {
  const std::string_view line = in.Next();
  if (line == "L" || line == "l") return Saved_Shape::Lorentzian;
  if (line == "G" || line == "g") return Saved_Shape::Gaussian;
  if (line == "P" || line == "p") return Saved_Shape::Pseudo_Voigt;
  Bad_Line(in.Number(), line, "is not a line shape (L, G or P).");
}

bool Starts_With(std::string_view line, std::string_view tag) { return line.substr(0, tag.size()) == tag; }

// The whole text (after trimming) as one number, finite.
std::optional<Real> Whole_Real(std::string_view text) {
  text = Trim(text);
  const Number_Read r = Read_Number(text);
  if (r.empty || r.end != text.size() || !std::isfinite(r.value)) return std::nullopt;
  return r.value;
}

// The whole text (after trimming) as one whole number.
std::optional<long long> Whole_Integer(std::string_view text) {
  text = Trim(text);
  const Integer_Read r = Read_Integer(text);
  if (r.empty || r.end != text.size()) return std::nullopt;
  return r.value;
}

// "K: value" after a tag: the index K and the text of the value; nullopt
// when there is no index or no colon after it.
std::optional<std::pair<long long, std::string_view>> Indexed(std::string_view rest) {
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto index = Whole_Integer(rest.substr(0, colon));
  if (!index) return std::nullopt;
  return std::make_pair(*index, rest.substr(colon + 1));
}

// The profile block from its first line `begin` (Profiles_Begin): the eta
// of the pseudo-Voigt curves, whose K-alpha1 shape lines `shape_line` names
// (0 for the other curves), and the background.
void Read_Profile_Block(const Line_Reader& in, long begin, const std::vector<long>& shape_line,
                        Saved_Initial_Values& out) {
  const auto nb = static_cast<long long>(out.curves.size());
  std::vector<bool> eta_given(out.curves.size() + 1, false);
  bool terms_given = false, refined_given = false;
  Int next_coefficient = 0;
  long n = begin + 1;
  for (;; ++n) {
    if (n > in.Count())
      throw File_Error("the profile block that begins on line " + std::to_string(begin) + " has no line \"" +
                       Profiles_End + "\".");
    const std::string_view line = in.Line(n);
    if (line == Profiles_End) break;
    if (Starts_With(line, Eta_Tag)) {
      if (terms_given) Bad_Line(n, line, "comes after the background lines of the profile block; the eta lines come first.");
      const auto item = Indexed(line.substr(std::strlen(Eta_Tag)));
      if (!item) Bad_Line(n, line, "is not \"Eta of curve K: value\".");
      const long long k = item->first;
      if (k < 1 || k > nb) Bad_Line(n, line, "names no curve of the file (1 to " + std::to_string(nb) + ").");
      const auto u = static_cast<std::size_t>(k);
      if (shape_line[u] == 0) Bad_Line(n, line, "gives an eta to a curve that is not pseudo-Voigt (shape P).");
      if (eta_given[u]) Bad_Line(n, line, "gives curve " + std::to_string(k) + " a second eta.");
      const auto eta = Whole_Real(item->second);
      if (!eta || !Shapes::Eta_In_Range(*eta))
        Bad_Line(n, line, "does not give an eta (Lorentzian fraction) from 0 to 1.");
      out.curves[u - 1].eta = *eta;
      eta_given[u] = true;
    } else if (Starts_With(line, Background_Terms_Tag)) {
      if (terms_given) Bad_Line(n, line, "gives the background terms a second time.");
      const auto terms = Whole_Integer(line.substr(std::strlen(Background_Terms_Tag)));
      if (!terms || *terms < 0 || *terms > Max_Bkg_Terms)
        Bad_Line(n, line, "does not give a number of background terms from 0 to " + std::to_string(Max_Bkg_Terms) + ".");
      out.bkg_terms = static_cast<Int>(*terms);
      terms_given = true;
    } else if (Starts_With(line, Background_Refined_Tag)) {
      if (!terms_given || refined_given)
        Bad_Line(n, line, "must follow the line \"" + std::string(Background_Terms_Tag) + " N\", once.");
      const std::string_view v = Trim(line.substr(std::strlen(Background_Refined_Tag)));
      if (v != "0" && v != "1") Bad_Line(n, line, "is not 1 (refined) or 0 (kept).");
      out.bkg_refined = v == "1";
      refined_given = true;
    } else if (Starts_With(line, Background_Coefficient_Tag)) {
      const auto item = Indexed(line.substr(std::strlen(Background_Coefficient_Tag)));
      if (!refined_given) Bad_Line(n, line, "comes before the lines of the background's terms and refinement.");
      if (!item || item->first != next_coefficient || next_coefficient >= out.bkg_terms)
        Bad_Line(n, line, next_coefficient < out.bkg_terms
                              ? "is not \"" + std::string(Background_Coefficient_Tag) + std::to_string(next_coefficient) + ": value\"."
                              : "is one background coefficient more than its " + std::to_string(out.bkg_terms) + " terms.");
      const auto c = Whole_Real(item->second);
      if (!c) Bad_Line(n, line, "does not give a background coefficient (a number).");
      out.bkg_coefficients.push_back(*c);
      ++next_coefficient;
    } else {
      Bad_Line(n, line, "is no line of the profile block.");
    }
  }
  if (terms_given && !refined_given)
    Bad_Line(n, in.Line(n), "ends the profile block before the line \"" + std::string(Background_Refined_Tag) + " 0|1\".");
  if (next_coefficient < out.bkg_terms)
    Bad_Line(n, in.Line(n), "ends the profile block before background coefficient " + std::to_string(next_coefficient) + ".");
  for (std::size_t u = 1; u < shape_line.size(); ++u)
    if (shape_line[u] != 0 && !eta_given[u])
      Bad_Line(shape_line[u], in.Line(shape_line[u]),
               "makes curve " + std::to_string(u) + " pseudo-Voigt, but the profile block gives it no eta.");
}

Int Status_Of(Line_Reader& in) {
  const std::string_view line = in.Next();
  if (line == "0") return Status_Variable;
  if (line == "1") return Status_Fixed;
  if (line == "2") return Status_Fixed_Pos;
  Bad_Line(in.Number(), line, "is not a curve status (0, 1 or 2).");
}

}  // namespace

Saved_Initial_Values Read_Initial_Values_Text(std::string_view text, bool alpha1_only) {
  if (text.size() > Max_Initial_Values_Bytes)
    throw File_Error("it holds " + std::to_string(text.size()) +
                     " bytes, far more than an initial-values file; it is another kind of file.");
  Saved_Initial_Values out;
  Line_Reader in(text);

  out.pattern_path = std::string(in.Next());
  if (out.pattern_path.empty()) throw File_Error("its first line names no pattern file.");
  if (out.pattern_path.find('\0') != std::string::npos)
    throw File_Error("its first line is not a file path (it holds a NUL byte).");

  out.range_start = Leading_Real(in);
  out.range_end = Leading_Real(in);

  // The count decides how many rows are written below: refuse anything the
  // six rows of the table cannot hold before reading further.
  const std::string_view count_line = in.Next();
  const Integer_Read count = Read_Integer(count_line);
  if (count.value < 1 || count.value > Max_Curves)
    throw File_Error("line 4 gives " + (count.empty ? "no number of curves" : std::to_string(count.value) + " curves") +
                     "; the table holds 1 to " + std::to_string(Max_Curves) + ".");
  out.nb_curves = static_cast<Int>(count.value);

  // The curve lines run up to the reliability line; a file without one ends
  // with them (empty lines at its end aside). Five lines a curve or six say
  // the layout.
  long last = in.Count();
  long reliability = 0;
  for (long n = 5; n <= in.Count(); ++n)
    if (in.Line(n).rfind("Reliability factor:", 0) == 0) {
      last = n - 1;
      reliability = n;
      break;
    }
  if (last == in.Count())
    while (last > 4 && in.Line(last).empty()) --last;
  const long curve_lines = last - 4;
  const bool fits_single = curve_lines == 5L * out.nb_curves;
  const bool fits_doublet = curve_lines == 6L * out.nb_curves;
  if (!fits_single && !fits_doublet)
    throw File_Error("it gives " + std::to_string(out.nb_curves) + (out.nb_curves == 1 ? " curve" : " curves") +
                     " on line 4 but " + std::to_string(curve_lines) + " curve lines after it, neither " +
                     std::to_string(5 * out.nb_curves) + " (five a curve, K-alpha1 lines alone) nor " +
                     std::to_string(6 * out.nb_curves) + " (six a curve, K-alpha1 and K-alpha2 lines).");
  out.alpha1_only = fits_single && fits_doublet ? alpha1_only : fits_single;

  out.curves.resize(static_cast<std::size_t>(out.nb_curves));
  // K-alpha1 shape line of each pseudo-Voigt curve (from 1), 0 for others.
  std::vector<long> pseudo_voigt_line(out.curves.size() + 1, 0);
  for (std::size_t i = 0; i < out.curves.size(); ++i) {
    Saved_Curve& c = out.curves[i];
    c.position = Leading_Real(in);
    c.intensity = Leading_Real(in);
    // A "0" in front: a FWHM written as .05 reads 0.05, one that begins with
    // a sign (a negative width) reads 0.
    c.fwhm = Leading_Real(in, "0");
    c.alpha1 = Shape_Of(in);
    const long alpha1_line = in.Number();
    if (!out.alpha1_only) {
      c.alpha2 = Shape_Of(in);
      // One eta for both lines of a reflection: a pseudo-Voigt doublet has
      // pseudo-Voigt lines only.
      if ((c.alpha1 == Saved_Shape::Pseudo_Voigt) != (c.alpha2 == Saved_Shape::Pseudo_Voigt))
        Bad_Line(alpha1_line, in.Line(alpha1_line),
                 "and line " + std::to_string(in.Number()) + " (" + Shown_Text(in.Line(in.Number())) +
                     ") mix a pseudo-Voigt line with another shape in curve " + std::to_string(i + 1) +
                     "; a pseudo-Voigt curve has P on both shape lines.");
    }
    if (c.alpha1 == Saved_Shape::Pseudo_Voigt) pseudo_voigt_line[i + 1] = alpha1_line;
    c.status = Status_Of(in);
  }

  // The profile block, anywhere after the reliability line.
  long begin = 0;
  if (reliability > 0)
    for (long n = reliability + 1; n <= in.Count() && begin == 0; ++n)
      if (in.Line(n) == Profiles_Begin) begin = n;
  if (begin > 0) {
    Read_Profile_Block(in, begin, pseudo_voigt_line, out);
  } else {
    for (std::size_t u = 1; u < pseudo_voigt_line.size(); ++u)
      if (pseudo_voigt_line[u] != 0)
        Bad_Line(pseudo_voigt_line[u], in.Line(pseudo_voigt_line[u]),
                 "makes curve " + std::to_string(u) + " pseudo-Voigt, but the file holds no profile block (\"" +
                     Profiles_Begin + "\" after the reliability line) with its eta.");
  }
  return out;
}

}  // namespace tessaly
