#include "smoothing/least_squares.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/errors.h"

namespace tessaly::TForm7 {

namespace {

// Pivots and eliminated entries below this magnitude count as zero.
constexpr Real Tiny = 1e-15L;

// The solver's own code for a singular system; Solve_Normal reports it as
// Fit_Singular.
constexpr std::uint8_t Solver_Singular = 2;

using Column = std::array<Real, Max_Fit_Terms + 1>;  // [1..M]
using Square = std::array<Column, Max_Fit_Terms + 1>;  // [1..M][1..M]

// Everything one fit works on, fixed size, on the stack.
struct Poly_Work {
  Int n = 0, m = 0;
  Real scale = 0, offset = 0;                          // u = scale x + offset
  std::array<Real, Max_Fit_Points + 1> u{}, y{};
  std::array<Column, Max_Fit_Points + 1> basis{};      // basis[k][j] = T(j-1)(u(k))
  Square normal{};                                     // A
  Column rhs{};                                        // b
  Column cheb{};                                       // Chebyshev coefficients c(1..M)
};

// The solver's copies of A and b.
struct Linear_System {
  Int m = 0;
  Square a{};
  Column b{};
};

void Scale_Abscissae(Poly_Work& w, std::span<const Real> x, std::span<const Real> y) {
  Real x_min = x[1], x_max = x[1];
  for (Int k = 2; k <= w.n; ++k) {
    x_min = std::min(x_min, x[static_cast<std::size_t>(k)]);
    x_max = std::max(x_max, x[static_cast<std::size_t>(k)]);
  }
  if (x_max == x_min)
    throw Float_Error(
        "Floating point division by zero: every abscissa of the polynomial fit is the same.");
  w.scale = 2 / (x_max - x_min);
  w.offset = -w.scale * (x_max + x_min) / 2;
  for (Int k = 1; k <= w.n; ++k) {
    const auto u = static_cast<std::size_t>(k);
    w.u[u] = w.scale * x[u] + w.offset;
    w.y[u] = y[u];
  }
}

// T0 = 1, T1 = u, T(j) = 2u T(j-1) - T(j-2).
void Chebyshev_Basis(Poly_Work& w) {
  for (Int k = 1; k <= w.n; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    Column& t = w.basis[uk];
    t[1] = 1;
    if (w.m >= 2) t[2] = w.u[uk];
    for (Int j = 3; j <= w.m; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      t[uj] = 2 * w.u[uk] * t[uj - 1] - t[uj - 2];
    }
  }
}

// Input checks, coefficients cleared, then the mapped abscissae and the basis.
// Returns false when the fit cannot be made (fit_error says why).
bool Poly_Prepare(Poly_Work& w, std::span<const Real> x, std::span<const Real> y, std::span<Real> coef,
                  std::span<Real> fitted, std::span<Real> residual, std::uint8_t& fit_error) {
  fit_error = Fit_Ok;
  if (w.n < 2) fit_error = Fit_Too_Few_Points;
  if (w.m < 1) fit_error = Fit_No_Terms;
  if (w.m > w.n) fit_error = Fit_Too_Many_Terms;

  const auto points = static_cast<std::size_t>(w.n) + 1;
  if (coef.size() < Max_Fit_Terms + 1 ||
      (fit_error == Fit_Ok && (w.n > Max_Fit_Points || w.m > Max_Fit_Terms || x.size() < points ||
                               y.size() < points || fitted.size() < points || residual.size() < points)))
    throw std::invalid_argument("LeastSquares: more points or terms than the arrays or the working storage hold");

  for (std::size_t r = 1; r <= Max_Fit_Terms; ++r) coef[r] = 0;
  if (fit_error != Fit_Ok) return false;
  Scale_Abscissae(w, x, y);
  Chebyshev_Basis(w);
  return true;
}

void Normal_Equations(Poly_Work& w) {
  for (Int c = 1; c <= w.m; ++c) {
    const auto uc = static_cast<std::size_t>(c);
    Real b = 0;
    for (Int k = 1; k <= w.n; ++k) b += w.y[static_cast<std::size_t>(k)] * w.basis[static_cast<std::size_t>(k)][uc];
    w.rhs[uc] = b;
    for (Int r = c; r <= w.m; ++r) {
      const auto ur = static_cast<std::size_t>(r);
      Real a = 0;
      for (Int k = 1; k <= w.n; ++k) {
        const Column& t = w.basis[static_cast<std::size_t>(k)];
        a += t[ur] * t[uc];
      }
      w.normal[uc][ur] = w.normal[ur][uc] = a;
    }
  }
}

// First row of largest |A(r, i)| among rows i..M.
Int Pivot_Row(const Linear_System& s, Int i) {
  Int best = i;
  for (Int r = i + 1; r <= s.m; ++r)
    if (std::fabs(s.a[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)]) >
        std::fabs(s.a[static_cast<std::size_t>(best)][static_cast<std::size_t>(i)]))
      best = r;
  return best;
}

void Swap_Rows(Linear_System& s, Int i, Int r) {
  std::swap(s.a[static_cast<std::size_t>(i)], s.a[static_cast<std::size_t>(r)]);
  std::swap(s.b[static_cast<std::size_t>(i)], s.b[static_cast<std::size_t>(r)]);
}

// Row r += l row i, over all M columns, and b(r) += l b(i).
void Add_Scaled_Row(Linear_System& s, Int r, Int i, Real l) {
  Column& target = s.a[static_cast<std::size_t>(r)];
  const Column& source = s.a[static_cast<std::size_t>(i)];
  for (Int c = 1; c <= s.m; ++c) target[static_cast<std::size_t>(c)] += l * source[static_cast<std::size_t>(c)];
  s.b[static_cast<std::size_t>(r)] += l * s.b[static_cast<std::size_t>(i)];
}

// Forward elimination; stops at the first pivot that is too small.
std::uint8_t Eliminate(Linear_System& s) {
  for (Int i = 1; i <= s.m - 1; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    const Int p = Pivot_Row(s, i);
    if (p != i)
      Swap_Rows(s, i, p);
    else if (std::fabs(s.a[ui][ui]) < Tiny)
      return Solver_Singular;
    for (Int r = i + 1; r <= s.m; ++r) {
      const Real below = s.a[static_cast<std::size_t>(r)][ui];
      if (std::fabs(below) > Tiny) Add_Scaled_Row(s, r, i, -below / s.a[ui][ui]);
    }
  }
  const auto um = static_cast<std::size_t>(s.m);
  return std::fabs(s.a[um][um]) < Tiny ? Solver_Singular : Fit_Ok;
}

void Back_Substitute(const Linear_System& s, Column& c) {
  for (Int i = s.m; i >= 1; --i) {
    const auto ui = static_cast<std::size_t>(i);
    Real sum = 0;
    for (Int j = i + 1; j <= s.m; ++j) sum += s.a[ui][static_cast<std::size_t>(j)] * c[static_cast<std::size_t>(j)];
    c[ui] = (s.b[ui] - sum) / s.a[ui][ui];
  }
}

std::uint8_t Solve_One(const Linear_System& s, Column& c) {
  if (std::fabs(s.a[1][1]) < Tiny) return Solver_Singular;
  c[1] = s.b[1] / s.a[1][1];
  return Fit_Ok;
}

// Works on copies of A and b: the normal equations stay as built.
std::uint8_t Solve_Linear(const Poly_Work& w, Column& c) {
  Linear_System s{w.m, w.normal, w.rhs};
  if (s.m == 1) return Solve_One(s, c);
  const std::uint8_t code = Eliminate(s);
  if (code == Fit_Ok) Back_Substitute(s, c);
  return code;
}

std::uint8_t Solve_Normal(Poly_Work& w) {
  Normal_Equations(w);
  return Solve_Linear(w, w.cheb) == Solver_Singular ? Fit_Singular : Fit_Ok;
}

void Fit_Residuals(const Poly_Work& w, std::span<Real> fitted, std::span<Real> residual, Real& sigma,
                   Real& sum_squares) {
  sum_squares = 0;
  for (Int k = 1; k <= w.n; ++k) {
    const auto uk = static_cast<std::size_t>(k);
    Real v = 0;
    for (Int j = 1; j <= w.m; ++j) v += w.cheb[static_cast<std::size_t>(j)] * w.basis[uk][static_cast<std::size_t>(j)];
    fitted[uk] = v;
    residual[uk] = v - w.y[uk];
    sum_squares += residual[uk] * residual[uk];
  }
  sigma = w.n == w.m ? 0 : std::sqrt(sum_squares / static_cast<Real>(w.n - w.m));
}

// Power-series coefficients of x: coef(r+1) = sum over j of c(j) [x^r] T(j-1)(s x + o),
// with the shifted polynomials expanded by the same recurrence:
// [x^r]T0 = (r == 0), T1 = o + s x, T(j) = 2 (s x + o) T(j-1) - T(j-2).
void Chebyshev_To_Power(const Poly_Work& w, std::span<Real> coef) {
  std::array<Column, Max_Fit_Terms + 1> power{};  // power[j][r + 1] = [x^r] T(j-1)
  const Int m = w.m;
  for (Int j = 1; j <= m; ++j) {
    Column& t = power[static_cast<std::size_t>(j)];
    if (j == 1) {
      t[1] = 1;
    } else if (j == 2) {
      t[1] = w.offset;
      t[2] = w.scale;
    } else {
      const Column& t1 = power[static_cast<std::size_t>(j - 1)];
      const Column& t2 = power[static_cast<std::size_t>(j - 2)];
      for (Int r = 1; r <= m; ++r) {
        const auto ur = static_cast<std::size_t>(r);
        const Real shifted = r >= 2 ? 2 * w.scale * t1[ur - 1] : Real(0);
        t[ur] = shifted + 2 * w.offset * t1[ur] - t2[ur];
      }
    }
  }
  for (Int r = 1; r <= m; ++r) {
    Real sum = 0;
    for (Int j = 1; j <= m; ++j)
      sum += w.cheb[static_cast<std::size_t>(j)] * power[static_cast<std::size_t>(j)][static_cast<std::size_t>(r)];
    coef[static_cast<std::size_t>(r)] = sum;
  }
}

void Poly_Finish(const Poly_Work& w, std::span<Real> coef, std::span<Real> fitted, std::span<Real> residual,
                 Real& sigma, Real& sum_squares) {
  Fit_Residuals(w, fitted, residual, sigma, sum_squares);
  Chebyshev_To_Power(w, coef);
}

}  // namespace

void LeastSquares(Int nb_fit_points, std::span<const Real> x, std::span<const Real> y, Int nb_terms,
                  std::span<Real> coef, std::span<Real> fitted, std::span<Real> residual, Real& sigma,
                  Real& sum_squares, std::uint8_t& fit_error) {
  Poly_Work w;
  w.n = nb_fit_points;
  w.m = nb_terms;
  if (!Poly_Prepare(w, x, y, coef, fitted, residual, fit_error)) return;
  fit_error = Solve_Normal(w);
  if (fit_error != Fit_Ok) return;
  Poly_Finish(w, coef, fitted, residual, sigma, sum_squares);
}

}  // namespace tessaly::TForm7
