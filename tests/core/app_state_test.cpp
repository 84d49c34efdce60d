/*
 * Checks with GoogleTest the values a fresh App_State starts with, the sizing of its curve arrays
 * for six curves, the extended-precision pi/360 constant, and the Bragg's-law K-alpha2 position
 * together with the point where it stops having one.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/number_text.h"

namespace tessaly {
namespace {

TEST(AppState, StartUpValues) {
  const App_State s;
  EXPECT_EQ(s.Nb_Curves, 3);
  EXPECT_EQ(s.Range_Start, 0);
  EXPECT_EQ(s.Range_End, 0);
  EXPECT_EQ(s.Output_Level, Output_None);
  EXPECT_EQ(s.Smoothing_Window, 4);
  EXPECT_EQ(s.Max_Iter_Lsq, 100);
  EXPECT_EQ(s.Max_Iter_Simplex, 10000);
  EXPECT_TRUE(s.Hide_Calculated);
  EXPECT_EQ(s.User_Answer, u'N');
  EXPECT_EQ(s.Plot_Left, 59);
  EXPECT_EQ(s.Plot_Bottom, 669);
  // The ratio is the extended-precision quotient, not a rounded double.
  EXPECT_EQ(s.Lambda_Ratio, 1.54439L / 1.540562L);
  EXPECT_EQ(Fixed_Text(s.Lambda_Ratio, 14, 13), "1.0024848074923");
  // The quotient computed in double precision and then widened differs from the long-double
  // quotient, so a ratio computed in double fails here.
  EXPECT_NE(s.Lambda_Ratio, static_cast<Real>(1.54439 / 1.540562));
}

TEST(AppState, HalfDegToRadIsExtendedPiOver360) {
  // pi/360 = 0.00872664625997164788461845...; the 64-bit mantissa carries
  // it to within one unit in the last place.
  const Real reference = 0.00872664625997164788461845384244306L;
  // The tolerance is one machine epsilon, taken relative to the reference value.
  EXPECT_LE(std::fabs(Half_Deg_To_Rad - reference), 1.0L * std::numeric_limits<Real>::epsilon() * reference);
}

TEST(AppState, FirstShowingGivesRoomForSixCurves) {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  EXPECT_EQ(s.Pos_Alpha1.size(), 7u);
  EXPECT_EQ(s.Curve_Status.size(), 7u);
  EXPECT_EQ(s.Curve_Profile.size(), 7u);
  for (Int k = 1; k <= 3; ++k) {
    EXPECT_EQ(s.Shape_Code[k], 4);
    EXPECT_EQ(s.Curve_Status[k], Status_Variable);
    EXPECT_EQ(s.Pos_Alpha1[k], 0);
  }
  // Slots 1..3 start as G/G and variable, while slot 4 stays 0 until set.
  EXPECT_EQ(s.Shape_Code[4], 0);
}

TEST(AppState, Alpha2PositionFollowsBraggsLaw) {
  const App_State s;
  EXPECT_EQ(Fixed_Text(Alpha2_Position(30, s.Lambda_Ratio), 8, 4), "30.0763");
  EXPECT_EQ(Fixed_Text(Alpha2_Position(100, s.Lambda_Ratio), 8, 4), "100.3399");
  EXPECT_NO_THROW(Alpha2_Position(171.9L, s.Lambda_Ratio));
  // At 171.95 degrees, ratio·sin(85.975°) ≈ 1.00001, which is past asin's domain. At 171.9 degrees
  // it is ≈ 0.99998.
  EXPECT_THROW(Alpha2_Position(171.95L, s.Lambda_Ratio), Float_Error);
}

}  // namespace
}  // namespace tessaly
