#pragma once
// The calculation listing (<base>.LST beside the pattern file): sample,
// file, fitted range and radiation, the initial curve values, how the
// iterations ended and, at a normal end, the refined values with the
// reliability and each curve's share of the calculated pattern. Plain 8-bit
// text, lines ended by CR LF, numbers as fixed texts with the point.
//
// A least-squares run opens it; the simplex run that may follow continues
// the same file and closes it. It is written under a temporary name beside
// its target and put in place when it is closed, however the run ended: an
// earlier listing of the same name stays whole until then, and a run killed
// on the way leaves it untouched.
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "files/safe_write.h"

namespace tessaly {

// Width of the two shape columns: the initial rows and the simplex results
// use five characters ("    G", " NONE"), the least-squares results seven.
inline constexpr int Narrow_Shape_Columns = 5;
inline constexpr int Wide_Shape_Columns = 7;

// Name of the radiation whose K-alpha1 wavelength is in use ("Cu" .. "Cr");
// empty for a wavelength that is none of the five.
std::string Radiation_Name(const App_State& s);

// Row of curve k in the initial values: position 6/3, intensity 10/1, FWHM
// 6/3 (the user-facing FWHM must be in Fwhm_Alpha1), shapes, status suffix.
std::string Initial_Row(const App_State& s, Int k);
// Row of curve k in a results block: the same values, shape columns of
// `shape_width` characters, the relative contribution 6/1 with "%", and the
// status suffix with six leading spaces.
std::string Results_Row(const App_State& s, Int k, int shape_width);

// The last increments a least-squares run made to the Lorentzian fraction
// of each pseudo-Voigt curve (by curve, 1..Nb_Curves) and to each
// background coefficient (by term, from 0).
struct Profile_Steps {
  Real_Array eta;
  Real_Array background;
};

// What the listing adds for a model beyond Gaussian and Lorentzian curves,
// one text per line: "Curve 2: eta (Lorentzian fraction) 0.4372" for each
// pseudo-Voigt curve (with "(at bound 0: Gaussian)" or "(at bound 1:
// Lorentzian)" at a bound), then for a background "Background: 3
// Chebyshev terms, refined" and "  c0 = 123.45" for each coefficient;
// with `steps`, each value is followed by ", last step " and its last
// increment. Nothing for a model without a pseudo-Voigt curve or a
// background, whose listing stays the designed one.
std::vector<std::string> Profile_Lines(const App_State& s, const Profile_Steps* steps);

class Listing {
 public:
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // Drops what was written without putting it in place.
  ~Listing() = default;

  bool Is_Open() const { return file_.Is_Open(); }

  // Starts <base>.LST (Output_Name) under its temporary name and writes the
  // header, up to the initial-values title row; under counting-statistics
  // weights a line after the radiation says so. Throws File_Error.
  void Open_With_Header(App_State& s);
  // One initial-values row per curve, the profile lines and an empty line.
  void Write_Initial_Rows(App_State& s);
  // The results block: "Iterations performed: n", the reliability (text
  // 7/3 of 100 Q, then " %"), the title row, one row per curve and the
  // profile lines (with the last steps when given).
  void Write_Results(App_State& s, Int iterations, const std::string& reliability_text,
                     int shape_width, const Profile_Steps* steps = nullptr);

  // Text without a line end (the next text continues the line), and a line.
  void Write(std::string_view text);
  void Write_Line(std::string_view text = {});
  // Every write already reaches the temporary file.
  void Flush() {}
  // Puts the listing in place under its name, reporting a failure to write
  // it out. Nothing happens when it is not open.
  void Close();
  // Drops the listing: an earlier one of the same name stays as it was.
  void Abandon() noexcept { file_.Abandon(); }

 private:
  Staged_File file_;
  std::string path_;
};

}  // namespace tessaly
