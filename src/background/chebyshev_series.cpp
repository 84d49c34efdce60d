#include "background/chebyshev_series.h"

#include <array>
#include <cmath>
#include <string>

#include "core/errors.h"

namespace tessaly::background {

std::vector<Real> Fit_Chebyshev(std::span<const Real> y, Int points, Real start, Real step, Real end, Int n) {
  constexpr Int Most = 6;
  if (n < 0 || n > Most) throw Error("A background series has 0 to " + std::to_string(Most) + " terms, not " + std::to_string(n) + ".");
  std::vector<Real> c(static_cast<std::size_t>(n), 0);
  if (n == 0 || points < 1) return c;
  // Normal equations G c = r, G_ab = sum T_a T_b, r_a = sum T_a y.
  std::array<std::array<Real, Most>, Most> g{};
  std::array<Real, Most> r{}, t{};
  for (Int j = 1; j <= points; ++j) {
    const Real x = start + static_cast<Real>(j - 1) * step;
    const Real v = y[static_cast<std::size_t>(j)];
    Chebyshev_Basis(Series_U(x, start, end), n, t.data());
    for (Int a = 0; a < n; ++a) {
      r[a] += t[a] * v;
      for (Int b = 0; b <= a; ++b) g[a][b] += t[a] * t[b];
    }
  }
  for (Int a = 0; a < n; ++a)
    for (Int b = 0; b < a; ++b) g[b][a] = g[a][b];
  for (Int a = 0; a < n; ++a)
    if (!std::isfinite(r[a]) || !std::isfinite(g[a][a]))
      throw Float_Error("Invalid floating point operation: the background series cannot be fitted to values that are not finite.");

  // Cholesky factor G = L L^T in term order. A term whose remaining
  // diagonal falls to rounding level against its own sum of squares adds
  // nothing the lower terms do not already describe (too few distinct
  // points): it is left out with the coefficient 0.
  constexpr Real Dependent = 1e-12L;
  std::array<bool, Most> used{};
  for (Int a = 0; a < n; ++a) {
    Real d = g[a][a];
    for (Int k = 0; k < a; ++k)
      if (used[k]) d -= g[a][k] * g[a][k];
    if (!(d > Dependent * g[a][a])) continue;
    used[a] = true;
    g[a][a] = std::sqrt(d);
    for (Int b = a + 1; b < n; ++b) {
      Real v = g[b][a];
      for (Int k = 0; k < a; ++k)
        if (used[k]) v -= g[b][k] * g[a][k];
      g[b][a] = v / g[a][a];
    }
  }
  // L z = r, then L^T c = z, over the terms used.
  std::array<Real, Most> z{};
  for (Int a = 0; a < n; ++a) {
    if (!used[a]) continue;
    Real v = r[a];
    for (Int k = 0; k < a; ++k)
      if (used[k]) v -= g[a][k] * z[k];
    z[a] = v / g[a][a];
  }
  for (Int a = n; a-- > 0;) {
    if (!used[a]) continue;
    Real v = z[a];
    for (Int k = a + 1; k < n; ++k)
      if (used[k]) v -= g[k][a] * c[static_cast<std::size_t>(k)];
    c[static_cast<std::size_t>(a)] = v / g[a][a];
  }
  for (const Real v : c)
    if (!std::isfinite(v)) throw Float_Error("Floating point overflow: the background series is out of range.");
  return c;
}

}  // namespace tessaly::background
