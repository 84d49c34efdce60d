#include "smoothing/data_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>

namespace tessaly {
namespace {

// Straightforward second implementation of the recursive filter: for each
// point, in increasing order and in place, the least-squares cubic of its
// window evaluated at the point. The cubic is written about the point
// itself, c0 + c1 d + c2 d^2 + c3 d^3 with d = k - i, so its value there is
// c0; the 4 x 4 normal equations are solved by Gauss-Jordan elimination.
void Reference_Smoothing(Real_Array& v, Int count, Int w) {
  for (Int i = 1; i <= count; ++i) {
    const Int first = std::max<Int>(1, i - w), last = std::min<Int>(count, i + w);
    if (last - first + 1 < 4) continue;
    std::array<std::array<Real, 5>, 4> a{};  // augmented normal matrix
    for (Int k = first; k <= last; ++k) {
      const Real d = k - i;
      const Real powers[4] = {1, d, d * d, d * d * d};
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) a[r][c] += powers[r] * powers[c];
        a[r][4] += powers[r] * v[static_cast<std::size_t>(k)];
      }
    }
    for (int col = 0; col < 4; ++col) {
      int pivot = col;
      for (int r = col + 1; r < 4; ++r)
        if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
      std::swap(a[col], a[pivot]);
      for (int r = 0; r < 4; ++r) {
        if (r == col) continue;
        const Real f = a[r][col] / a[col][col];
        for (int c = col; c < 5; ++c) a[r][c] -= f * a[col][c];
      }
    }
    v[static_cast<std::size_t>(i)] = a[0][4] / a[0][0];
  }
}

Real_Array Noisy_Pattern(Int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0, 30);
  Real_Array v(static_cast<std::size_t>(n) + 1, 0);
  for (Int i = 1; i <= n; ++i) {
    const Real x = i - n / 2.0L;
    v[static_cast<std::size_t>(i)] = 200 + 5000 * std::exp(-x * x / 18) + noise(gen);
  }
  return v;
}

Real Largest(const Real_Array& v) {
  Real m = 0;
  for (std::size_t i = 1; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// Windows of at most 25 points and values up to 10^5: the two solutions of
// the same 4 x 4 least-squares problem agree to far better than 1e-12 of the
// largest value (80-bit reals carry 19 digits; the windows' condition
// numbers stay below 10^6).
constexpr Real Agreement = 1e-12L;

TEST(DataSmoothing, PointsOnACubicStayPut) {
  for (const Int w : {2, 3, 4, 7, 12}) {
    for (const Int n : {4, 9, 30, 80}) {
      Real_Array v(static_cast<std::size_t>(n) + 1, 0);
      for (Int i = 1; i <= n; ++i) {
        const Real x = i;
        v[static_cast<std::size_t>(i)] = 0.25L * x * x * x - 3 * x * x + 2 * x + 100;
      }
      const Real_Array before = v;
      TForm6::Smooth_In_Place(v, n, w);
      for (Int i = 1; i <= n; ++i)
        EXPECT_NEAR(v[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)], Agreement * Largest(before))
            << "w " << w << " n " << n << " point " << i;
    }
  }
}

TEST(DataSmoothing, FourPointEndWindowsOfHalfWidthThreeInterpolate) {
  Real_Array v = Noisy_Pattern(40, 7);
  const Real_Array before = v;
  TForm6::Smooth_In_Place(v, 40, 3);
  EXPECT_NEAR(v[1], before[1], Agreement * Largest(before));
  EXPECT_NEAR(v[40], before[40], Agreement * Largest(before));
  EXPECT_GT(std::fabs(v[2] - before[2]), 1e-6L);  // a 5-point window smooths
}

TEST(DataSmoothing, WindowsTooShortForACubicLeaveTheirPointsAlone) {
  for (const Int w : {0, 1}) {
    Real_Array v = Noisy_Pattern(20, 3);
    const Real_Array before = v;
    TForm6::Smooth_In_Place(v, 20, w);
    EXPECT_EQ(v, before) << "w " << w;
  }
  Real_Array v = Noisy_Pattern(20, 3);
  const Real_Array before = v;
  TForm6::Smooth_In_Place(v, 20, 2);
  EXPECT_EQ(v[1], before[1]);
  EXPECT_EQ(v[20], before[20]);
  for (Int i = 2; i <= 19; ++i) EXPECT_NE(v[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
}

TEST(DataSmoothing, RecursiveFilterMatchesAStraightforwardImplementation) {
  for (const Int w : {2, 3, 4, 5, 8, 12}) {
    for (const Int n : {3, 5, 9, 2 * w + 1, 2 * w + 2, 60, 301}) {
      Real_Array v = Noisy_Pattern(n, static_cast<unsigned>(w * 1000 + n));
      Real_Array expected = v;
      Reference_Smoothing(expected, n, w);
      TForm6::Smooth_In_Place(v, n, w);
      for (Int i = 1; i <= n; ++i)
        ASSERT_NEAR(v[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)],
                    Agreement * Largest(expected))
            << "w " << w << " n " << n << " point " << i;
    }
  }
}

TEST(DataSmoothing, RepeatedRunsSmoothAgainAndStayInsideTheArray) {
  Real_Array v = Noisy_Pattern(50, 11);
  Real_Array expected = v;
  Reference_Smoothing(expected, 50, 4);
  Reference_Smoothing(expected, 50, 4);
  // One element fewer than the count asks for: the smoothing stops at the end.
  Real_Array short_copy(v.begin(), v.end() - 1);
  TForm6::Smooth_In_Place(short_copy, 50, 4);
  EXPECT_EQ(short_copy.size(), v.size() - 1);

  App_State s;
  s.Nb_Points_Pattern = s.Nb_Points_Range = 50;
  s.Smoothing_Window = 4;
  s.Pattern_Intensity = v;
  TForm6::Data_Smoothing(s);
  TForm6::Data_Smoothing(s);
  for (Int i = 1; i <= 50; ++i)
    EXPECT_NEAR(s.Pattern_Intensity[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)],
                Agreement * Largest(expected));
}

}  // namespace
}  // namespace tessaly
