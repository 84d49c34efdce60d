#pragma once
// Synthetic patterns for the refinement tests: curves given by position,
// height and FWHM, computed here from the textbook line shapes (not by the
// program's model), plus a small deterministic disturbance.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "fit/model_state.h"

namespace tessaly::testing {

struct True_Curve {
  Int code;  // 1 L/L, 2 L/G, 3 G/L, 4 G/G, 5 L, 6 G
  Real position, height, fwhm;
};

// One line of height h and FWHM F centred on c:
//   Gaussian    h exp(-4 ln2 (x - c)^2 / F^2)
//   Lorentzian  h / (1 + 4 (x - c)^2 / F^2)
inline Real Line(bool gaussian, Real x, Real c, Real h, Real f) {
  const Real u = 4 * (x - c) * (x - c) / (f * f);
  return gaussian ? h * std::exp(-std::log(2.0L) * u) : h / (1 + u);
}

// The doublet of a reflection: the K-alpha1 line, and the K-alpha2 line at
// the Bragg angle of the second wavelength with half the height and the
// same FWHM.
inline Real Doublet(const True_Curve& c, Real x, Real lambda_ratio) {
  const bool g1 = c.code == 3 || c.code == 4 || c.code == 6;
  Real y = Line(g1, x, c.position, c.height, c.fwhm);
  if (c.code <= 4) {
    const Real theta = c.position * Half_Deg_To_Rad;
    const Real p2 = std::asin(lambda_ratio * std::sin(theta)) / Half_Deg_To_Rad;
    const bool g2 = c.code == 2 || c.code == 4;
    y += Line(g2, x, p2, c.height / 2, c.fwhm);
  }
  return y;
}

// A deterministic disturbance of relative size `relative` about each value
// plus `offset` counts: the ripple sin(1.7 j) cos(0.31 j) stands for the
// counting noise, repeatable from run to run.
inline App_State Synthetic_Pattern(Real start, Real step, Int points, const std::vector<True_Curve>& curves,
                                   Real relative = 0.01L, Real offset = 0, bool alpha1_only = false) {
  App_State s = Model_State(start, step, points, static_cast<Int>(curves.size()));
  s.Alpha1_Only = alpha1_only;
  s.Pattern_End = s.Range_End;
  s.Nb_Points_Pattern = points;
  s.Pattern_Intensity.assign(static_cast<std::size_t>(points) + 1, 0);
  for (Int j = 1; j <= points; ++j) {
    const Real x = Range_X(s, j);
    Real y = offset;
    for (const auto& c : curves) y += Doublet(c, x, s.Lambda_Ratio);
    const Real ripple = std::sin(1.7L * j) * std::cos(0.31L * j);
    y += relative * ripple * (y + 1);
    s.Obs_Range[static_cast<std::size_t>(j)] = y;
    s.Pattern_Intensity[static_cast<std::size_t>(j)] = y;
  }
  return s;
}

// Curve k of the table as the user typed it: FWHM, shapes and status; the
// K-alpha2 values derived; the status counts set (the curves must be given
// in the order Variable, Fixed Pos., Fixed).
inline void Type_Curve(App_State& s, Int k, Int code, Real pos, Real height, Real fwhm, Int status = Status_Variable) {
  Set_Curve(s, k, code, pos, height, fwhm, status);
  const auto u = static_cast<std::size_t>(k);
  s.Pos_Alpha2[u] = Alpha2_Position(pos, s.Lambda_Ratio);
  s.Int_Alpha2[u] = height / 2;
  s.Fwhm_Alpha2[u] = fwhm;
  s.Nb_Fixed_Curves = s.Nb_Fixed_Pos_Curves = 0;
  for (Int i = 1; i <= s.Nb_Curves; ++i) {
    if (s.Curve_Status[static_cast<std::size_t>(i)] == Status_Fixed) ++s.Nb_Fixed_Curves;
    if (s.Curve_Status[static_cast<std::size_t>(i)] == Status_Fixed_Pos) ++s.Nb_Fixed_Pos_Curves;
  }
  s.Nb_Refined_Curves = s.Nb_Curves - s.Nb_Fixed_Curves;
  s.Nb_Variable_Curves = s.Nb_Refined_Curves - s.Nb_Fixed_Pos_Curves;
}

// Sum over the range of (Obs - model)^2 and of |Obs - model| for the
// curves as they stand (FWHMs), from the textbook line shapes.
struct Misfit {
  Real squares = 0, absolute = 0;
};
inline Misfit Misfit_Of(const App_State& s) {
  Misfit m;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const Real x = Range_X(s, j);
    Real y = 0;
    for (Int k = 1; k <= s.Nb_Curves; ++k) {
      const auto u = static_cast<std::size_t>(k);
      y += Doublet({s.Shape_Code[u], s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u]}, x, s.Lambda_Ratio);
    }
    const Real r = s.Obs_Range[static_cast<std::size_t>(j)] - y;
    m.squares += r * r;
    m.absolute += std::fabs(r);
  }
  return m;
}

// The fit-quality ratio S_calc / (S_calc + S_res) of the curves as they
// stand (FWHMs), from the textbook line shapes: S_calc the sum of squares of
// the calculated pattern about its own mean, S_res the residual sum of
// squares.
inline Real Fit_Ratio_Of(const App_State& s) {
  std::vector<Real> calc;
  Real mean = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const Real x = Range_X(s, j);
    Real y = 0;
    for (Int k = 1; k <= s.Nb_Curves; ++k) {
      const auto u = static_cast<std::size_t>(k);
      y += Doublet({s.Shape_Code[u], s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u]}, x, s.Lambda_Ratio);
    }
    calc.push_back(y);
    mean += y;
  }
  mean /= static_cast<Real>(calc.size());
  Real spread = 0;
  for (Real y : calc) spread += (y - mean) * (y - mean);
  const Real residual = Misfit_Of(s).squares;
  return spread / (spread + residual);
}

}  // namespace tessaly::testing
