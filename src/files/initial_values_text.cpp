#include "files/initial_values_text.h"

#include <cmath>

#include "core/app_state.h"
#include "core/errors.h"
#include "core/number_text.h"

namespace tessaly {
namespace {

// Hands out the lines of the text one by one, trimmed; past the end, empty
// lines.
class Line_Reader {
 public:
  explicit Line_Reader(std::string_view text) : text_(text) {}

  std::string_view Next() {
    ++number_;
    if (pos_ >= text_.size()) return {};
    const std::size_t end = text_.find('\n', pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    const std::string_view line = text_.substr(pos_, stop - pos_);
    pos_ = stop == text_.size() ? stop : stop + 1;
    return Trim(line);  // also drops the CR of a CR LF
  }

  // Number of the line last handed out, from 1.
  long Number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  long number_ = 0;
};

[[noreturn]] void Out_Of_Range(long line) {
  throw File_Error("line " + std::to_string(line) + " holds a number out of the range of reals.");
}

// The leading number of the next line; `prefix` goes in front of it first.
Real Leading_Real(Line_Reader& in, const char* prefix = "") {
  const std::string line = prefix + std::string(in.Next());
  const Real v = Read_Number(line).value;
  if (!std::isfinite(v)) Out_Of_Range(in.Number());
  return v;
}

Saved_Shape Shape_Of(std::string_view line) {
  if (line == "L" || line == "l") return Saved_Shape::Lorentzian;
  if (line == "G" || line == "g") return Saved_Shape::Gaussian;
  return Saved_Shape::Keep;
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

  out.curves.resize(static_cast<std::size_t>(out.nb_curves));
  for (Saved_Curve& c : out.curves) {
    c.position = Leading_Real(in);
    c.intensity = Leading_Real(in);
    // A "0" in front: a FWHM written as .05 reads 0.05, one that begins with
    // a sign (a negative width) reads 0.
    c.fwhm = Leading_Real(in, "0");
    c.alpha1 = Shape_Of(in.Next());
    if (!alpha1_only) c.alpha2 = Shape_Of(in.Next());
    const std::string_view status = in.Next();
    c.status = status == "1" ? Status_Fixed : status == "2" ? Status_Fixed_Pos : Status_Variable;
  }
  return out;
}

}  // namespace tessaly
