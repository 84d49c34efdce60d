/*
 * Holds the program's one App_State, the sizing of its per-curve arrays, the profile-block test
 * and Bragg's law for the K-alpha2 line.
 */
#include "core/app_state.h"

#include <cmath>

#include "core/errors.h"
#include "core/number_text.h"

namespace tessaly {

void App_State::Size_Curve_Arrays_For_Six() {
  // Index 0 is left unused, so 7 elements hold curves 1 to 6.
  const std::size_t n = Max_Curves + 1;
  for (Real_Array* a : {&Pos_Alpha1, &Int_Alpha1, &Fwhm_Alpha1, &Pos_Alpha2,
                        &Int_Alpha2, &Fwhm_Alpha2})
    a->resize(n, 0);
  Shape_Code.resize(n, 0);
  Curve_Status.resize(n, 0);
  Eta.resize(n, Shapes::Default_Eta);
  Curve_Profile.resize(n);
  for (Int k = 1; k <= Nb_Curves; ++k) {
    Shape_Code[k] = 4;
    Curve_Status[k] = Status_Variable;
  }
}

bool Has_Profiles(const App_State& s) {
  if (s.Bkg_Terms > 0) return true;
  // The size check keeps a Shape_Code shorter than Nb_Curves from being read past its end.
  for (Int k = 1; k <= s.Nb_Curves && static_cast<std::size_t>(k) < s.Shape_Code.size(); ++k)
    if (Shapes::Pseudo_Voigt(s.Shape_Code[static_cast<std::size_t>(k)])) return true;
  return false;
}

App_State& State() {
  static App_State the_state;
  return the_state;
}

Real Alpha2_Position(Real pos_alpha1, Real lambda_ratio) {
  const Real s = lambda_ratio * std::sin(pos_alpha1 * Half_Deg_To_Rad);
  // Written as a negation so a NaN sine is refused too.
  if (!(std::fabs(s) <= 1))
    throw Float_Error("No K-alpha2 line exists for a K-alpha1 line at " +
                      Fixed_Text(pos_alpha1, 6, 3) +
                      " degrees 2-theta: with this radiation the second "
                      "wavelength would be diffracted beyond 180 degrees.");
  // With copper (ratio about 1.00248), a K-alpha1 line at 40 degrees gives about 40.104 degrees.
  return std::asin(s) / Half_Deg_To_Rad;
}

}  // namespace tessaly
