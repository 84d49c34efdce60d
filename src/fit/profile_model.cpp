/*
 * Converts a curve's FWHM to and from the working width that the model evaluates, and runs one
 * evaluation pass of the curve model over the fitted range. Evaluate_Model first prepares every
 * curve with a valid shape code, so a width check that throws leaves the earlier results
 * unchanged. It then evaluates the curves, adds the background, sums each curve's area, rates the
 * fit and sets the percent contributions. Both Calcul_Chi2 overloads share this pass.
 */
#include "fit/profile_model.h"

#include <array>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "fit/background_model.h"
#include "fit/curve_lines.h"

namespace tessaly {

using namespace curve_lines;

Real Working_Width(Int shape_code, Real fwhm) {
  if (!Valid_Shape(shape_code)) return fwhm;
  // For example, a Gaussian FWHM of 0.2 gives 0.2 / 1.6651 ≈ 0.120, and a Lorentzian FWHM of 0.2
  // gives 0.1.
  return Gaussian_Alpha1(shape_code) ? fwhm / Two_Sqrt_Ln_2() : fwhm / 2;
}

Real Fwhm_From_Working_Width(Int shape_code, Real working_width) {
  if (!Valid_Shape(shape_code)) return working_width;
  // This is the inverse of Working_Width, so a round trip returns the same FWHM for any valid
  // code.
  return Gaussian_Alpha1(shape_code) ? working_width * Two_Sqrt_Ln_2() : working_width * 2;
}

namespace TForm5 {

namespace {

Real Evaluate_Model(App_State& s, Real* abs_residual_sum) {
  Require_Model_Arrays(s);
  Require_Background(s);
  const Int nb_curves = s.Nb_Curves;

  // Every K-alpha2 position is derived and every width checked before
  // anything is written, so a failing curve leaves the previous results
  // intact.
  const Grid grid = Make_Grid(s);
  Curve_Set curves;
  Curve_Flags evaluate{};
  for (Int k = 1; k <= nb_curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    // A curve skipped here keeps evaluate[u] false, so it adds nothing and its area is 0.
    if (!Valid_Shape(s.Shape_Code[u])) continue;
    const Real w = s.Fwhm_Alpha1[u];
    // The width goes in squared, so a negative refined width fits exactly as its magnitude does.
    Require_Gaussian_Width(s.Shape_Code[u], w * w, k);
    curves[u] = Prepare(s.Shape_Code[u], s.Pos_Alpha1[u], s.Int_Alpha1[u], w * w, Curve_Eta(s, k), s.Lambda_Ratio,
                        grid);
    evaluate[u] = true;
  }

  // The arrays are indexed 1..Nb_Curves, and slot 0 is left unused.
  const auto length = static_cast<std::size_t>(nb_curves) + 1;
  s.Curve_Area.resize(length);
  s.Rel_Contribution.resize(length);
  s.Total_Area = 0;
  Curve_Sums sums;
  Real calc_sum = 0;
  Evaluate(curves, evaluate, s, sums, calc_sum);
  Add_Background(s, calc_sum);

  for (Int k = 1; k <= nb_curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    // The area is a plain rectangle sum over the fitted range only.
    s.Curve_Area[u] = evaluate[u] ? sums[u] * s.Pattern_Step : 0;
    s.Total_Area += s.Curve_Area[u];
  }

  const Real q = Fit_Ratio(s, calc_sum, abs_residual_sum);

  // By the time these checks can throw, Evaluate and Fit_Ratio have already run.
  if (!std::isfinite(s.Total_Area))
    throw Float_Error(
        "Floating point overflow: the total area of the calculated curves is out of range.");
  if (s.Total_Area == 0)
    throw Float_Error(
        "Floating point division by zero: the calculated curves have a total area of 0, so "
        "their relative contributions are undefined.");
  for (Int k = 1; k <= nb_curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    // For example, areas of 30 and 10 give a total of 40 and contributions of 75 and 25.
    s.Rel_Contribution[u] = s.Curve_Area[u] / s.Total_Area * 100;
    if (!std::isfinite(s.Rel_Contribution[u]))
      throw Float_Error("Floating point overflow: the relative contribution of curve " +
                        std::to_string(k) + " is out of range.");
  }
  return q;
}

}  // namespace

// No target is passed for the absolute residual sum.
Real Calcul_Chi2(App_State& s) { return Evaluate_Model(s, nullptr); }

Real Calcul_Chi2(App_State& s, Real& abs_residual_sum) { return Evaluate_Model(s, &abs_residual_sum); }

}  // namespace TForm5
}  // namespace tessaly
