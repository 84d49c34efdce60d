#pragma once
// The two lines of one elementary curve, shared by the model evaluation
// (Calcul_Chi2), the display evaluation (Reliab_Fact) and the least-squares
// derivatives. Internal to src/fit: only its .cpp files include it.
#include <cmath>

#include "core/app_state.h"

namespace tessaly::curve_lines {

// A Gaussian term whose exponent is at or below -83 (exp(-83) is about
// 9e-37 of the line height) is exactly 0 and costs no exponential. The
// exponent is compared before the exponential is taken; a NaN exponent (a
// zero width at the very centre, 0/0) compares false and drops the term too.
inline constexpr Real Exponent_Cutoff = -83;

inline bool Gaussian_Counts(Real exponent) { return exponent > Exponent_Cutoff; }

// ln 2 and 2 sqrt(ln 2) in extended precision.
inline Real Ln_2() { return std::log(2.0L); }
inline Real Two_Sqrt_Ln_2() { return 2 * std::sqrt(std::log(2.0L)); }

inline bool Valid_Shape(Int code) { return code >= 1 && code <= 6; }
inline bool Has_Alpha2(Int code) { return code >= 1 && code <= 4; }
inline bool Gaussian_Alpha1(Int code) { return code == 3 || code == 4 || code == 6; }

// One curve ready to be evaluated point by point: everything that depends on
// the curve only is computed once, so the per-point work is a few products,
// at most two exponentials, and no allocation.
struct Curve {
  Int code = 0;
  Real pos1 = 0;   // P, K-alpha1 position (degrees 2-theta)
  Real pos2 = 0;   // P2, K-alpha2 position by Bragg's law (codes 1..4)
  Real height = 0; // I
  Real w2 = 0;     // W2, square of the working width
  Real area = 0;   // A = I W2, numerator of the Lorentzian forms
  Real ln_2 = 0;
};

// Throws Float_Error when the curve has a K-alpha2 line and that line would
// be diffracted beyond 180 degrees (arc sine above 1).
Curve Prepare(Int code, Real pos_alpha1, Real int_alpha1, Real w2, Real lambda_ratio);

// 2-theta of range point j.
inline Real Range_X(const App_State& s, Int j) {
  return s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step;
}

// Writes the profile of curve c at range points 1..Nb_Points_Range into
// Curve_Profile[k], adds it to Calc_Range and returns the plain sum of the
// values. A shape code outside 1..6 writes nothing and returns 0.
Real Evaluate(const Curve& c, App_State& s, Int k);

// Throws Error when Obs_Range, Calc_Range, the rows of Curve_Profile or the
// per-curve arrays are too short for Nb_Points_Range and Nb_Curves, and
// Float_Error when the range holds no point: a caller's mistake must not
// become a write outside an array.
void Require_Model_Arrays(const App_State& s);

// Fit-quality ratio Q = S_calc / (S_calc + S_res) of Calc_Range against
// Obs_Range, with S_calc the spread of the calculated pattern about its own
// mean and S_res the residual sum of squares. Throws Float_Error when the
// denominator is 0 (a constant calculated pattern matching the observed one)
// or when the result is not a finite number.
Real Fit_Ratio(const App_State& s);

}  // namespace tessaly::curve_lines
