#include "background/subtraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "background/anchors.h"
#include "background/reference_background.h"

namespace tessaly {
namespace {

using testing::Loaded;

// A measured pattern of the kind of fityk's sample nacl01.dat: 840 points of
// counts on a background that rises slowly from 20 to 86, five peaks, and
// a first few points that fall steeply into it (31, 25, 27, 32, 23, 20), so
// that the hull holds anchors a few points apart at the start and then one
// far away near the end. Counting noise of 2 to 8 counts everywhere but at
// points 6, 838 and 840, where the hull rests.
struct Nacl_Like {
  static constexpr Int n = 840;
  static constexpr Int peak_at[5] = {150, 300, 420, 560, 700};
  static constexpr Real peak_height[5] = {400, 900, 250, 600, 300};

  static Real Base(Int i) { return 20 + 0.08L * (i - 6); }

  static std::vector<Real> Counts() {
    std::vector<Real> v{31, 25, 27, 32, 23};
    std::uint32_t state = 12345;
    for (Int i = 6; i <= n; ++i) {
      state = state * 1664525u + 1013904223u;
      const Real noise = (i == 6 || i == 838 || i == 840) ? 0 : 2 + (state >> 16) % 7;
      Real y = Base(i) + noise;
      for (int k = 0; k < 5; ++k) y += peak_height[k] * std::exp(-std::pow((i - peak_at[k]) / 3.0L, 2) / 2);
      v.push_back(std::round(y));
    }
    return v;
  }
};

// The background the proposal carries over the long stretch from point 6 to
// the anchors at the end started with the slope of the stretch before, -1.25
// counts a point over 832 points: it fell to 0 over some 600 points, so
// "Subtract bkg" left the background in the pattern there.
TEST(BackgroundProposal, ASteepStartIsNotCarriedAcrossThePattern) {
  App_State s = Loaded(Nacl_Like::Counts());
  const Int n = Nacl_Like::n;
  const std::vector<background::Bkg_Anchor> anchors = background::Initial_Anchors(s);
  ASSERT_GE(anchors.size(), 4u);
  ASSERT_LE(anchors[2].index, 6) << "the fixture should give anchors a few points apart at the start";
  ASSERT_GE(anchors[3].index - anchors[2].index, 800) << "and then a long stretch";

  const Real_Array bkg = background::Proposed_Background(s.Pattern_Intensity, n, false);
  ASSERT_EQ(bkg.size(), static_cast<std::size_t>(n) + 1);
  int vanished = 0;
  for (Int i = 1; i <= n; ++i)
    if (!(bkg[i] > 0)) ++vanished;
  EXPECT_EQ(vanished, 0) << "points where the proposed background is 0";
  const Real low = anchors[2].intensity, high = anchors[3].intensity;
  for (Int i = anchors[2].index + 1; i <= anchors[3].index; ++i) {
    ASSERT_GE(bkg[i], low - 1e-12L) << i;
    ASSERT_LE(bkg[i], high + 1e-12L) << i;
  }

  // Subtracted: the base is gone to within its noise and the lift (a few
  // counts) plus the gap between the straight base and the cubic under it
  // (at most 2/27 of the base's rise of 66 counts, 5 counts); every peak
  // keeps its height within the same.
  constexpr Real Base_Left = 8 + 6 + 5;  // noise, lift, cubic below the straight base
  background::Subtract_Background(s, bkg);
  for (Int i = 7; i <= n; ++i) {
    bool near_peak = false;
    for (const Int c : Nacl_Like::peak_at) near_peak = near_peak || std::abs(i - c) <= 15;
    if (!near_peak) {
      EXPECT_LE(s.Pattern_Intensity[i], Base_Left) << "base point " << i;
    }
  }
  for (int k = 0; k < 5; ++k)
    EXPECT_NEAR(s.Pattern_Intensity[Nacl_Like::peak_at[k]], Nacl_Like::peak_height[k], Base_Left) << "peak " << k;
}

}  // namespace
}  // namespace tessaly
