#include "settings/initial_values.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/errors.h"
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

// The two shape selectors of a row, as the shape code last set shows them;
// an unset code shows the start choice "G" on both.
Int Alpha1_Choice_Of(Int code) { return Curve_Table::Choices_Of(code).alpha1.value_or(Curve_Table::Shape_G); }
Int Alpha2_Choice_Of(Int code) { return Curve_Table::Choices_Of(code).alpha2.value_or(Curve_Table::Shape_G); }

Int Choice_Of(Saved_Shape shape, Int shown) {
  switch (shape) {
    case Saved_Shape::Gaussian: return Curve_Table::Shape_G;
    case Saved_Shape::Lorentzian: return Curve_Table::Shape_L;
    case Saved_Shape::Keep: break;
  }
  return shown;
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

// Everything below works on a copy of the state, taken over only when the
// whole file has been taken: a refusal at any step leaves the program as it
// was.
void Take(App_State& s, const Saved_Initial_Values& saved, const std::string& path, Pattern_Choices& choices) {
  s.Nb_Fixed_Pos_Curves = 0;
  s.Nb_Fixed_Curves = 0;

  // The pattern it names, read whole or refused. Its own range rule runs and
  // is overridden by the saved limits at once.
  try {
    Load_Pattern(s, Pattern_Path(saved.pattern_path, path), choices);
  } catch (const Error& e) {
    Refuse(path, std::string("the pattern file it names cannot be read. ") + e.what());
  }
  // An instrument file that names its anode sets the radiation, before the
  // K-alpha2 positions are derived from it.
  if (!s.Pattern_Anode.empty() && choices.Take_Anode())
    for (std::size_t r = 0; r < General_Options::Radiations.size(); ++r)
      if (General_Options::Radiations[r].name == s.Pattern_Anode) General_Options::Set_Radiation(s, static_cast<Int>(r));

  // Saved limits that do not lie inside the pattern read now (a pattern
  // file changed since, a file edited by hand) are brought inside it, as
  // "Define R.o.I." does, so the extraction never reads outside the pattern;
  // limits that then leave no span select the whole pattern.
  s.Range_Start = std::clamp(saved.range_start, s.Pattern_Start, s.Pattern_End);
  s.Range_End = std::clamp(saved.range_end, s.Pattern_Start, s.Pattern_End);
  if (!(s.Range_Start < s.Range_End)) {
    s.Range_Start = s.Pattern_Start;
    s.Range_End = s.Pattern_End;
  }

  const Int previous_count = s.Nb_Curves;
  s.Nb_Curves = saved.nb_curves;
  try {
    TForm2::Stocke_Domaine(s);
  } catch (const Error& e) {
    Refuse(path, std::string("its fitted range cannot be cut out of the pattern. ") + e.what());
  }

  // The count processing, when the count changes: room for the new curves,
  // unset shapes shown as G/G. A state whose arrays were never sized gets
  // its room the same way.
  const bool short_arrays = s.Pos_Alpha1.size() <= static_cast<std::size_t>(saved.nb_curves) ||
                            s.Shape_Code.size() <= static_cast<std::size_t>(saved.nb_curves) ||
                            s.Curve_Status.size() <= static_cast<std::size_t>(saved.nb_curves) ||
                            s.Pos_Alpha2.size() <= static_cast<std::size_t>(saved.nb_curves);
  if (saved.nb_curves != previous_count || short_arrays) {
    Curve_Table::Set_Count(s, saved.nb_curves);
    for (Int k = 1; k <= s.Nb_Curves; ++k)
      if (s.Shape_Code[k] == 0) s.Shape_Code[k] = 4;
  }

  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const Saved_Curve& c = saved.curves[static_cast<std::size_t>(k - 1)];
    s.Curve_Status[k] = Status_Variable;

    s.Pos_Alpha1[k] = c.position;
    try {
      Curve_Table::Derive_Position(s, k);
    } catch (const Float_Error& e) {
      Refuse(path, e.what());
    }
    s.Int_Alpha1[k] = c.intensity;
    Curve_Table::Derive_Intensity(s, k);
    s.Fwhm_Alpha1[k] = c.fwhm;
    Curve_Table::Derive_Fwhm(s, k);

    // The shape lines set the row's selectors (an unknown line leaves one as
    // it shows), and the shape is coded from them as a click would.
    const Int code = s.Shape_Code[k];
    const Int alpha1 = Choice_Of(c.alpha1, Alpha1_Choice_Of(code));
    s.Shape_Code[k] = s.Alpha1_Only
                          ? Curve_Table::Single_Line_Code_Of(alpha1)
                          : Curve_Table::Shape_Code_Of(alpha1, Choice_Of(c.alpha2, Alpha2_Choice_Of(code)));

    s.Curve_Status[k] = c.status;
  }

  // Files the program writes hold the curves in the order Variable, Fixed
  // Pos., Fixed, and then this changes nothing. A file edited by hand may
  // not: the refinements take curves 1..Nb_Refined_Curves as the refined
  // ones, so the order is re-established with the four counts.
  Curve_Table::Reorder_By_Status(s);
}

}  // namespace

void Load_Initial_Values_File(App_State& s, const std::string& path) {
  Pattern_Choices defaults;
  Load_Initial_Values_File(s, path, defaults);
}

void Load_Initial_Values_File(App_State& s, const std::string& path, Pattern_Choices& choices) {
  Saved_Initial_Values saved;
  try {
    saved = Read_Initial_Values_Text(Read_Whole_File(path), s.Alpha1_Only);
  } catch (const File_Error& e) {
    const std::string what = e.what();
    if (what.rfind("Cannot load initial values", 0) == 0) throw;
    Refuse(path, what);
  }
  Take_Initial_Values(s, saved, path, choices);
}

void Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path) {
  Pattern_Choices defaults;
  Take_Initial_Values(s, saved, path, defaults);
}

void Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path,
                         Pattern_Choices& choices) {
  App_State work = s;
  Take(work, saved, path, choices);
  s = std::move(work);
}

}  // namespace tessaly
