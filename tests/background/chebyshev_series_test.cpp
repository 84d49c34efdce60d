// The Chebyshev series of the refined background: its basis and sum against
// the closed form cos(k arccos u), and its least-squares fit against data
// made from chosen coefficients and against the defining property of a
// least-squares fit (the residual is orthogonal to every term).
#include "background/chebyshev_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/errors.h"
#include "fit/real_near.h"

namespace tessaly::background {
namespace {

TEST(ChebyshevSeries, UMapsTheRangeOntoMinusOneToOne) {
  EXPECT_EQ(Series_U(20, 20, 30), -1);
  EXPECT_EQ(Series_U(30, 20, 30), 1);
  EXPECT_EQ(Series_U(25, 20, 30), 0);
  EXPECT_EQ(Series_U(25, 25, 25), 0);  // a range of one point: its middle
}

TEST(ChebyshevSeries, BasisAndSumAreTheClosedForm) {
  // cos(k arccos u) in double precision: 1e-14 of the terms' size 1.
  constexpr Real Closed_Form_Error = 1e-14L;
  const Real c[] = {3, -1.5L, 0.25L, 2, -0.75L, 0.5L};
  for (const Real u : {-1.0L, -0.73L, -0.2L, 0.0L, 0.41L, 0.999L, 1.0L}) {
    Real t[6];
    Chebyshev_Basis(u, 6, t);
    Real direct = 0;
    for (int k = 0; k < 6; ++k) {
      const Real expected = std::cos(k * std::acos(static_cast<double>(u)));
      EXPECT_REAL_NEAR(t[k], expected, Closed_Form_Error) << k << " " << static_cast<double>(u);
      direct += c[k] * expected;
    }
    EXPECT_REAL_NEAR(Chebyshev_Sum(c, u), direct, 10 * Closed_Form_Error);
  }
  EXPECT_EQ(Chebyshev_Sum(std::span<const Real>(), 0.3L), 0);
}

// Noise-free data of a chosen series are fitted back to its coefficients
// for every number of terms up to six, over a range with a step that binary
// fractions cannot hold.
TEST(ChebyshevSeries, FitRecoversChosenCoefficients) {
  const std::vector<Real> chosen = {120, -35.5L, 12.25L, -4, 2.5L, -1.125L};
  const Real start = 20.02L, step = 0.02L;
  const Int points = 501;
  const Real end = start + (points - 1) * step;
  for (Int n = 0; n <= 6; ++n) {
    std::vector<Real> y(points + 1, 0);
    for (Int j = 1; j <= points; ++j)
      y[static_cast<std::size_t>(j)] =
          Chebyshev_Sum(std::span<const Real>(chosen.data(), static_cast<std::size_t>(n)),
                        Series_U(start + (j - 1) * step, start, end));
    const std::vector<Real> c = Fit_Chebyshev(y, points, start, step, end, n);
    ASSERT_EQ(c.size(), static_cast<std::size_t>(n));
    // Normal equations of six nearly orthogonal terms in 80-bit reals: a
    // few hundred ulps of the largest value.
    for (Int k = 0; k < n; ++k) EXPECT_REAL_NEAR(c[static_cast<std::size_t>(k)], chosen[static_cast<std::size_t>(k)], 1e-14L) << n << " " << k;
  }
}

// Noisy data: the fit's residual is orthogonal to every term (the normal
// equations), and moving any coefficient raises the residual sum.
TEST(ChebyshevSeries, FitIsTheLeastSquaresSeries) {
  const Real start = 10, step = 0.05L;
  const Int points = 201;
  const Real end = start + (points - 1) * step;
  std::vector<Real> y(points + 1, 0);
  for (Int j = 1; j <= points; ++j) y[static_cast<std::size_t>(j)] = 50 + 10 * std::sin(0.37L * j) + (j % 5) * 1.5L;
  const std::vector<Real> c = Fit_Chebyshev(y, points, start, step, end, 4);
  auto residual_sum = [&](const std::vector<Real>& k) {
    Real sum = 0;
    for (Int j = 1; j <= points; ++j) {
      const Real r = y[static_cast<std::size_t>(j)] - Chebyshev_Sum(k, Series_U(start + (j - 1) * step, start, end));
      sum += r * r;
    }
    return sum;
  };
  Real t[4];
  for (Int a = 0; a < 4; ++a) {
    Real dot = 0, scale = 0;
    for (Int j = 1; j <= points; ++j) {
      const Real x = start + (j - 1) * step;
      Chebyshev_Basis(Series_U(x, start, end), 4, t);
      const Real r = y[static_cast<std::size_t>(j)] - Chebyshev_Sum(c, Series_U(x, start, end));
      dot += t[a] * r;
      scale += std::fabs(t[a] * y[static_cast<std::size_t>(j)]);
    }
    EXPECT_REAL_NEAR(dot, 0, 1e-15L * scale) << a;
  }
  const Real best = residual_sum(c);
  for (Int a = 0; a < 4; ++a)
    for (const Real d : {-0.01L, 0.01L}) {
      std::vector<Real> moved = c;
      moved[static_cast<std::size_t>(a)] += d;
      EXPECT_GT(residual_sum(moved), best);
    }
}

// Fewer distinct points than terms: the terms the points cannot tell apart
// get 0, and the series still passes through the points.
TEST(ChebyshevSeries, TermsThePointsCannotDetermineGetZero) {
  std::vector<Real> y = {0, 7};
  std::vector<Real> c = Fit_Chebyshev(y, 1, 30, 0.02L, 30, 4);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_REAL_NEAR(Chebyshev_Sum(c, 0), 7, 1e-15L);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[3], 0);

  y = {0, 3, 5};
  c = Fit_Chebyshev(y, 2, 30, 0.02L, 30.02L, 5);
  EXPECT_REAL_NEAR(Chebyshev_Sum(c, -1), 3, 1e-15L);
  EXPECT_REAL_NEAR(Chebyshev_Sum(c, 1), 5, 1e-15L);

  EXPECT_THROW(Fit_Chebyshev(y, 2, 30, 0.02L, 30.02L, 7), Error);
  y = {0, 3, std::nanl("")};
  EXPECT_THROW(Fit_Chebyshev(y, 2, 30, 0.02L, 30.02L, 2), Float_Error);
}

}  // namespace
}  // namespace tessaly::background
