#include "background/interpolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "background/reference_background.h"

namespace tessaly {
namespace {

using background::Bkg_Anchor;
using testing::Interpolation_Tolerance;
using testing::Stretch_Cubic;
using testing::Stretch_Values;

// The background the reference gives for the anchors: the straight first
// stretch, then every stretch as Stretch_Values has it, cut at 0.
Real_Array Reference_Background(const std::vector<Bkg_Anchor>& anchors, Int n) {
  Real_Array bkg(static_cast<std::size_t>(n) + 1, 0);
  const Bkg_Anchor &first = anchors[0], &second = anchors[1];
  for (Int i = first.index; i <= second.index; ++i)
    bkg[i] = first.intensity + (i - first.index) * (second.intensity - first.intensity) / (second.index - first.index);
  for (std::size_t k = 1; k + 1 < anchors.size(); ++k) {
    const Bkg_Anchor &b = anchors[k - 1], &a = anchors[k], &c = anchors[k + 1];
    const std::vector<Real> v = Stretch_Values(b.index, b.intensity, a.index, a.intensity, c.index, c.intensity);
    for (Int i = a.index + 1; i <= c.index; ++i) bkg[i] = std::max<Real>(v[static_cast<std::size_t>(i - a.index - 1)], 0);
  }
  return bkg;
}

TEST(BackgroundInterpolation, StraightFirstStretchThenCubicsCutAtZero) {
  const std::vector<Bkg_Anchor> anchors{{1, 50}, {4, -20}, {9, 30}, {12, 0}, {20, 400}};
  Real_Array bkg;
  background::Interpolate_Background(anchors, 20, bkg);
  ASSERT_EQ(bkg.size(), 21u);
  // First stretch: the straight line, below 0 as it stands.
  for (Int i = 1; i <= 4; ++i) EXPECT_NEAR(bkg[i], 50 - (i - 1) * 70.0L / 3, Interpolation_Tolerance * 100) << i;
  const Real_Array expected = Reference_Background(anchors, 20);
  bool cut = false;
  for (Int i = 5; i <= 20; ++i) {
    if (expected[i] == 0) cut = true;
    EXPECT_NEAR(bkg[i], expected[i], Interpolation_Tolerance * 1000) << i;
  }
  EXPECT_TRUE(cut) << "the case should reach below 0 somewhere";
}

TEST(BackgroundInterpolation, TwoAnchorsGiveTheStraightLine) {
  Real_Array bkg;
  background::Interpolate_Background({{1, 10}, {11, 30}}, 11, bkg);
  for (Int i = 1; i <= 11; ++i) EXPECT_NEAR(bkg[i], 10 + 2 * (i - 1), Interpolation_Tolerance * 30);
}

// Anchors one and two points apart give chords of noise size (-6 and +1 per
// point); the designed stretches after them carry those slopes over 298
// points: the first dives below 0 (it would reach about -220), the second
// climbs about 45 counts over its upper anchor. Each stretch now keeps to
// its anchors and is monotone; stretches whose designed cubic keeps to its
// anchors (the two-point one here) are left as designed.
TEST(BackgroundInterpolation, ANoiseSizedChordIsNotCarriedOverALongStretch) {
  const std::vector<Bkg_Anchor> anchors{{1, 50}, {2, 44}, {300, 60}, {302, 62}, {600, 70}};
  const Int n = 600;
  Real_Array bkg;
  background::Interpolate_Background(anchors, n, bkg);
  ASSERT_EQ(bkg.size(), static_cast<std::size_t>(n) + 1);
  const Real_Array expected = Reference_Background(anchors, n);
  for (Int i = 1; i <= n; ++i) EXPECT_NEAR(bkg[i], expected[i], Interpolation_Tolerance * 1000) << i;
  for (std::size_t k = 1; k + 1 < anchors.size(); ++k) {
    const Bkg_Anchor &a = anchors[k], &c = anchors[k + 1];
    const Real low = std::min(a.intensity, c.intensity), high = std::max(a.intensity, c.intensity);
    for (Int i = a.index + 1; i <= c.index; ++i) {
      EXPECT_GE(bkg[i], low - Interpolation_Tolerance * 100) << "point " << i << " below its anchors";
      EXPECT_LE(bkg[i], high + Interpolation_Tolerance * 100) << "point " << i << " above its anchors";
      // Rising anchors, rising curve.
      EXPECT_GE(bkg[i], bkg[i - 1] - Interpolation_Tolerance * 100) << "point " << i;
    }
  }
  // The short stretch 300..302 keeps its designed cubic.
  const Real m0 = (60 - 44) / 298.0L, m1 = 1;
  for (Int i = 301; i <= 302; ++i)
    EXPECT_NEAR(bkg[i], Stretch_Cubic(300, 60, 302, 62, m0, m1, i), Interpolation_Tolerance * 100) << i;
}

// The designed cubic of one stretch as the program has always evaluated it,
// operation for operation (Hermite basis on t = (i - xk) / h), so that a
// stretch left as designed can be compared bit for bit.
Real Designed_As_Evaluated(const Bkg_Anchor& before, const Bkg_Anchor& a, const Bkg_Anchor& b, Int i) {
  const Real h = static_cast<Real>(b.index - a.index);
  const Real m0 = (a.intensity - before.intensity) / static_cast<Real>(a.index - before.index);
  const Real m1 = (b.intensity - a.intensity) / h;
  const Real t = (i - a.index) / h;
  const Real t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * a.intensity + (t3 - 2 * t2 + t) * h * m0 + (-2 * t3 + 3 * t2) * b.intensity +
         (t3 - t2) * h * m1;
}

// Backgrounds whose designed cubics all keep to their anchors: every value
// is the designed one to the last bit.
TEST(BackgroundInterpolation, StretchesThatKeepToTheirAnchorsAreTheDesignedCubicsBitForBit) {
  struct Case {
    const char* name;
    std::vector<Bkg_Anchor> anchors;
  };
  const Case cases[] = {
      {"falling and flattening", {{1, 100}, {5, 90}, {20, 62}, {40, 47}, {60, 41}, {100, 36}}},
      {"rising and steepening", {{1, 10}, {3, 11}, {10, 14.5L}, {30, 40}, {31, 43}, {45, 90}}},
      {"flat base around a peak", {{1, 105}, {2, 105}, {3, 105}, {9, 105}, {10, 105}, {12, 105}}},
      {"lifted counts", {{1, 121.5L}, {7, 110.25L}, {19, 100.125L}, {52, 90.75L}, {130, 80.0625L}}},
      {"one point apart", {{1, 30}, {2, 29}, {3, 28.5L}, {4, 28.25L}, {5, 28.125L}}},
  };
  for (const Case& c : cases) {
    const Int n = c.anchors.back().index;
    Real_Array bkg;
    background::Interpolate_Background(c.anchors, n, bkg);
    for (std::size_t k = 1; k + 1 < c.anchors.size(); ++k) {
      const Bkg_Anchor &b = c.anchors[k - 1], &a = c.anchors[k], &d = c.anchors[k + 1];
      const Real m0 = (a.intensity - b.intensity) / (a.index - b.index);
      const Real m1 = (d.intensity - a.intensity) / (d.index - a.index);
      for (Int i = a.index + 1; i <= d.index; ++i) {
        // The case is what it says: the designed cubic, solved apart, keeps
        // to the anchors at every point.
        const Real designed = Stretch_Cubic(a.index, a.intensity, d.index, d.intensity, m0, m1, i);
        ASSERT_GE(designed, std::min(a.intensity, d.intensity) - Interpolation_Tolerance) << c.name << " " << i;
        ASSERT_LE(designed, std::max(a.intensity, d.intensity) + Interpolation_Tolerance) << c.name << " " << i;
        EXPECT_EQ(bkg[i], std::max<Real>(Designed_As_Evaluated(b, a, d, i), 0)) << c.name << " point " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tessaly
