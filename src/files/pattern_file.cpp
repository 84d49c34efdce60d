#include "files/pattern_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/regular_file.h"
#include "files/safe_write.h"

namespace tessaly::TForm2 {
namespace {

// The bytes of a pattern file, taken in pieces of bounded size from wherever
// they come (a file, a text in memory).
class Piece_Reader {
 public:
  using Fill = std::function<std::size_t(char*, std::size_t)>;
  // Pieces of at most 64 KB, no larger than the `expected` bytes need (one
  // more, to see the end at once), and left unset: only what a read puts
  // there is ever looked at. A pattern of a few thousand bytes then costs
  // no 64 KB block of fresh memory.
  Piece_Reader(Fill fill, unsigned long long expected)
      : fill_(std::move(fill)),
        bytes_(static_cast<std::size_t>(std::clamp<unsigned long long>(expected + 1, 512, Max_Piece_Bytes))),
        piece_(new char[bytes_]) {}

  // The next byte, or -1 at the end.
  int Get() {
    if (pos_ == end_ && !Refill()) return -1;
    ++consumed_;
    return static_cast<unsigned char>(piece_[pos_++]);
  }
  int Peek() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(piece_[pos_]);
  }
  unsigned long long Consumed() const { return consumed_; }

 private:
  bool Refill() {
    if (at_end_) return false;
    pos_ = 0;
    end_ = fill_(piece_.get(), bytes_);
    at_end_ = end_ == 0;
    return !at_end_;
  }

  static constexpr unsigned long long Max_Piece_Bytes = 1 << 16;
  Fill fill_;
  std::size_t bytes_;
  std::unique_ptr<char[]> piece_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  unsigned long long consumed_ = 0;
};

class Pattern_Reader {
 public:
  Pattern_Reader(const std::string& path, Piece_Reader& in, unsigned long long size)
      : path_(path), in_(in), size_(size) {}

  Load_Warnings Load(App_State& s);

 private:
  [[noreturn]] void Refuse(const std::string& cause) const {
    throw File_Error("Cannot load pattern file \"" + path_ + "\": " + cause);
  }
  // The next line without its end (LF, or CR LF); a missing line reads as
  // empty.
  void Next_Line(std::string& line);
  // The next run of characters that are not blanks or control characters;
  // false at the end of the file.
  bool Next_Value(std::string& value);

  const std::string& path_;
  Piece_Reader& in_;
  unsigned long long size_;
  long long line_number_ = 0;  // of the header line last read; of the line the data reading is on
};

void Pattern_Reader::Next_Line(std::string& line) {
  line.clear();
  ++line_number_;
  for (int c = in_.Get(); c >= 0 && c != '\n'; c = in_.Get()) {
    if (line.size() >= Max_Header_Line_Bytes)
      Refuse("line " + std::to_string(line_number_) + " is longer than " + std::to_string(Max_Header_Line_Bytes) +
             " bytes.");
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool Pattern_Reader::Next_Value(std::string& value) {
  value.clear();
  for (int c = in_.Peek(); c >= 0 && c <= ' '; c = in_.Peek()) {
    if (c == '\n') ++line_number_;
    in_.Get();
  }
  for (int c = in_.Peek(); c > ' '; c = in_.Peek()) {
    if (value.size() >= Max_Value_Chars)
      Refuse("line " + std::to_string(line_number_) + " holds a value longer than " +
             std::to_string(Max_Value_Chars) + " characters: " + Shown_Text(value) + ".");
    value += static_cast<char>(in_.Get());
  }
  return !value.empty();
}


// Drops the number that ended at `end` together with its stop character.
std::string_view After(std::string_view text, std::size_t end) {
  return Trim(text.substr(std::min(text.size(), end + 1)));
}

Load_Warnings Pattern_Reader::Load(App_State& s) {
  std::string line;

  // Line 1: count, a discarded field, then the step ("+0" in front, so that
  // a step written as .02 reads 0.02). Anything after the step is ignored.
  Next_Line(line);
  const std::string line_1(Trim(line));
  std::string_view header = line_1;
  const Integer_Read count_read = Read_Integer(header);
  if (count_read.empty) Refuse("line 1 does not begin with the number of points: " + Shown_Text(line_1) + ".");
  const long long count = count_read.value;
  if (count < 0) Refuse("the header declares a negative number of points (" + std::to_string(count) + ").");
  if (count == 0) Refuse("the header declares no data points.");
  header = After(header, count_read.end);
  const Number_Read second = Read_Number(header);
  if (second.empty) Refuse("line 1 holds no number after the number of points: " + Shown_Text(line_1) + ".");
  header = After(header, second.end);
  const std::string step_text = "+0" + std::string(header);
  const Number_Read step_read = Read_Number(step_text);
  if (step_read.end <= 2) Refuse("line 1 gives no step between points: " + Shown_Text(line_1) + ".");
  const Real step = step_read.value;
  if (step == 0) Refuse("the step between points reads 0.");
  if (!std::isfinite(step)) Refuse("the step between points is out of range.");

  // Line 2 ignored; line 3 the sample, untrimmed; line 4 the start.
  Next_Line(line);
  std::string sample;
  Next_Line(sample);
  Next_Line(line);
  const Number_Read start_read = Read_Number(Trim(line));
  if (start_read.empty)
    Refuse("line 4 does not begin with the 2-theta of the first point: " + Shown_Text(Trim(line)) + ".");
  const Real start = start_read.value;
  if (!std::isfinite(start)) Refuse("the starting angle is out of range.");
  for (int i = 0; i < 3; ++i) Next_Line(line);
  line_number_ = 8;  // the data begin on the line after line 7

  // Every value takes at least one character and a separator (none after
  // the last): a count the rest of the file cannot hold is refused before
  // anything is allocated for it.
  const unsigned long long data_bytes = size_ > in_.Consumed() ? size_ - in_.Consumed() : 0;
  const unsigned long long can_hold = (data_bytes + 1) / 2;
  if (static_cast<unsigned long long>(count) > can_hold)
    Refuse("the header declares " + std::to_string(count) + " points, more than the " + std::to_string(data_bytes) +
           " bytes after it can hold.");
  if (count > Max_Pattern_Points)
    Refuse("the header declares " + std::to_string(count) + " points, more than the " +
           std::to_string(Max_Pattern_Points) + " a pattern may have.");

  const Int n = static_cast<Int>(count);
  const Real end = (n - 1) * step + start;
  if (!std::isfinite(end)) Refuse("the angular span is out of range.");

  // Intensities: every value of every line, in order, separated by blanks.
  // A value is a number as a whole or the file is refused: reading "198,5"
  // as 198 and 5, or "n/a" as 0, would shift every later point.
  Real_Array intensity(static_cast<std::size_t>(n) + 1, 0);
  std::string value;
  Int m = 0;
  while (m < n && Next_Value(value)) {
    const Number_Read r = Read_Number(value);
    if (r.empty || r.end != value.size())
      Refuse("line " + std::to_string(line_number_) + " holds " + Shown_Text(value) + ", which is not a number.");
    if (!std::isfinite(r.value))
      Refuse("line " + std::to_string(line_number_) + " holds " + Shown_Text(value) + ", a number out of range.");
    intensity[static_cast<std::size_t>(++m)] = r.value;
  }
  if (m < n)
    Refuse("the header declares " + std::to_string(n) + " points, but the file holds only " + std::to_string(m) +
           (m == 1 ? " value." : " values."));
  Load_Warnings warnings;
  if (Next_Value(value))
    warnings.push_back("Pattern file \"" + path_ + "\" holds more than the " + std::to_string(n) +
                       " values its header declares; what follows them, from line " + std::to_string(line_number_) +
                       " (" + Shown_Text(value) + "), was not loaded.");

  // Commit: the pattern, then the fitted-range rule.
  s.File_Name = path_;
  s.Sample_Name = std::move(sample);
  s.Nb_Points_Pattern = n;
  s.Pattern_Step = step;
  s.Pattern_Start = start;
  s.Pattern_End = end;
  s.Pattern_Intensity = std::move(intensity);
  ++s.Pattern_Loads;
  Keep_Range_In_Pattern(s);
  return warnings;
}

}  // namespace

void Keep_Range_In_Pattern(App_State& s) {
  if (s.Range_Start == 0) {
    s.Range_Start = s.Pattern_Start;
    s.Range_End = s.Pattern_End;
  }
  if (!(s.Pattern_Start < s.Range_Start && s.Range_Start < s.Pattern_End)) s.Range_Start = s.Pattern_Start;
  if (!(s.Pattern_Start < s.Range_End && s.Range_End < s.Pattern_End)) s.Range_End = s.Pattern_End;
}

// The full path of a file named relative to the current folder: the results
// files name their pattern by it on their first line, so that they can be
// read back from any folder. Only "." steps are dropped; ".." steps stay, as
// a folder reached through a link has another parent. A name whose folder
// cannot be known stays as given.
std::string Full_Path(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  if (p.is_absolute()) return path;
  std::error_code ec;
  fs::path full = fs::current_path(ec);
  if (ec) return path;
  for (const fs::path& step : p)
    if (step != "." && !step.empty()) full /= step;
  return full.string();
}

Load_Warnings Charge_Fichier(App_State& s, const std::string& path) {
  Regular_File_Reader file(path, "pattern file");
  Piece_Reader in([&file](char* buffer, std::size_t n) { return file.Read(buffer, n); }, file.Size());
  const std::string full = Full_Path(path);
  return Pattern_Reader(full, in, file.Size()).Load(s);
}

Load_Warnings Take_Pattern_Text(App_State& s, const std::string& path, std::string_view text) {
  const std::size_t size = text.size();
  Piece_Reader in(
      [&text](char* buffer, std::size_t n) {
        const std::size_t k = std::min(n, text.size());
        std::copy_n(text.data(), k, buffer);
        text.remove_prefix(k);
        return k;
      },
      size);
  return Pattern_Reader(path, in, size).Load(s);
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
