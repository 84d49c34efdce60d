#pragma once
// The background series refined with the curves: a sum of Chebyshev
// polynomials over the fitted range,
//   B(2theta) = sum of c_k T_k(u), k = 0 .. n - 1,
//   u = 2 (2theta - start) / (end - start) - 1,
// u running from -1 at the range's start to 1 at its end. On that interval
// T_k(u) = cos(k arccos u) stays within -1..1, so each coefficient is in
// counts and tells how much of the background its term carries; the terms
// are nearly orthogonal over evenly spaced points, which keeps their
// least-squares fit well conditioned where powers of 2theta are not.
#include <span>
#include <vector>

#include "core/types.h"

namespace tessaly::background {

// u of a 2-theta over the range start..end; 0 for a range of one point
// (end == start), where every 2-theta is the range's middle.
inline Real Series_U(Real two_theta, Real start, Real end) {
  const Real width = end - start;
  if (width == 0) return 0;
  return 2 * (two_theta - start) / width - 1;
}

// T_0(u) .. T_(n-1)(u) into t[0 .. n-1]: T_0 = 1, T_1 = u,
// T_(k+1) = 2 u T_k - T_(k-1).
// Inline, as the two below: the model and the least-squares step take them
// at every point of the range.
inline void Chebyshev_Basis(Real u, Int n, Real* t) {
  if (n < 1) return;
  t[0] = 1;
  if (n < 2) return;
  t[1] = u;
  for (Int k = 2; k < n; ++k) t[k] = 2 * u * t[k - 1] - t[k - 2];
}

// sum of c[k] T_k(u) over the coefficients given, by Clenshaw's recurrence
// (b_k = c_k + 2 u b_(k+1) - b_(k+2), B = c_0 + u b_1 - b_2).
inline Real Chebyshev_Sum(std::span<const Real> c, Real u) {
  Real b1 = 0, b2 = 0;
  for (std::size_t k = c.size(); k-- > 1;) {
    const Real b = c[k] + 2 * u * b1 - b2;
    b2 = b1;
    b1 = b;
  }
  return c.empty() ? Real(0) : c[0] + u * b1 - b2;
}

// The least-squares series of n terms (0..6) through the points
// (start + (j - 1) step, y[j]), j = 1..points (y[0] unused), over the range
// start..end: the coefficients c_0 .. c_(n-1) that minimise
// sum (y_j - B_j)^2. The normal equations of n <= 6 nearly orthogonal
// terms are solved in extended precision; a term the points cannot tell
// from the lower ones (more terms than distinct points) gets 0. Throws
// Float_Error when a value is not finite.
std::vector<Real> Fit_Chebyshev(std::span<const Real> y, Int points, Real start, Real step, Real end, Int n);

}  // namespace tessaly::background
