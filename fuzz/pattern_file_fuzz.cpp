// Pattern files from anywhere: load, refresh (range extraction, fit quality
// of three curves placed on the pattern, redraw), save, load the saved text
// and save again. Refusals (File_Error) and the numerical stops of the
// refresh (Float_Error, Conversion_Error) are answers; anything else is a
// fault: a crash, a leak, a sanitizer report, an exception of another kind,
// a load that breaks the pattern's invariants, or a saved file that does not
// load back to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/refresh.h"
#include "core/app_state.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "files/pattern_file.h"
#include "null_ui.h"

namespace {

using namespace tessaly;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "pattern_file_fuzz: %s\n", what);
  std::abort();
}

void Check_Pattern(const App_State& s) {
  if (s.Nb_Points_Pattern < 1) Fault("a loaded pattern without points");
  if (s.Pattern_Intensity.size() != static_cast<std::size_t>(s.Nb_Points_Pattern) + 1)
    Fault("the intensity array does not match the count");
  for (const Real v : s.Pattern_Intensity)
    if (!std::isfinite(v)) Fault("a loaded intensity is not finite");
  if (s.Pattern_Step == 0 || !std::isfinite(s.Pattern_Step) || !std::isfinite(s.Pattern_Start) ||
      !std::isfinite(s.Pattern_End))
    Fault("a loaded header value is not usable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  try {
    TForm2::Take_Pattern_Text(s, "fuzz.dat", text);
  } catch (const File_Error&) {
    return 0;
  }
  Check_Pattern(s);
  // A loaded file holds every value its header declares, each at least a
  // character and a separator.
  if (static_cast<std::size_t>(s.Nb_Points_Pattern) > (size + 1) / 2) Fault("more points than the file can hold");

  // Three curves of five steps' width across the pattern: G/G, L/L and a
  // lone Lorentzian line.
  const Real span = s.Pattern_End - s.Pattern_Start;
  const Int codes[] = {4, 1, 5};
  for (Int k = 1; k <= 3; ++k) {
    const auto u = static_cast<std::size_t>(k);
    s.Shape_Code[u] = codes[k - 1];
    s.Pos_Alpha1[u] = s.Pattern_Start + span * k / 4;
    s.Int_Alpha1[u] = 100;
    s.Fwhm_Alpha1[u] = 5 * std::fabs(s.Pattern_Step);
  }
  fuzzing::Null_Ui ui;
  try {
    Refresh_Sequence(s, ui);
  } catch (const Float_Error&) {
  } catch (const Conversion_Error&) {
  }

  // Save, load the saved text, save again: the same text.
  std::string saved;
  try {
    saved = TForm2::Pattern_Text(s);
  } catch (const Float_Error&) {
    Fault("a loaded pattern cannot be written");
  }
  App_State t;
  try {
    TForm2::Take_Pattern_Text(t, "fuzz.dat", saved);
  } catch (const File_Error&) {
    // The step is written with 4 decimals: a step below 0.00005 degree is
    // saved as 0.0000, which no load accepts. Nothing else may refuse.
    if (Fixed_Text(s.Pattern_Step, 8, 4) == "0.0000" || Fixed_Text(s.Pattern_Step, 8, 4) == "-0.0000") return 0;
    Fault("a saved pattern does not load back");
  }
  Check_Pattern(t);
  if (TForm2::Pattern_Text(t) != saved) Fault("saving a loaded saved pattern changes its text");
  return 0;
}
