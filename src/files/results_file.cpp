#include "files/results_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/initial_values_text.h"
#include "files/safe_write.h"

namespace tessaly {
namespace {

constexpr char Line_End[] = "\r\n";
constexpr char Reliability_Caption[] = "Reliability factor: ";

// Significant digits of the initial-values reals.
constexpr int Saved_Digits = 15;

// The pattern path heads both files on a line of its own: without a pattern
// there is nothing the files could refer to, and a line break inside the
// path would make the initial-values file unreadable.
void Check_Pattern_Path(const App_State& s, const char* what) {
  if (s.File_Name.empty())
    throw File_Error(std::string("No pattern is loaded: there is no ") + what + " to write.");
  if (s.File_Name.find_first_of("\r\n") != std::string::npos)
    throw File_Error("The pattern's path \"" + s.File_Name + "\" holds a line break: the " + what +
                     " cannot name it on one line.");
}

}  // namespace

std::string Output_File_Name(const std::string& file_name, const std::string& extension) {
  const auto part = file_name.find_last_of("/\\");
  const auto name_start = part == std::string::npos ? 0 : part + 1;
  const auto dot = file_name.find('.', name_start);
  return file_name.substr(0, dot) + extension;
}

std::string Initial_Values_Real_Text(Real v) {
  if (std::isnan(v)) throw Float_Error("Invalid floating point operation: the result is not a number.");
  if (std::isinf(v)) throw Float_Error("Floating point overflow: the result is infinite.");
  std::string out(1, v < 0 ? '-' : ' ');
  // Fifteen significant digits, halves judged as every number text of the
  // program judges them (on the decimal the value reads as).
  const Significant_Digits r = Round_Significant(std::fabs(v), Saved_Digits);
  char exp_text[32];
  std::snprintf(exp_text, sizeof exp_text, "E%c%04d", r.exponent < 0 ? '-' : '+', std::abs(r.exponent));
  out += r.digits[0];
  out += '.';
  out.append(r.digits, 1, std::string::npos);
  out += exp_text;
  return out;
}

std::string Initial_Values_Text(const App_State& s, const std::string& reliability_text) {
  Check_Pattern_Path(s, "initial-values file");
  const auto line = [](std::string& t, const std::string& item) { t.append(item).append(Line_End); };
  std::string t;
  line(t, s.File_Name);
  line(t, Initial_Values_Real_Text(s.Range_Start));
  line(t, Initial_Values_Real_Text(s.Range_End));
  line(t, std::to_string(s.Nb_Curves));
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    line(t, Initial_Values_Real_Text(s.Pos_Alpha1.at(i)));
    line(t, Initial_Values_Real_Text(s.Int_Alpha1.at(i)));
    line(t, Initial_Values_Real_Text(s.Fwhm_Alpha1.at(i)));
    // Shape lines: the K-alpha1 line always for a known code, the K-alpha2
    // line only for a doublet; the reader tells the layouts apart by the
    // number of lines.
    const Int code = s.Shape_Code.at(i);
    if (code == 1 || code == 2 || code == 5) line(t, "L");
    if (code == 3 || code == 4 || code == 6) line(t, "G");
    if (code == 1 || code == 3) line(t, "L");
    if (code == 2 || code == 4) line(t, "G");
    if (Shapes::Pseudo_Voigt(code)) line(t, "P");
    if (code == Shapes::Pseudo_Voigt_Doublet) line(t, "P");
    line(t, std::to_string(s.Curve_Status.at(i)));
  }
  line(t, Reliability_Caption + reliability_text);

  // The profile block, only for what Gaussian and Lorentzian curves alone
  // do not have: the eta of each pseudo-Voigt curve and the background.
  const Int terms = s.Bkg_Terms;
  if (Has_Profiles(s)) {
    if (terms < 0 || terms > Max_Bkg_Terms)
      throw File_Error("The background has " + std::to_string(terms) + " terms; a file holds 0 to " +
                       std::to_string(Max_Bkg_Terms) + ".");
    line(t, Profiles_Begin);
    for (Int k = 1; k <= s.Nb_Curves; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      if (Shapes::Pseudo_Voigt(s.Shape_Code.at(i)))
        line(t, Eta_Tag + std::to_string(k) + ": " + Initial_Values_Real_Text(s.Eta.at(i)));
    }
    if (terms > 0) {
      line(t, std::string(Background_Terms_Tag) + " " + std::to_string(terms));
      line(t, std::string(Background_Refined_Tag) + (s.Bkg_Refined ? " 1" : " 0"));
      for (Int k = 0; k < terms; ++k)
        line(t, Background_Coefficient_Tag + std::to_string(k) + ": " +
                    Initial_Values_Real_Text(s.Bkg_Coefficient.at(static_cast<std::size_t>(k))));
    }
    line(t, Profiles_End);
  }
  return t;
}

std::string Fit_Text(const App_State& s, const std::string& reliability_text) {
  Check_Pattern_Path(s, "fit file");
  const std::size_t n = static_cast<std::size_t>(std::max<Int>(s.Nb_Points_Range, 0));
  const std::size_t curves = static_cast<std::size_t>(std::max<Int>(s.Nb_Curves, 0));
  bool covered = s.Obs_Range.size() > n && s.Calc_Range.size() > n && s.Curve_Profile.size() > curves;
  for (std::size_t k = 1; covered && k <= curves; ++k) covered = s.Curve_Profile[k].size() > n;
  if (!covered)
    throw File_Error("The calculated profiles do not cover the fitted range: the fit file cannot be written.");

  // A background refined with the curves has its own column after the
  // calculated one (which includes it), and line 2 says so.
  const bool background = s.Bkg_Terms > 0;
  if (background && (s.Curve_Profile.empty() || s.Curve_Profile[0].size() <= n))
    throw File_Error("The background does not cover the fitted range: the fit file cannot be written.");

  std::string t;
  t.reserve(128 + n * (40 + 16 * curves));
  t.append(s.File_Name).append(Line_End);
  t.append(std::to_string(s.Nb_Curves)).append("  elementary curves fitted");
  if (background)
    t.append(" on a background of ").append(std::to_string(s.Bkg_Terms)).append(" terms (column 4)");
  t.append(Line_End);
  t.append(Reliability_Caption).append(reliability_text).append(Line_End);
  for (std::size_t j = 1; j <= n; ++j) {
    const Real two_theta = s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step;
    t.append(Fixed_Text(two_theta, 10, 3)).append("   ");
    t.append(Fixed_Text(s.Obs_Range[j], 10, 1)).append("   ");
    t.append(Fixed_Text(s.Calc_Range[j], 10, 1));
    if (background) t.append("   ").append(Fixed_Text(s.Curve_Profile[0][j], 10, 1));
    for (std::size_t k = 1; k <= curves; ++k) t.append("   ").append(Fixed_Text(s.Curve_Profile[k][j], 10, 1)).append("   ");
    t.append(Line_End);
  }
  return t;
}

void Write_Initial_Values_File(App_State& s, const std::string& reliability_text) {
  const std::string text = Initial_Values_Text(s, reliability_text);
  s.Out_Line = std::to_string(s.Nb_Curves);
  s.Output_Name = Output_File_Name(s, ".KV" + s.Out_Line);
  Write_File_Atomically(s.Output_Name, text);
}

void Write_Fit_File(App_State& s, const std::string& reliability_text) {
  const std::string text = Fit_Text(s, reliability_text);
  s.Output_Name = Output_File_Name(s, ".FIT");
  Write_File_Atomically(s.Output_Name, text);
}

std::string Output_File_Name(const App_State& s, const std::string& extension) {
  const std::string name = Output_File_Name(s.File_Name, extension);
  if (s.Output_Folder.empty()) return name;
  const auto part = name.find_last_of("/\\");
  const std::string leaf = part == std::string::npos ? name : name.substr(part + 1);
  const char last = s.Output_Folder.back();
  return last == '/' || last == '\\' ? s.Output_Folder + leaf : s.Output_Folder + "/" + leaf;
}

}  // namespace tessaly
