#pragma once
// Reading the text of an initial-values file (<base>.KV<n>) into its items,
// without touching any state. The settings layer takes the result into the
// application state (settings/initial_values.h).
//
// Lines end with CR LF or LF. Each line is trimmed of blanks and control
// characters at both ends. A real is the leading number of its line (the
// longest leading run that forms a number); a shape line is L, G or P
// (pseudo-Voigt) in either case; a status line is 0, 1 or 2. The
// reliability line is not read. After it, the profile block (and nothing
// else) is read when there is one:
//   Begin profiles
//   Eta of curve K: <real>            one for each pseudo-Voigt curve K
//   Background terms: N               0 to 6
//   Background refined: 1             1 refined, 0 kept
//   Background coefficient k: <real>  one for each k = 0 .. N - 1
//   End profiles
// in this order; the block is written only for a model with a pseudo-Voigt
// curve or a background, so files of Gaussian and Lorentzian curves alone
// stay as they were designed.
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tessaly {

// A shape line: "L"/"l", "G"/"g" or "P"/"p". Keep is only the K-alpha2
// shape of a file written with K-alpha1 lines alone, which has none. A
// pseudo-Voigt doublet has P on both of its shape lines.
enum class Saved_Shape { Keep, Gaussian, Lorentzian, Pseudo_Voigt };

struct Saved_Curve {
  Real position = 0;   // K-alpha1 position, degrees 2-theta
  Real intensity = 0;  // K-alpha1 intensity
  Real fwhm = 0;       // K-alpha1 FWHM; read with a "0" in front (".05" is 0.05, "-x" is 0)
  Saved_Shape alpha1 = Saved_Shape::Keep;
  Saved_Shape alpha2 = Saved_Shape::Keep;  // present only in the doublet layout
  Int status = 0;                          // 0, 1 or 2
  Real eta = 0;  // Lorentzian fraction, 0..1, of a pseudo-Voigt curve (from the profile block)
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
  // The background refined with the curves, from the profile block: no
  // terms without one.
  Int bkg_terms = 0;
  bool bkg_refined = true;
  std::vector<Real> bkg_coefficients;  // c_0 .. c_(bkg_terms - 1)
};

// The lines of the profile block.
inline constexpr const char* Profiles_Begin = "Begin profiles";
inline constexpr const char* Profiles_End = "End profiles";
inline constexpr const char* Eta_Tag = "Eta of curve ";
inline constexpr const char* Background_Terms_Tag = "Background terms:";
inline constexpr const char* Background_Refined_Tag = "Background refined:";
inline constexpr const char* Background_Coefficient_Tag = "Background coefficient ";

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
// reals, a shape line other than L, G or P, a doublet with P on one shape
// line only, a status line other than 0, 1 or 2; a profile block with a
// line it does not hold, out of order, twice, or without its end; an eta
// outside 0..1 or for a curve that is not pseudo-Voigt; a pseudo-Voigt
// curve without its eta; background terms outside 0..6 or a coefficient
// missing.
Saved_Initial_Values Read_Initial_Values_Text(std::string_view text, bool alpha1_only);

}  // namespace tessaly
