/*
 * Checks that the initial background anchors skip the points of a peak on a flat base, and that
 * interpolating those anchors gives a flat background.
 */
#include "background/anchors.h"

#include <gtest/gtest.h>

#include <vector>

#include "background/interpolation.h"
#include "background/reference_background.h"

namespace tessaly {
namespace {

using background::Bkg_Anchor;
using testing::Loaded;

TEST(BackgroundAnchors, PeakOnAFlatBaseIsLiftedByHalfItsDeviation) {
  std::vector<Real> values(21, 100);
  // Counted from 1, points 10 to 12 hold the peak, and every other point stays at 100.
  values[9] = 600, values[10] = 1100, values[11] = 600;
  for (const bool simulated : {false, true}) {
    App_State s = Loaded(values);
    s.Simulated_Pattern = simulated;
    const std::vector<Bkg_Anchor> anchors = background::Initial_Anchors(s);
    // A measured pattern's anchors sit at 105, and a simulated one's stay at the flat 100.
    const Real level = simulated ? 100 : 105;
    std::vector<Bkg_Anchor> expected;
    for (Int i = 1; i <= 21; ++i)
      if (i < 10 || i > 12) expected.push_back({i, level});
    EXPECT_EQ(anchors, expected);
    Real_Array bkg;
    background::Interpolate_Background(anchors, 21, bkg);
    for (Int i = 1; i <= 21; ++i) EXPECT_EQ(bkg[i], level) << i;
  }
}

}  // namespace
}  // namespace tessaly
