#include "fit/listing.h"

#include "core/errors.h"
#include "core/number_text.h"
#include "files/results_file.h"
#include "settings/general_options.h"

namespace tessaly {
namespace {

constexpr std::string_view Line_End = "\r\n";

bool Lorentzian_Alpha1(Int code) { return code == 1 || code == 2 || code == 5; }
bool Gaussian_Alpha1(Int code) { return code == 3 || code == 4 || code == 6; }

// A shape letter right-aligned in a column of `width` characters.
std::string Column(std::string_view text, int width) {
  const auto pad = static_cast<std::size_t>(width) > text.size() ? static_cast<std::size_t>(width) - text.size() : 0;
  return std::string(pad, ' ') + std::string(text);
}

std::string Shape_Columns(Int code, int width) {
  std::string out;
  if (Lorentzian_Alpha1(code)) out += Column("L", width);
  if (Gaussian_Alpha1(code)) out += Column("G", width);
  if (code == 1 || code == 3) out += Column("L", width);
  if (code == 2 || code == 4) out += Column("G", width);
  if (code == 5 || code == 6) out += Column("NONE", width);
  return out;
}

std::string Status_Suffix(Int status, int leading_spaces) {
  const std::string pad(static_cast<std::size_t>(leading_spaces), ' ');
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
  Close();
  s.Output_Name = Output_File_Name(s, ".LST");
  path_ = s.Output_Name;
  file_.Open(path_);
  Write_Line("Sample: " + s.Sample_Name);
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

void Listing::Write_Initial_Rows(App_State& s) {
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    s.Out_Line = Initial_Row(s, k);
    Write_Line(s.Out_Line);
  }
  Write_Line();
}

void Listing::Write_Results(App_State& s, Int iterations, const std::string& reliability_text, int shape_width) {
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
}

void Listing::Write(std::string_view text) { file_.Write(text); }

void Listing::Write_Line(std::string_view text) {
  Write(text);
  Write(Line_End);
}

void Listing::Close() { file_.Commit(); }

}  // namespace tessaly
