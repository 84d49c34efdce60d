#pragma once
// A state with a fitted range and curve arrays, as the range extraction and
// the first showing of the main window leave them, for the model tests.
#include <cstddef>

#include "core/app_state.h"

namespace tessaly::testing {

inline App_State Model_State(Real range_start, Real step, Int points, Int curves) {
  App_State s;
  s.Nb_Curves = curves;
  s.Size_Curve_Arrays_For_Six();
  s.Pattern_Start = s.Range_Start = range_start;
  s.Pattern_Step = step;
  s.Nb_Points_Range = points;
  s.Range_End = range_start + static_cast<Real>(points - 1) * step;
  const auto length = static_cast<std::size_t>(points) + 1;
  s.Obs_Range.assign(length, 0);
  s.Calc_Range.assign(length, 0);
  for (auto& row : s.Curve_Profile) row.assign(length, 0);
  return s;
}

// width is whatever Fwhm_Alpha1 must hold for the routine under test: the
// working width for the model, the FWHM for the display evaluation.
inline void Set_Curve(App_State& s, Int k, Int code, Real pos, Real height, Real width,
                      Int status = Status_Variable) {
  const auto u = static_cast<std::size_t>(k);
  s.Shape_Code[u] = code;
  s.Pos_Alpha1[u] = pos;
  s.Int_Alpha1[u] = height;
  s.Fwhm_Alpha1[u] = width;
  s.Curve_Status[u] = status;
}

inline Real Range_X(const App_State& s, Int j) {
  return s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step;
}

// Observed pattern O = C + k (C - m) around the calculated pattern C and
// its mean m: the residual sum is then k^2 times the spread of C, so the
// fit-quality ratio is 1 / (1 + k^2) whatever the curves.
inline void Observe_Off_The_Mean(App_State& s, Real k) {
  Real mean = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) mean += s.Calc_Range[static_cast<std::size_t>(j)];
  mean /= s.Nb_Points_Range;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    s.Obs_Range[u] = s.Calc_Range[u] + k * (s.Calc_Range[u] - mean);
  }
}

}  // namespace tessaly::testing
