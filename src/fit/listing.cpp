/*
 * Formats the calculation listing and writes it through a staged file. Open_With_Header closes any
 * listing still open, takes the .LST name into Output_Name and writes the header.
 * Write_Initial_Rows and Write_Results then append blocks built by the free row functions, which
 * read the curve arrays from index 1 and copy each row into Out_Line before writing it. Every line
 * goes through Write_Line, which ends it with CR LF, and Close commits the staged file.
 */
#include "fit/listing.h"

#include <algorithm>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/results_file.h"
#include "settings/general_options.h"

namespace tessaly {
namespace {

constexpr std::string_view Line_End = "\r\n";

using Shapes::Gaussian_Alpha1;
using Shapes::Lorentzian_Alpha1;

// A shape letter right-aligned in a column of `width` characters.
std::string Column(std::string_view text, int width) {
  // Text longer than the column is kept whole rather than cut, because pad is then 0. For example,
  // "NONE" at width 5 gives " NONE", and at width 7 gives "   NONE".
  const auto pad = static_cast<std::size_t>(width) > text.size() ? static_cast<std::size_t>(width) - text.size() : 0;
  return std::string(pad, ' ') + std::string(text);
}

std::string Shape_Columns(Int code, int width) {
  std::string out;
  // The first column comes from the K-alpha1 predicates, the second from the code itself: 1 and 3
  // give L, 2 and 4 give G, and 5 and 6 give NONE. The two pseudo-Voigt codes append PV and PV, or
  // PV and NONE.
  if (Lorentzian_Alpha1(code)) out += Column("L", width);
  if (Gaussian_Alpha1(code)) out += Column("G", width);
  if (code == 1 || code == 3) out += Column("L", width);
  if (code == 2 || code == 4) out += Column("G", width);
  if (code == 5 || code == 6) out += Column("NONE", width);
  if (code == Shapes::Pseudo_Voigt_Doublet) out += Column("PV", width) + Column("PV", width);
  if (code == Shapes::Pseudo_Voigt_Alone) out += Column("PV", width) + Column("NONE", width);
  return out;
}

// ", last step -0.000123", or nothing when no step was made.
std::string Step_Text(const Real_Array* steps, std::size_t i, int precision, int decimals) {
  // With no array, or with a curve or term index past its end, no step text is added.
  if (!steps || i >= steps->size()) return {};
  return ", last step " + Fixed_Text((*steps)[i], precision, decimals);
}

std::string Eta_Bound_Text(Real eta) {
  // These are exact comparisons, so an eta that is merely close to a bound gets no note.
  if (eta == 0) return " (at bound 0: Gaussian)";
  if (eta == 1) return " (at bound 1: Lorentzian)";
  return {};
}

std::string Status_Suffix(Int status, int leading_spaces) {
  const std::string pad(static_cast<std::size_t>(leading_spaces), ' ');
  // Any other status adds nothing, so a free curve's row ends at its shapes or its percentage.
  if (status == Status_Fixed) return pad + "FIXED";
  if (status == Status_Fixed_Pos) return pad + "POS. FIXED";
  return {};
}

std::string Values(const App_State& s, Int k) {
  const auto u = static_cast<std::size_t>(k);
  return "  " + Fixed_Text(s.Pos_Alpha1[u], 6, 3) + "     " + Fixed_Text(s.Int_Alpha1[u], 10, 1) + "     " +
         Fixed_Text(s.Fwhm_Alpha1[u], 6, 3);
}

}  // namespace

std::string Radiation_Name(const App_State& s) {
  // The wavelength must match exactly, and the first radiation in the list wins.
  for (const auto& r : General_Options::Radiations)
    if (r.lambda_alpha1 == s.Lambda_Alpha1) return std::string(r.name);
  return {};
}

std::string Initial_Row(const App_State& s, Int k) {
  const auto u = static_cast<std::size_t>(k);
  return Values(s, k) + Shape_Columns(s.Shape_Code[u], Narrow_Shape_Columns) + Status_Suffix(s.Curve_Status[u], 4);
}

std::string Results_Row(const App_State& s, Int k, int shape_width) {
  const auto u = static_cast<std::size_t>(k);
  return Values(s, k) + Shape_Columns(s.Shape_Code[u], shape_width) + "        " +
         Fixed_Text(s.Rel_Contribution[u], 6, 1) + "%" + Status_Suffix(s.Curve_Status[u], 6);
}

void Listing::Open_With_Header(App_State& s) {
  // Commits a listing that is still open before its name is replaced; with none open, this does
  // nothing.
  Close();
  s.Output_Name = Output_File_Name(s, ".LST");
  path_ = s.Output_Name;
  file_.Open(path_);
  Write_Line("Sample: " + s.Sample_Name);
  // The pattern note is added in parentheses only when it is non-empty.
  Write_Line("File: " + (s.Pattern_Note.empty() ? s.File_Name : s.File_Name + "  (" + s.Pattern_Note + ")"));
  Write_Line();
  Write_Line("Angular range: " + Fixed_Text(s.Range_Start, 6, 3) + "  -  " + Fixed_Text(s.Range_End, 6, 3));
  Write_Line("Radiation: " + Radiation_Name(s) + (s.Alpha1_Only ? " Kalpha1" : " Kalpha1+Kalpha2"));
  // Only a weighted run says so: an unweighted listing keeps its layout.
  if (s.Weighting == Weighting_Counts) Write_Line("Weighting: counting statistics, w = 1/max(Obs, 1)");
  Write_Line();
  Write_Line("Initial values (Kalpha1 contribution): ");
  Write_Line();
  Write_Line("Position  Intensity   FWHM  Shape 1  Shape 2");
}

std::vector<std::string> Profile_Lines(const App_State& s, const Profile_Steps* steps) {
  std::vector<std::string> lines;
  if (!Has_Profiles(s)) return lines;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (!Shapes::Pseudo_Voigt(s.Shape_Code[u])) continue;
    // A curve past the end of Eta prints as 0, and so also carries the bound-0 note.
    const Real eta = u < s.Eta.size() ? s.Eta[u] : Real(0);
    lines.push_back("Curve " + std::to_string(k) + ": eta (Lorentzian fraction) " + Fixed_Text(eta, 6, 4) +
                    Eta_Bound_Text(eta) + Step_Text(steps ? &steps->eta : nullptr, u, 8, 6));
  }
  // Clamping makes a negative count print no background lines and an oversized one print
  // Max_Bkg_Terms coefficients.
  const Int terms = std::clamp<Int>(s.Bkg_Terms, 0, Max_Bkg_Terms);
  if (terms > 0) {
    lines.push_back("Background: " + std::to_string(terms) + " Chebyshev term" + (terms == 1 ? "" : "s") +
                    (s.Bkg_Refined ? ", refined" : ", kept"));
    for (Int k = 0; k < terms; ++k) {
      const auto u = static_cast<std::size_t>(k);
      const Real c = u < s.Bkg_Coefficient.size() ? s.Bkg_Coefficient[u] : Real(0);
      lines.push_back("  c" + std::to_string(k) + " = " + Fixed_Text(c, 10, 2) +
                      Step_Text(steps ? &steps->background : nullptr, u, 10, 4));
    }
  }
  return lines;
}

void Listing::Write_Initial_Rows(App_State& s) {
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    // The row is also kept in Out_Line before it is written.
    s.Out_Line = Initial_Row(s, k);
    Write_Line(s.Out_Line);
  }
  // No steps are passed here, so the profile lines carry their values only.
  for (const std::string& line : Profile_Lines(s, nullptr)) Write_Line(line);
  Write_Line();
}

void Listing::Write_Results(App_State& s, Int iterations, const std::string& reliability_text, int shape_width,
                            const Profile_Steps* steps) {
  Write_Line("Iterations performed: " + std::to_string(iterations));
  Write_Line();
  Write_Line("Results (Kalpha1 contribution): ");
  Write_Line("Reliability: " + reliability_text);
  Write_Line();
  Write_Line("Position  Intensity   FWHM  Shape 1  Shape 2  Rel. Contr.");
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    s.Out_Line = Results_Row(s, k, shape_width);
    Write_Line(s.Out_Line);
  }
  for (const std::string& line : Profile_Lines(s, steps)) Write_Line(line);
}

void Listing::Write(std::string_view text) { file_.Write(text); }

void Listing::Write_Line(std::string_view text) {
  Write(text);
  // Every line ends with CR LF, whatever the platform.
  Write(Line_End);
}

// Commits the staged file, which puts the listing in place under its name.
void Listing::Close() { file_.Commit(); }

}  // namespace tessaly
