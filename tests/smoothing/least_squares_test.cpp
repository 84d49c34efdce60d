#include "smoothing/least_squares.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fit/real_near.h"

namespace tessaly {
namespace {

using TForm7::LeastSquares;
using Points = std::array<Real, TForm7::Max_Fit_Points + 1>;
using Coefs = std::array<Real, TForm7::Max_Fit_Terms + 1>;

struct Fit {
  Coefs coef{};
  Points fitted{}, residual{};
  Real sigma = 0, sum_squares = 0;
  std::uint8_t error = 255;
};

Fit Fit_Points(const std::vector<Real>& xs, const std::vector<Real>& ys, Int m) {
  Points x{}, y{};
  for (std::size_t k = 0; k < xs.size(); ++k) {
    x[k + 1] = xs[k];
    y[k + 1] = ys[k];
  }
  Fit f;
  LeastSquares(static_cast<Int>(xs.size()), x, y, m, f.coef, f.fitted, f.residual, f.sigma, f.sum_squares, f.error);
  return f;
}

Real Power_Series(const Coefs& c, Real x) {
  Real v = 0;
  for (std::size_t r = 5; r >= 1; --r) v = v * x + c[r];
  return v;
}

// Points that lie on a polynomial give back its coefficients, whatever the
// order of the abscissae.
TEST(LeastSquares, ReproducesExactPolynomials) {
  struct Case {
    std::string name;
    std::vector<Real> x;
    std::vector<Real> poly;  // a0, a1, ...
  };
  const Case cases[] = {
      {"cubic on x = 1..9", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, -2, 0.5L, 0.25L}},
      {"constant", {1, 2, 3, 4, 5}, {7.5L}},
      {"straight line, reversed abscissae", {9, 8, 7, 6, 5, 4, 3, 2, 1}, {-4, 1.5L}},
      {"quadratic, unordered abscissae", {3, -1, 4, 1, 5, 9, 2, 6}, {1, -3, 2}},
      {"quartic on 25 points", {}, {10, -1, 0.1L, -0.01L, 0.001L}},
      {"cubic through exactly 4 points", {1, 2, 4, 7}, {-1, 2, -0.5L, 0.125L}},
  };
  for (const Case& c : cases) {
    std::vector<Real> x = c.x;
    if (x.empty())
      for (Int k = 1; k <= 25; ++k) x.push_back(k);
    std::vector<Real> y;
    Real scale = 0;
    for (const Real xi : x) {
      Real v = 0, p = 1;
      for (const Real a : c.poly) {
        v += a * p;
        p *= xi;
      }
      y.push_back(v);
      scale = std::max(scale, std::fabs(v));
    }
    const Int m = static_cast<Int>(c.poly.size());
    const Fit f = Fit_Points(x, y, m);
    ASSERT_EQ(f.error, TForm7::Fit_Ok) << c.name;
    // The change of basis back to powers of x loses a few digits for a
    // quartic on 1..25 (x^4 reaches 4e5); 1e-13 still catches any wrong
    // coefficient of the conversion recurrence.
    constexpr Real Conversion_Error = 1e-13L;
    for (Int r = 1; r <= 5; ++r) {
      const Real expected = r <= m ? c.poly[static_cast<std::size_t>(r - 1)] : 0;
      EXPECT_REAL_NEAR(f.coef[static_cast<std::size_t>(r)], expected, Conversion_Error * (std::fabs(expected) + 1))
          << c.name << " a" << r - 1;
    }
    for (std::size_t k = 1; k <= x.size(); ++k)
      EXPECT_REAL_NEAR(f.residual[k], 0, 1e-15L * scale) << c.name << " point " << k;
    EXPECT_LT(f.sum_squares, 1e-28L * scale * scale) << c.name;
    if (static_cast<Int>(x.size()) == m) {
      EXPECT_EQ(f.sigma, 0) << c.name;
    }
  }
}

// For data on no polynomial, the least-squares solution is the one whose
// residual is orthogonal to every power x^r, r < M; the statistics follow
// from the residuals.
TEST(LeastSquares, ResidualIsOrthogonalToTheFittedPowers) {
  std::vector<Real> x, y;
  for (Int k = 1; k <= 25; ++k) {
    x.push_back(k);
    y.push_back(100 * std::exp(-static_cast<Real>(k) / 7) + 3 * std::sin(static_cast<Real>(k)));
  }
  for (Int m = 1; m <= 5; ++m) {
    const Fit f = Fit_Points(x, y, m);
    ASSERT_EQ(f.error, TForm7::Fit_Ok) << m;
    Real ss = 0;
    for (Int r = 0; r < m; ++r) {
      Real dot = 0, norm = 0;
      for (std::size_t k = 1; k <= 25; ++k) {
        const Real p = std::pow(x[k - 1], static_cast<Real>(r));
        dot += f.residual[k] * p;
        norm += p * p;
      }
      // Relative to |residual| |x^r|: rounding of sums of 25 terms.
      EXPECT_REAL_NEAR(dot / std::sqrt(norm * f.sum_squares), 0, 1e-14L) << m << " x^" << r;
    }
    for (std::size_t k = 1; k <= 25; ++k) {
      EXPECT_REAL_NEAR(f.fitted[k], Power_Series(f.coef, x[k - 1]), 1e-14L * 100) << m;
      EXPECT_EQ(f.residual[k], f.fitted[k] - y[k - 1]);
      ss += f.residual[k] * f.residual[k];
    }
    EXPECT_EQ(f.sum_squares, ss);
    EXPECT_EQ(f.sigma, std::sqrt(ss / (25 - m)));
  }
}

TEST(LeastSquares, OneTermIsTheMean) {
  const Fit f = Fit_Points({2, 4, 7, 1}, {3, 5, 10, 6}, 1);
  ASSERT_EQ(f.error, TForm7::Fit_Ok);
  EXPECT_REAL_NEAR(f.coef[1], 6, 1e-18L);
  for (std::size_t r = 2; r <= 5; ++r) EXPECT_EQ(f.coef[r], 0);
  // Residuals -3, -1, 4, 0: sum of squares 26 over 3 degrees of freedom.
  EXPECT_REAL_NEAR(f.sum_squares, 26, 1e-17L);
  EXPECT_REAL_NEAR(f.sigma, std::sqrt(26.0L / 3), 1e-18L);
}

// Refused fits: coefficients zero, everything else as it was.
TEST(LeastSquares, ErrorCodesLeaveTheOutputsAlone) {
  struct Case {
    std::vector<Real> x;
    Int m;
    std::uint8_t code;
  };
  const Case cases[] = {
      {{1, 2, 3}, 4, TForm7::Fit_Too_Many_Terms},
      {{1}, 4, TForm7::Fit_Too_Many_Terms},  // overrides "fewer than 2 points"
      {{1}, 1, TForm7::Fit_Too_Few_Points},
      {{1, 2, 3, 4, 5}, 0, TForm7::Fit_No_Terms},
      {{1}, 0, TForm7::Fit_No_Terms},
      {{}, 0, TForm7::Fit_No_Terms},
      {{1, 1, 2}, 3, TForm7::Fit_Singular},  // two distinct abscissae cannot carry a parabola
      {{5, 5, 5, 5, 6}, 3, TForm7::Fit_Singular},
  };
  for (const Case& c : cases) {
    Points x{}, y{};
    for (std::size_t k = 0; k < c.x.size(); ++k) {
      x[k + 1] = c.x[k];
      y[k + 1] = static_cast<Real>(k * k);
    }
    Fit f;
    f.coef.fill(9);
    f.fitted.fill(8);
    f.residual.fill(7);
    f.sigma = 6;
    f.sum_squares = 5;
    LeastSquares(static_cast<Int>(c.x.size()), x, y, c.m, f.coef, f.fitted, f.residual, f.sigma, f.sum_squares,
                 f.error);
    EXPECT_EQ(f.error, c.code) << c.x.size() << " points, " << c.m << " terms";
    for (std::size_t r = 1; r <= 5; ++r) EXPECT_EQ(f.coef[r], 0);
    EXPECT_EQ(f.coef[0], 9);  // element 0 is not used
    for (std::size_t k = 0; k <= 25; ++k) {
      EXPECT_EQ(f.fitted[k], 8);
      EXPECT_EQ(f.residual[k], 7);
    }
    EXPECT_EQ(f.sigma, 6);
    EXPECT_EQ(f.sum_squares, 5);
  }
}

TEST(LeastSquares, EqualAbscissaeRaiseFloatError) {
  Points x{}, y{};
  x.fill(3);
  Coefs coef{};
  Points fitted{}, residual{};
  Real sigma = 0, ss = 0;
  std::uint8_t error = 0;
  EXPECT_THROW(LeastSquares(4, x, y, 2, coef, fitted, residual, sigma, ss, error), Float_Error);
}

}  // namespace
}  // namespace tessaly
