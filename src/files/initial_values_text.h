#pragma once
// Reading the text of an initial-values file (<base>.KV<n>) into its items,
// without touching any state. The settings layer takes the result into the
// application state (settings/initial_values.h).
//
// Lines end with CR LF or LF. Each line is trimmed of blanks and control
// characters at both ends. A real is the leading number of its line (the
// longest leading run that forms a number); a shape line is L or G in either
// case; a status line is 0, 1 or 2. The reliability line and anything after
// it are not read (a later block may live there).
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tessaly {

// A shape line: "L"/"l" or "G"/"g". Keep is only the K-alpha2 shape of a
// file written with K-alpha1 lines alone, which has none.
enum class Saved_Shape { Keep, Gaussian, Lorentzian };

struct Saved_Curve {
  Real position = 0;   // K-alpha1 position, degrees 2-theta
  Real intensity = 0;  // K-alpha1 intensity
  Real fwhm = 0;       // K-alpha1 FWHM; read with a "0" in front (".05" is 0.05, "-x" is 0)
  Saved_Shape alpha1 = Saved_Shape::Keep;
  Saved_Shape alpha2 = Saved_Shape::Keep;  // present only in the doublet layout
  Int status = 0;                          // 0, 1 or 2
};

struct Saved_Initial_Values {
  std::string pattern_path;  // line 1, trimmed, bytes as written
  Real range_start = 0;
  Real range_end = 0;
  Int nb_curves = 0;               // 1..6
  std::vector<Saved_Curve> curves;  // nb_curves entries, table order
  // The layout of the file: five lines a curve (written under "Alpha 1",
  // K-alpha1 lines alone) or six (under "Alpha 1+2").
  bool alpha1_only = false;
};

// Largest text taken as an initial-values file: six curves need a few
// hundred bytes plus the path; anything far beyond is another kind of file.
inline constexpr std::size_t Max_Initial_Values_Bytes = 1 << 20;

// Reads the items of an initial-values file. The number of lines between the
// count (line 4) and the "Reliability factor:" line (or the end of the file)
// says the layout: five lines for each of the n curves, or six. The file is
// read in its own layout whatever the monochromatism in force;
// `alpha1_only` (the monochromatism in force) decides only for a file that
// could be read either way, and none can today.
//
// Throws File_Error with the cause (no file name), naming the line and its
// text where one is at fault, when the text cannot be taken: larger than
// Max_Initial_Values_Bytes, an empty first line, a path holding a NUL byte,
// a curve count outside 1..6, a number of curve lines that is neither 5n nor
// 6n, a real line that holds no number or a number out of the range of
// reals, a shape line other than L or G, a status line other than 0, 1 or 2.
Saved_Initial_Values Read_Initial_Values_Text(std::string_view text, bool alpha1_only);

}  // namespace tessaly
