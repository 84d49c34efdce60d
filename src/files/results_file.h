#pragma once
// The results files beside the pattern file: the initial-values file
// (<base>.KV<n>, read back by "Load previously saved initial values") and the
// fit file (<base>.FIT, observed, calculated and elementary profiles over the
// fitted range). The calculation listing (<base>.LST) takes its name from the
// same rule.
//
// Initial-values file, one item a line, CR LF:
//   pattern path / Range_Start / Range_End / Nb_Curves
//   per curve: position, intensity, FWHM, K-alpha1 shape ("L" or "G"),
//              K-alpha2 shape (doublets only), status (0, 1, 2)
//   "Reliability factor: " + the reliability text
//   the profile block (files/initial_values_text.h), only with a
//   pseudo-Voigt curve ("P" on its shape lines) or a background
// Reals are written in the 23-character scientific form of
// Initial_Values_Real_Text.
//
// Fit file, CR LF:
//   pattern path / "<n>  elementary curves fitted" / "Reliability factor: " + text
//   per range point: 2-theta (10/3), observed, calculated, then each curve
//   (10/1), columns three spaces apart, each curve column followed by three.
//   With a background (Bkg_Terms > 0) line 2 continues " on a background of
//   <m> terms (column 4)" and its column follows the calculated one.
#include <string>

#include "core/app_state.h"

namespace tessaly {

// The base of every output name: File_Name without everything from the first
// "." of its file-name part onward (a file name without "." is used whole),
// then `extension` (".LST", ".FIT", ".KV3"). Both "/" and "\" separate path
// parts, so names read from files written elsewhere keep their folder.
std::string Output_File_Name(const std::string& file_name, const std::string& extension);

// Where an output file of `s` goes: Output_File_Name(s.File_Name, extension),
// moved into s.Output_Folder when one is set (same file name, other folder).
std::string Output_File_Name(const App_State& s, const std::string& extension);

// A real of the initial-values file: 15 significant digits in 23 characters,
// sign (a space for zero and positive values), one digit, ".", 14 digits,
// "E", exponent sign, 4 exponent digits: " 1.54056200000000E+0000",
// "-5.00000000000000E-0002". Halves are rounded away from zero, judged on the
// exact binary value. Throws Float_Error for NaN and infinities.
std::string Initial_Values_Real_Text(Real v);

// The whole text of the initial-values file for the current curve table.
// Throws File_Error when no pattern is loaded or its path cannot stand on one
// line, Float_Error for a value that is not a number.
std::string Initial_Values_Text(const App_State& s, const std::string& reliability_text);

// The whole text of the fit file for the current fitted range. Throws
// File_Error when no pattern is loaded or the profiles do not cover the
// range, Float_Error for a value that is not a number.
std::string Fit_Text(const App_State& s, const std::string& reliability_text);

// Writes <base>.KV<Nb_Curves> for the current curve table, whole or not at
// all; its last line is "Reliability factor: " + reliability_text. Sets
// Out_Line and Output_Name. Throws File_Error.
void Write_Initial_Values_File(App_State& s, const std::string& reliability_text);

// Writes <base>.FIT from the current fitted range and profiles, whole or not
// at all; its third line is "Reliability factor: " + reliability_text. Sets
// Output_Name. Throws File_Error.
void Write_Fit_File(App_State& s, const std::string& reliability_text);

}  // namespace tessaly
