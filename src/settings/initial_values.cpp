#include "settings/initial_values.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/fitted_range.h"
#include "files/initial_values_text.h"
#include "files/instrument_file.h"
#include "files/regular_file.h"
#include "settings/curve_table.h"
#include "settings/general_options.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Refuse(const std::string& path, const std::string& cause) {
  throw File_Error("Cannot load initial values from \"" + path + "\": " + cause);
}

// The whole file, refused before a byte is read when it is no regular file
// (a pipe would wait for ever, a device never end) or larger than any
// initial-values file can be.
std::string Read_Whole_File(const std::string& path) {
  return Read_Regular_File(path, "initial values from", Max_Initial_Values_Bytes);
}

Int Choice_Of(Saved_Shape shape) {
  if (shape == Saved_Shape::Pseudo_Voigt) return Curve_Table::Shape_PV;
  return shape == Saved_Shape::Lorentzian ? Curve_Table::Shape_L : Curve_Table::Shape_G;
}

// The pattern an initial-values file names. Files the program writes hold
// the full path; a relative one (written by hand, or for files that travel
// together) is looked for beside the initial-values file first, then from
// the current folder.
std::string Pattern_Path(const std::string& named, const std::string& kv_path) {
  const fs::path p(named);
  if (named.empty() || p.is_absolute()) return named;
  std::error_code ec;
  const fs::path beside = fs::path(kv_path).parent_path() / p;
  if (!fs::path(kv_path).parent_path().empty() && fs::is_regular_file(beside, ec)) return beside.string();
  return named;
}

std::string Limits_Text(const App_State& s) {
  return Fixed_Text(s.Range_Start, 6, 3) + " to " + Fixed_Text(s.Range_End, 6, 3);
}

// Everything below works on a copy of the state, taken over only when the
// whole file has been taken: a refusal at any step leaves the program as it
// was.
void Take(App_State& s, const Saved_Initial_Values& saved, const std::string& path, Pattern_Choices& choices,
          TForm2::Load_Warnings& warnings) {
  s.Nb_Fixed_Pos_Curves = 0;
  s.Nb_Fixed_Curves = 0;

  // The pattern it names, read whole or refused. Its own range rule runs and
  // is overridden by the saved limits at once.
  try {
    const TForm2::Load_Warnings pattern = Load_Pattern(s, Pattern_Path(saved.pattern_path, path), choices);
    warnings.insert(warnings.end(), pattern.begin(), pattern.end());
  } catch (const Error& e) {
    Refuse(path, std::string("the pattern file it names cannot be read. ") + e.what());
  }
  // An instrument file that names its anode sets the radiation, before the
  // K-alpha2 positions are derived from it.
  if (choices.Take_Anode()) General_Options::Take_Pattern_Anode(s);

  // Saved limits that do not lie inside the pattern read now (a pattern
  // file changed since, a file edited by hand) are brought inside it, as
  // "Define R.o.I." does, so the extraction never reads outside the pattern.
  // Crossed limits are put in order; equal ones stay, a range of one point.
  // A limit off the pattern by less than half a step is the end point
  // itself, written with 15 digits: that needs no word.
  const Real half_step = std::fabs(s.Pattern_Step) / 2;
  const bool outside = saved.range_start < s.Pattern_Start - half_step || saved.range_start > s.Pattern_End + half_step ||
                       saved.range_end < s.Pattern_Start - half_step || saved.range_end > s.Pattern_End + half_step;
  s.Range_Start = std::clamp(std::min(saved.range_start, saved.range_end), s.Pattern_Start, s.Pattern_End);
  s.Range_End = std::clamp(std::max(saved.range_start, saved.range_end), s.Pattern_Start, s.Pattern_End);

  const Int previous_count = s.Nb_Curves;
  s.Nb_Curves = saved.nb_curves;
  try {
    // Also puts the limits on the angles of the points cut out.
    TForm2::Stocke_Domaine(s);
  } catch (const Error& e) {
    Refuse(path, std::string("its fitted range cannot be cut out of the pattern. ") + e.what());
  }
  if (saved.range_start > saved.range_end)
    warnings.push_back("Initial values from \"" + path + "\": the saved limits of the fitted range were crossed; " +
                       "they are taken in order, " + Limits_Text(s) + ".");
  if (outside)
    warnings.push_back("Initial values from \"" + path + "\": the saved limits of the fitted range lie outside the " +
                       "pattern; they are brought inside it, " + Limits_Text(s) + ".");

  // The count processing, when the count changes: room for the new curves,
  // unset shapes shown as G/G. A state whose arrays were never sized gets
  // its room the same way.
  const bool short_arrays = s.Pos_Alpha1.size() <= static_cast<std::size_t>(saved.nb_curves) ||
                            s.Shape_Code.size() <= static_cast<std::size_t>(saved.nb_curves) ||
                            s.Curve_Status.size() <= static_cast<std::size_t>(saved.nb_curves) ||
                            s.Pos_Alpha2.size() <= static_cast<std::size_t>(saved.nb_curves) ||
                            s.Eta.size() <= static_cast<std::size_t>(saved.nb_curves);
  if (saved.nb_curves != previous_count || short_arrays) {
    Curve_Table::Set_Count(s, saved.nb_curves);
    for (Int k = 1; k <= s.Nb_Curves; ++k)
      if (s.Shape_Code[k] == 0) s.Shape_Code[k] = 4;
  }

  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const Saved_Curve& c = saved.curves[static_cast<std::size_t>(k - 1)];
    s.Curve_Status[k] = Status_Variable;

    // The shape lines set the row's selectors, and the shape is coded from
    // them as a click would.
    s.Shape_Code[k] = s.Alpha1_Only ? Curve_Table::Single_Line_Code_Of(Choice_Of(c.alpha1))
                                    : Curve_Table::Shape_Code_Of(Choice_Of(c.alpha1), Choice_Of(c.alpha2));

    s.Pos_Alpha1[k] = c.position;
    try {
      Curve_Table::Derive_Position(s, k);
    } catch (const Float_Error& e) {
      // A K-alpha1 line alone has no K-alpha2 position to derive: beyond
      // the angle where that line would leave 180 degrees it still loads,
      // as the refinement that put it there kept working with it.
      if (s.Shape_Code[k] != 5 && s.Shape_Code[k] != 6) Refuse(path, e.what());
      s.Pos_Alpha2[k] = 0;
    }
    s.Int_Alpha1[k] = c.intensity;
    Curve_Table::Derive_Intensity(s, k);
    s.Fwhm_Alpha1[k] = c.fwhm;
    Curve_Table::Derive_Fwhm(s, k);
    if (Shapes::Pseudo_Voigt(s.Shape_Code[k])) s.Eta[static_cast<std::size_t>(k)] = c.eta;

    s.Curve_Status[k] = c.status;
  }

  // The background the file was refined with, on the range just taken (a
  // file without a profile block has none).
  s.Bkg_Terms = saved.bkg_terms;
  s.Bkg_Refined = saved.bkg_refined;
  s.Bkg_Coefficient.assign(saved.bkg_coefficients.begin(), saved.bkg_coefficients.end());
  s.Bkg_Range_Start = s.Range_Start;
  s.Bkg_Range_End = s.Range_End;

  // Files the program writes hold the curves in the order Variable, Fixed
  // Pos., Fixed, and then this changes nothing. A file edited by hand may
  // not: the refinements take curves 1..Nb_Refined_Curves as the refined
  // ones, so the order is re-established with the four counts.
  Curve_Table::Reorder_By_Status(s);
}

}  // namespace

TForm2::Load_Warnings Load_Initial_Values_File(App_State& s, const std::string& path) {
  Pattern_Choices defaults;
  return Load_Initial_Values_File(s, path, defaults);
}

TForm2::Load_Warnings Load_Initial_Values_File(App_State& s, const std::string& path, Pattern_Choices& choices) {
  Saved_Initial_Values saved;
  try {
    saved = Read_Initial_Values_Text(Read_Whole_File(path), s.Alpha1_Only);
  } catch (const File_Error& e) {
    const std::string what = e.what();
    if (what.rfind("Cannot load initial values", 0) == 0) throw;
    Refuse(path, what);
  }
  return Take_Initial_Values(s, saved, path, choices);
}

TForm2::Load_Warnings Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path) {
  Pattern_Choices defaults;
  return Take_Initial_Values(s, saved, path, defaults);
}

TForm2::Load_Warnings Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path,
                                          Pattern_Choices& choices) {
  TForm2::Load_Warnings warnings;
  App_State work = s;
  // The file is read in its own layout, and the monochromatism follows it.
  if (saved.alpha1_only != work.Alpha1_Only) {
    work.Alpha1_Only = saved.alpha1_only;
    warnings.push_back("Initial values from \"" + path + "\" were written under \"" +
                       (saved.alpha1_only ? "Alpha 1" : "Alpha 1+2") + "\" (" +
                       (saved.alpha1_only ? "five" : "six") + " lines a curve): \"Monochromatism\" is now \"" +
                       (saved.alpha1_only ? "Alpha 1" : "Alpha 1+2") + "\".");
  }
  Take(work, saved, path, choices, warnings);
  s = std::move(work);
  return warnings;
}

std::string Named_Pattern_Path(const std::string& path) {
  try {
    const std::string text = Read_Whole_File(path);
    const std::string named(Trim(std::string_view(text).substr(0, text.find('\n'))));
    if (named.empty()) return {};
    const fs::path p = fs::absolute(Pattern_Path(named, path));
    return p.string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tessaly
