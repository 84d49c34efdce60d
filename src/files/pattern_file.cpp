#include "files/pattern_file.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/regular_file.h"
#include "files/safe_write.h"

namespace tessaly::TForm2 {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) {
  throw File_Error("Cannot load pattern file \"" + path + "\": " + cause);
}

// Lines of a text held in memory, each without its end (LF, or CR LF).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line.assign(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Drops the number that ended at `end` together with its stop character.
std::string_view After(std::string_view text, std::size_t end) {
  return Trim(text.substr(std::min(text.size(), end + 1)));
}

}  // namespace

void Charge_Fichier(App_State& s, const std::string& path) {
  Take_Pattern_Text(s, path, Read_Regular_File(path, "pattern file"));
}

void Take_Pattern_Text(App_State& s, const std::string& path, std::string_view text) {
  Lines in(text);
  // Every value takes at least one byte of the file. Points the file does
  // not provide read as 0 (a truncated transfer still loads), but only up to
  // a modest margin: a count far beyond what the file could hold is a
  // damaged header, not a pattern to allocate memory for.
  constexpr unsigned long long missing_points_margin = 100000;
  const unsigned long long capacity = static_cast<unsigned long long>(text.size()) + missing_points_margin;

  std::string line;

  // Line 1: count, a discarded field, then the step ("+0" in front, so that
  // a step written as .02 reads 0.02).
  in.Next(line);
  std::string_view header = Trim(line);
  const Integer_Read count_read = Read_Integer(header);
  const long long count = count_read.value;
  if (count < 0) Refuse(path, "the header declares a negative number of points (" + std::to_string(count) + ").");
  if (count == 0) Refuse(path, "the header declares no data points.");
  if (static_cast<unsigned long long>(count) > capacity || count >= std::numeric_limits<Int>::max())
    Refuse(path, "the header declares " + std::to_string(count) + " points, more than the file can hold.");
  header = After(header, count_read.end);
  header = After(header, Read_Number(header).end);
  const std::string step_text = "+0" + std::string(header);
  const Real step = Read_Number(step_text).value;
  if (step == 0) Refuse(path, "the step between points reads 0.");
  if (!std::isfinite(step)) Refuse(path, "the step between points is out of range.");

  // Line 2 ignored; line 3 the sample, untrimmed; line 4 the start.
  in.Next(line);
  std::string sample;
  in.Next(sample);
  line.clear();
  in.Next(line);
  const Real start = Read_Number(Trim(line)).value;
  if (!std::isfinite(start)) Refuse(path, "the starting angle is out of range.");
  for (int i = 0; i < 3; ++i) in.Next(line);

  const Int n = static_cast<Int>(count);
  const Real end = (n - 1) * step + start;
  if (!std::isfinite(end)) Refuse(path, "the angular span is out of range.");

  // Intensities: every number of every line, in order. A character that
  // cannot begin a number gives a 0 and is dropped alone. Points the file
  // does not provide stay 0; values past the declared count are ignored.
  Real_Array intensity(static_cast<std::size_t>(n) + 1, 0);
  Int m = 1;
  long long line_number = 7;
  while (m <= n && in.Next(line)) {
    ++line_number;
    std::string_view rest = Trim(line);
    while (!rest.empty() && m <= n) {
      const Number_Read r = Read_Number(rest);
      if (!std::isfinite(r.value))
        Refuse(path, "line " + std::to_string(line_number) + " holds a number out of range.");
      intensity[static_cast<std::size_t>(m++)] = r.value;
      rest = After(rest, r.end);
    }
  }

  // Commit: the pattern, then the fitted-range rule.
  s.File_Name = path;
  s.Sample_Name = std::move(sample);
  s.Nb_Points_Pattern = n;
  s.Pattern_Step = step;
  s.Pattern_Start = start;
  s.Pattern_End = end;
  s.Pattern_Intensity = std::move(intensity);
  ++s.Pattern_Loads;
  if (s.Range_Start == 0) {
    s.Range_Start = s.Pattern_Start;
    s.Range_End = s.Pattern_End;
  }
  if (!(s.Pattern_Start < s.Range_Start && s.Range_Start < s.Pattern_End)) s.Range_Start = s.Pattern_Start;
  if (!(s.Pattern_Start < s.Range_End && s.Range_End < s.Pattern_End)) s.Range_End = s.Pattern_End;
}

std::string Pattern_Text(const App_State& s) {
  std::string t;
  t.reserve(64 + 16 * static_cast<std::size_t>(std::max<Int>(s.Nb_Points_Pattern, 0)));
  t += std::to_string(s.Nb_Points_Pattern) + "   3.0    " + Fixed_Text(s.Pattern_Step, 8, 4) + "    4778\r\n";
  t += "0\r\n";
  t += s.Sample_Name + "\r\n";
  t += Fixed_Text(s.Pattern_Start, 8, 4) + "\r\n";
  t += "0.000\r\n0.000\r\n0.000\r\n";
  // Five values a line, each followed by three spaces; the last line holds
  // the remaining values and is empty when the count is a multiple of five.
  for (Int i = 1; i <= s.Nb_Points_Pattern; ++i) {
    t += Fixed_Text(s.Pattern_Intensity[static_cast<std::size_t>(i)], 10, 1);
    t += "   ";
    if (i % 5 == 0) t += "\r\n";
  }
  t += "\r\n";
  return t;
}

void Sauve_Fichier(const App_State& s, const std::string& path) {
  Write_File_Atomically(path, Pattern_Text(s));
}

}  // namespace tessaly::TForm2
