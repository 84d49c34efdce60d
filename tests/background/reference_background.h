#pragma once
// What the background tests share: a pattern from its values, a loaded state,
// and the cubics of one stretch (designed and monotone) solved independently
// of the program.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/app_state.h"

namespace tessaly::testing {

// p[1..n] from the values (p[0] unused).
inline Real_Array From(const std::vector<Real>& values) {
  Real_Array p{0};
  p.insert(p.end(), values.begin(), values.end());
  return p;
}

// A pattern of the values from `start` every `step` degrees, loaded: the
// fitted range is the whole pattern.
inline App_State Loaded(const std::vector<Real>& values, Real start = 10, Real step = 0.1L) {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.Nb_Points_Pattern = static_cast<Int>(values.size());
  s.Pattern_Start = start;
  s.Pattern_Step = step;
  s.Pattern_End = start + (s.Nb_Points_Pattern - 1) * step;
  s.Pattern_Intensity = From(values);
  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  return s;
}

// The background cubic of one stretch, solved independently: with d = i - xk
// it is yk + m0 d + c d^2 + e d^3, c and e from the value and the slope at
// d = h.
inline Real Stretch_Cubic(Real xk, Real yk, Real xk1, Real yk1, Real m0, Real m1, Real i) {
  const Real h = xk1 - xk;
  const Real r1 = yk1 - yk - m0 * h;  // c h^2 + e h^3
  const Real r2 = m1 - m0;            // 2 c h + 3 e h^2
  const Real e = (r2 * h - 2 * r1) / (h * h * h);
  const Real c = (r1 - e * h * h * h) / (h * h);
  const Real d = i - xk;
  return yk + m0 * d + c * d * d + e * d * d * d;
}

// Values of order 10^3 through a handful of operations: 1e-15 relative.
constexpr Real Interpolation_Tolerance = 1e-12L;

// The end slopes of a stretch of chord slope `delta` as Fritsch and Carlson
// limit them for a monotone cubic: 0 on a flat chord or against the chord's
// sign, and (m0, m1) / delta brought back onto the circle of radius 3 when
// it lies outside.
inline void Monotone_Slopes(Real delta, Real& m0, Real& m1) {
  if (delta == 0) {
    m0 = m1 = 0;
    return;
  }
  if (m0 / delta < 0) m0 = 0;
  if (m1 / delta < 0) m1 = 0;
  const Real r = std::sqrt((m0 / delta) * (m0 / delta) + (m1 / delta) * (m1 / delta));
  if (r > 3) m0 *= 3 / r, m1 *= 3 / r;
}

// The background over the stretch from anchor (xk, yk) to (xk1, yk1), whose
// anchor before stands at (xb, yb), at the points i = xk + 1 .. xk1: the
// designed cubic (chord slopes of the stretch before and of its own) when all
// those values lie between yk and yk1 (give or take `slack`), else the cubic
// of the slopes limited for monotony; not cut at 0.
inline std::vector<Real> Stretch_Values(Real xb, Real yb, Real xk, Real yk, Real xk1, Real yk1,
                                        Real slack = Interpolation_Tolerance) {
  Real m0 = (yk - yb) / (xk - xb), m1 = (yk1 - yk) / (xk1 - xk);
  std::vector<Real> v;
  bool within = true;
  for (Real i = xk + 1; i <= xk1; ++i) {
    v.push_back(Stretch_Cubic(xk, yk, xk1, yk1, m0, m1, i));
    within = within && v.back() >= std::min(yk, yk1) - slack && v.back() <= std::max(yk, yk1) + slack;
  }
  if (within) return v;
  Monotone_Slopes(m1, m0, m1);
  v.clear();
  for (Real i = xk + 1; i <= xk1; ++i) v.push_back(Stretch_Cubic(xk, yk, xk1, yk1, m0, m1, i));
  return v;
}

}  // namespace tessaly::testing
