#pragma once
// Reading the text of an initial-values file (<base>.KV<n>) into its items,
// without touching any state. The settings layer takes the result into the
// application state (settings/initial_values.h).
//
// Lines end with CR LF or LF. Each line is trimmed of blanks and control
// characters at both ends and read by the program's number-reading rule (the
// longest leading run that forms a number, 0 when there is none); missing
// lines at the end read as empty: numbers 0, shapes unchanged, status
// "Variable". The reliability line is not read.
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tessaly {

// A shape line: "L"/"l", "G"/"g", or anything else (the selector keeps what
// it showed).
enum class Saved_Shape { Keep, Gaussian, Lorentzian };

struct Saved_Curve {
  Real position = 0;   // K-alpha1 position, degrees 2-theta
  Real intensity = 0;  // K-alpha1 intensity
  Real fwhm = 0;       // K-alpha1 FWHM; read with a "0" in front (".05" is 0.05, "-x" is 0)
  Saved_Shape alpha1 = Saved_Shape::Keep;
  Saved_Shape alpha2 = Saved_Shape::Keep;  // read only with doublets
  Int status = 0;                          // 1 for exactly "1", 2 for exactly "2", else 0
};

struct Saved_Initial_Values {
  std::string pattern_path;  // line 1, trimmed, bytes as written
  Real range_start = 0;
  Real range_end = 0;
  Int nb_curves = 0;               // 1..6
  std::vector<Saved_Curve> curves;  // nb_curves entries, table order
};

// Largest text taken as an initial-values file: six curves need a few
// hundred bytes plus the path; anything far beyond is another kind of file.
inline constexpr std::size_t Max_Initial_Values_Bytes = 1 << 20;

// Reads the items of an initial-values file. The file does not say how many
// shape lines a curve has: a K-alpha2 shape line is expected exactly when
// `alpha1_only` is false (the monochromatism in force), and a file written
// under the other choice is read with its lines shifted from the first curve
// that differs, as the program always has.
//
// Throws File_Error with the cause (no file name) when the text cannot be
// taken: larger than Max_Initial_Values_Bytes, an empty first line, a path
// holding a NUL byte, a curve count outside 1..6, a number out of the range
// of reals.
Saved_Initial_Values Read_Initial_Values_Text(std::string_view text, bool alpha1_only);

}  // namespace tessaly
