#pragma once
// The two lines of one elementary curve, shared by the model evaluation
// (Calcul_Chi2), the display evaluation (Reliab_Fact) and the least-squares
// derivatives. Internal to src/fit: only its .cpp files include it.
#include <array>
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

inline bool Valid_Shape(Int code) { return Shapes::Known(code); }
inline bool Has_Alpha2(Int code) { return Shapes::Has_Alpha2(code); }
inline bool Gaussian_Alpha1(Int code) { return Shapes::Gaussian_Alpha1(code); }
inline bool Pseudo_Voigt(Int code) { return Shapes::Pseudo_Voigt(code); }
// Codes whose K-alpha1 / K-alpha2 line has a Gaussian factor: the G lines
// and the Gaussian part of a pseudo-Voigt line.
inline bool Gaussian_Factor1(Int code) { return Gaussian_Alpha1(code) || Pseudo_Voigt(code); }
inline bool Gaussian_Factor2(Int code) { return Shapes::Gaussian_Alpha2(code) || code == Shapes::Pseudo_Voigt_Doublet; }
// Whether such a factor takes the ln 2 form exp(-(d^2 / W2) ln 2), which
// keeps the line at the curve's FWHM where the K-alpha1 line's working
// width is a Lorentzian's: the pseudo-Voigt lines and the Gaussian K-alpha2
// line of an L/G doublet (of the codes that have the factor).
inline bool Ln2_Form1(Int code) { return Pseudo_Voigt(code); }
inline bool Ln2_Form2(Int code) { return code != 4; }
// Codes with a Gaussian line somewhere: a width of 0 leaves them undefined.
inline bool Has_Gaussian(Int code) { return Gaussian_Factor1(code) || Gaussian_Factor2(code); }

// The fitted range as the model walks it. Point j lies at
// start + (j - 1) step, rounded twice exactly as Range_X rounds it; step_hi
// and step_lo split the step (step_hi keeps its top 56 bits) so that small
// multiples of either part are exact.
struct Grid {
  Real start = 0, step = 0, step_hi = 0, step_lo = 0;
  Int points = 0;
};
Grid Make_Grid(const App_State& s);

// The points are taken in blocks of Block_Points. For each block, x holds
// the points and eta[t] the exact difference between the rounded point and
// the ideal one, x[t] - x[0] - t step, when `exact` (the block lies at
// positive 2-theta within a factor 2 of its first point, so the
// subtractions are exact); otherwise eta is not used.
inline constexpr Int Block_Points = 64;
// Grid corrections below this share of a value are left out.
inline constexpr Real Negligible_Correction = 4e-16L;
struct Grid_Block {
  Int first = 0, count = 0;
  bool exact = false;
  std::array<Real, Block_Points> x{}, eta{};
  Real eta_bound = 0;  // |eta| never exceeds it
  bool x_ready = false, eta_ready = false;
};
void Load_Block(const Grid& g, Int first, Grid_Block& b);
// The points of a block (Load_Block gives only the first and the last) and
// eta of an exact block, computed on first use.
const Real* Block_X(const Grid& g, Grid_Block& b);
const Real* Block_Eta(const Grid& g, Grid_Block& b);

// One Gaussian line: the factor exp(e) with e = -(d^2) / W2, or
// e = -(d^2 / W2) ln 2 for the Gaussian K-alpha2 line of an L/G doublet,
// d = x - centre. `first`..`last` are exactly the range points whose
// exponent, computed as the plain formula computes it, is above the
// cut-off (the exponent only falls away from the centre, so they form one
// run of points); the factor is 0 elsewhere.
//
// Inside that run consecutive factors follow from one another on the
// constant step h: with D = d + k h,
//   exp(-(D + h)^2 f) = exp(-D^2 f) r_k,  r_k = exp(-(2 D + h) h f),
//   r_(k+1) = r_k c,  c = exp(-2 h^2 f),
// a few multiplications per point instead of an exponential (f = 1/W2 or
// ln2/W2). Where the ratios stay near 1 they are carried as r_k - 1 (from
// expm1), so their rounding does not pile up. The recurrence restarts from
// the plain formula at the first point of every block, so at most 63 steps
// accumulate rounding (a few 1e-17 of the value). It also follows the
// rounding of the grid: the rounded point differs from the ideal one by
// eta, which multiplies the factor by exp(-2 eta D f), taken as
// 1 - 2 eta D f (eta D f stays below 1e-9, so the neglected terms are below
// 1e-18), and left out on wide lines where it stays below 4e-16. Lines
// where these bounds do not hold (too few points, too narrow, or offsets
// x - centre that are not exact) take the plain exponential at every point.
// Every value stays within 1e-15 of the plain formula's.
struct Gauss_Line {
  Real centre = 0, w2 = 0, ln_2 = 0;
  bool ln2_form = false;
  Real f = 0, c = 0, cm = 0;  // c = exp(-2 h^2 f), cm = c - 1
  Real c_exponent = 0;        // -2 h^2 f
  Real correction_scale = 0;  // bound of |2 eta D f| per unit of eta: 4 sqrt(83 f)
  Int first = 1, last = 0;
  bool sweep = false;

  Real Exponent(Real x) const {
    const Real d = x - centre;
    return ln2_form ? -(d * d / w2) * ln_2 : -(d * d) / w2;
  }
  bool Covers(Int j) const { return j >= first && j <= last; }
};
Gauss_Line Prepare_Gauss_Line(Real centre, Real w2, bool ln2_form, const Grid& g);
// The Gaussian lines of a curve of `code` with K-alpha1 and K-alpha2
// positions pos1, pos2 and squared working width w2, as the model and the
// least-squares step both take them: the ln 2 form (Ln2_Form1, Ln2_Form2)
// for the pseudo-Voigt lines and for the Gaussian K-alpha2 line of an L/G
// doublet. A line the code does not have is left as it is.
void Prepare_Gauss_Lines(Int code, Real pos1, Real pos2, Real w2, const Grid& g, Gauss_Line& line1,
                         Gauss_Line& line2);

// out[t] = the factor at point b.first + t, 0 outside first..last.
void Gauss_Fill(const Gauss_Line& l, const Grid& g, Grid_Block& b, Real* out);

// The state's copy of a line's factors over the whole range (see
// App_State::Gaussian_Cache), indexed by range point: Evaluate fills it for
// the curves whose lines it takes from Gauss_Fill at every block (the mixed
// L/G doublets and the pseudo-Voigt curves), and the least-squares step
// reads it when its line is the same line on the same range (the centre,
// W2 and form given), which makes every value the one Gauss_Fill would
// give. Null when the entry does not hold that line; otherwise `l` becomes
// that line as far as the values are concerned (centre, W2, form and its
// run first..last, which the entry keeps), with no search for the run's
// ends. Its recurrence constants are left unset: the values are all there.
const Real* Cached_Factors(const App_State::Gaussian_Factors& e, Real centre, Real w2, bool ln2_form, const Grid& g,
                           Gauss_Line& l);

// The step ratios exp(-(2 D + h) h f) of `steps` steps from the one given
// (its exponent) all lie within exp(+-1/2) of 1.
inline bool Near_One_Steps(const Gauss_Line& l, Real first_exponent, Int steps) {
  const Real last_exponent = first_exponent + static_cast<Real>(steps) * l.c_exponent;
  return std::fabs(first_exponent) <= 0.5L && std::fabs(last_exponent) <= 0.5L;
}

// The grid's rounding moves the line's values in this block by less than
// Negligible_Correction of themselves (wide lines), so it is left out.
inline bool Correction_Negligible(const Gauss_Line& l, const Grid_Block& b) {
  return l.correction_scale * b.eta_bound <= Negligible_Correction;
}

// Throws Float_Error (division by zero) when curve k has a Gaussian line
// (a pseudo-Voigt line has one) and a squared working width of 0: its
// exponent -d^2 / W2 divides by zero, as the Lorentzian forms do at their
// centre.
void Require_Gaussian_Width(Int code, Real w2, Int k);

// One curve ready to be evaluated point by point: everything that depends on
// the curve only is computed once, so the per-point work is a few products
// and no allocation.
struct Curve {
  Int code = 0;
  Real pos1 = 0;   // P, K-alpha1 position (degrees 2-theta)
  Real pos2 = 0;   // P2, K-alpha2 position by Bragg's law (codes 1..4)
  Real height = 0; // I
  Real w2 = 0;     // W2, square of the working width
  Real area = 0;   // A = I W2, numerator of the Lorentzian forms
  Real ln_2 = 0;
  Gauss_Line g1, g2;  // the Gaussian lines, when the code has them
  // Pseudo-Voigt curves (codes 7, 8): the Lorentzian fraction eta, and the
  // weights of the two parts of the K-alpha1 line, eta A for the
  // Lorentzian and (1 - eta) I for the Gaussian (the K-alpha2 line takes
  // half of each).
  Real eta = 0, lorentz_area = 0, gauss_height = 0;
};

// Throws Float_Error when the curve has a K-alpha2 line and that line would
// be diffracted beyond 180 degrees (arc sine above 1). `eta` is read for
// the pseudo-Voigt codes only.
//
// A pseudo-Voigt curve of FWHM F has the working width w = F / 2 of a
// Lorentzian line, W2 = w^2, and its lines are
//   eta A / (W2 + d^2) + (1 - eta) I exp(-(d^2 / W2) ln 2)
// (A = I W2; the K-alpha2 line with half of both weights): the two parts
// of a line both fall to half their height at |d| = F / 2.
Curve Prepare(Int code, Real pos_alpha1, Real int_alpha1, Real w2, Real eta, Real lambda_ratio, const Grid& g);

// 2-theta of range point j.
inline Real Range_X(const App_State& s, Int j) {
  return s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step;
}

// For every curve k with evaluate[k], writes its profile at range points
// 1..Nb_Points_Range into Curve_Profile[k] and the plain sum of its values
// into sums[k]; Calc_Range becomes the sum of these profiles (curve order).
// Rows of other curves are not touched.
using Curve_Set = std::array<Curve, Max_Curves + 1>;
using Curve_Flags = std::array<bool, Max_Curves + 1>;
using Curve_Sums = std::array<Real, Max_Curves + 1>;
// calc_sum is the plain sum of Calc_Range over the range, in point order.
void Evaluate(const Curve_Set& curves, const Curve_Flags& evaluate, App_State& s, Curve_Sums& sums,
              Real& calc_sum);

// The Lorentzian fraction the model takes for curve k: Eta[k] for a
// pseudo-Voigt curve, 0 for any other (not read).
inline Real Curve_Eta(const App_State& s, Int k) {
  const auto u = static_cast<std::size_t>(k);
  return Pseudo_Voigt(s.Shape_Code[u]) ? s.Eta[u] : Real(0);
}

// Throws Error when Obs_Range, Calc_Range, the rows of Curve_Profile or the
// per-curve arrays are too short for Nb_Points_Range and Nb_Curves (Eta
// only when a curve is pseudo-Voigt), and
// Float_Error when the range holds no point: a caller's mistake must not
// become a write outside an array.
void Require_Model_Arrays(const App_State& s);

// Fit-quality ratio Q = S_calc / (S_calc + S_res) of Calc_Range against
// Obs_Range, with S_calc the spread of the calculated pattern about its own
// mean and S_res the residual sum of squares. Throws Float_Error when the
// denominator is 0 (a constant calculated pattern matching the observed one),
// when a sum overflows (an infinite residual sum would read as a quality of
// 0) or when a value is not a number.
// calc_sum is the plain sum of Calc_Range in point order, as Evaluate
// gives it. The same pass also sums |Obs - Calc| in point order, the
// simplex's objective, into *abs_residual_sum when it is given.
Real Fit_Ratio(const App_State& s, Real calc_sum, Real* abs_residual_sum = nullptr);

}  // namespace tessaly::curve_lines
