#include "background/interpolation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "background/reference_background.h"

namespace tessaly {
namespace {

using background::Bkg_Anchor;
using testing::Interpolation_Tolerance;
using testing::Stretch_Cubic;

TEST(BackgroundInterpolation, StraightFirstStretchThenChordSlopeCubicsCutAtZero) {
  const std::vector<Bkg_Anchor> anchors{{1, 50}, {4, -20}, {9, 30}, {12, 0}, {20, 400}};
  Real_Array bkg;
  background::Interpolate_Background(anchors, 20, bkg);
  ASSERT_EQ(bkg.size(), 21u);
  // First stretch: the straight line, below 0 as it stands.
  for (Int i = 1; i <= 4; ++i) EXPECT_NEAR(bkg[i], 50 - (i - 1) * 70.0L / 3, Interpolation_Tolerance * 100) << i;
  bool cut = false;
  for (std::size_t k = 1; k + 1 < anchors.size(); ++k) {
    const Bkg_Anchor &b = anchors[k - 1], &a = anchors[k], &c = anchors[k + 1];
    const Real m0 = (a.intensity - b.intensity) / (a.index - b.index);
    const Real m1 = (c.intensity - a.intensity) / (c.index - a.index);
    for (Int i = a.index + 1; i <= c.index; ++i) {
      const Real v = Stretch_Cubic(a.index, a.intensity, c.index, c.intensity, m0, m1, i);
      if (v < 0) cut = true;
      EXPECT_NEAR(bkg[i], std::max<Real>(v, 0), Interpolation_Tolerance * 1000) << i;
    }
  }
  EXPECT_TRUE(cut) << "the case should reach below 0 somewhere";
}

TEST(BackgroundInterpolation, TwoAnchorsGiveTheStraightLine) {
  Real_Array bkg;
  background::Interpolate_Background({{1, 10}, {11, 30}}, 11, bkg);
  for (Int i = 1; i <= 11; ++i) EXPECT_NEAR(bkg[i], 10 + 2 * (i - 1), Interpolation_Tolerance * 30);
}

}  // namespace
}  // namespace tessaly
