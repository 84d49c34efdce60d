#pragma once
// The profile model: one to six elementary curves, each the K-alpha1/K-alpha2
// doublet of one reflection (Gaussian, Lorentzian or pseudo-Voigt lines),
// evaluated over the fitted range and rated against the observed pattern.
//
// Shape codes (K-alpha1 line, K-alpha2 line): 1 L/L, 2 L/G, 3 G/L, 4 G/G,
// 5 L alone, 6 G alone, 7 pV/pV, 8 pV alone. A line of height h, centre c
// and FWHM F is
//   Lorentzian     L = h / (1 + 4 (x - c)^2 / F^2)
//   Gaussian       G = h exp(-4 ln2 (x - c)^2 / F^2)
//   pseudo-Voigt   eta L + (1 - eta) G, eta the curve's Lorentzian fraction
// and both lines of a curve share its FWHM (and its eta); the K-alpha2 line
// has half the height and lies where Bragg's law puts the second wavelength.
#include "core/app_state.h"

namespace tessaly {

// The working width w that the computation uses instead of the FWHM: F / 2
// when the K-alpha1 line is Lorentzian or pseudo-Voigt (codes 1, 2, 5, 7,
// 8), F / (2 sqrt(ln 2)) when it is Gaussian (codes 3, 4, 6). Other codes
// leave the value as it is.
// The refinements hold w in Fwhm_Alpha1 while they run.
Real Working_Width(Int shape_code, Real fwhm);
Real Fwhm_From_Working_Width(Int shape_code, Real working_width);

namespace TForm5 {

// Evaluates every curve from Pos_Alpha1, Int_Alpha1 and Fwhm_Alpha1 holding
// WORKING widths, over range points j = 1..Nb_Points_Range at
// x_j = Range_Start + (j - 1) Pattern_Step. With d1 = x - P, d2 = x - P2,
// W2 = w^2 and A = I W2 the profile of a curve is
//   code 1   A / (W2 + d1^2)  +  (A/2) / (d2^2 + W2)
//   code 2   A / (W2 + d1^2)  +  (I/2) exp(-(d2^2 / W2) ln 2)
//   code 3   I exp(-d1^2 / W2) + (A ln2 / 2) / (d2^2 + W2 ln 2)
//   code 4   I exp(-d1^2 / W2) + (I/2) exp(-d2^2 / W2)
//   code 5   A / (W2 + d1^2)
//   code 6   I exp(-d1^2 / W2)
//   code 7   eta [A / (W2 + d1^2) + (A/2) / (d2^2 + W2)]
//            + (1 - eta) [I exp(-(d1^2 / W2) ln 2) + (I/2) exp(-(d2^2 / W2) ln 2)]
//   code 8   eta A / (W2 + d1^2) + (1 - eta) I exp(-(d1^2 / W2) ln 2)
// (the ln 2 of codes 2 and 3 keeps the second line at the curve's FWHM) with
// Gaussian terms at exponents <= -83 exactly 0.
//
// Writes Curve_Profile[1..Nb_Curves], Calc_Range (sum of the curves), Curve_Area
// (rectangle sum of each profile times Pattern_Step), Total_Area and
// Rel_Contribution (percent). Row 0 of Curve_Profile, the background, is
// untouched unless a background series is refined with the curves
// (Bkg_Terms > 0): then it gets the series and Calc_Range the curves plus
// the series, and Q is rated on that sum (fit/background_model.h). A curve
// whose shape code is outside 1..8 keeps its profile row, adds nothing and
// has area 0. Returns Q = S_calc / (S_calc + S_res) with S_calc the spread
// of the calculated pattern about its own mean and S_res the residual sum of
// squares against Obs_Range: 1 for a perfect fit.
//
// Throws Float_Error, never returns NaN or infinity: empty range, constant
// calculated pattern equal to the observed one (S_calc + S_res = 0), total
// area 0, a K-alpha2 line beyond 180 degrees (checked for every curve before
// anything is written), or a calculated pattern that is not finite.
Real Calcul_Chi2(App_State& s);
// The same, and the sum of |Obs - Calc| over the range in point order (the
// simplex refinement's objective) from the same pass.
Real Calcul_Chi2(App_State& s, Real& abs_residual_sum);

}  // namespace TForm5
}  // namespace tessaly
