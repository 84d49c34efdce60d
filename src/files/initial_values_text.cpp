#include "files/initial_values_text.h"

#include <cmath>
#include <cstring>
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
  Bad_Line(in.Number(), line, "is not a line shape (L or G).");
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
  for (long n = 5; n <= in.Count(); ++n)
    if (in.Line(n).rfind("Reliability factor:", 0) == 0) {
      last = n - 1;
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
  for (Saved_Curve& c : out.curves) {
    c.position = Leading_Real(in);
    c.intensity = Leading_Real(in);
    // A "0" in front: a FWHM written as .05 reads 0.05, one that begins with
    // a sign (a negative width) reads 0.
    c.fwhm = Leading_Real(in, "0");
    c.alpha1 = Shape_Of(in);
    if (!out.alpha1_only) c.alpha2 = Shape_Of(in);
    c.status = Status_Of(in);
  }
  return out;
}

}  // namespace tessaly
