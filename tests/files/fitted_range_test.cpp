#include "files/fitted_range.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tessaly {
namespace {

// A 1001-point pattern from 10 degrees in steps of 0.02, intensity i at point i.
App_State Pattern() {
  App_State s;
  s.Nb_Points_Pattern = 1001;
  s.Pattern_Start = 10;
  s.Pattern_Step = 0.02L;
  s.Pattern_End = 1000 * 0.02L + 10;
  s.Pattern_Intensity.resize(1002);
  for (int i = 0; i <= 1001; ++i) s.Pattern_Intensity[i] = i;
  s.Size_Curve_Arrays_For_Six();
  return s;
}

TEST(FittedRange, SnapsLimitsToPatternPoints) {
  struct Case {
    Real start, end;
    Int count;
    Real first, last;  // intensities = pattern point numbers
  } cases[] = {
      {10, 30, 1001, 1, 1001},              // whole pattern, offset 0
      {20.013L, 29.995L, 500, 502, 1001},   // 499.1 + 1 -> 500, offset 500.65 -> 501
      {15, 15, 1, 251, 251},                // one point
      {10.01L, 29.99L, 1000, 2, 1001},      // both halfway: count cut to stay inside
  };
  for (const auto& c : cases) {
    App_State s = Pattern();
    s.Range_Start = c.start;
    s.Range_End = c.end;
    TForm2::Stocke_Domaine(s);
    EXPECT_EQ(s.Nb_Points_Range, c.count) << static_cast<double>(c.start);
    ASSERT_EQ(s.Obs_Range.size(), static_cast<std::size_t>(c.count) + 1);
    EXPECT_EQ(s.Obs_Range[1], c.first);
    EXPECT_EQ(s.Obs_Range[c.count], c.last);
    EXPECT_EQ(s.Calc_Range.size(), s.Obs_Range.size());
    for (Int k = 0; k <= s.Nb_Curves; ++k) EXPECT_EQ(s.Curve_Profile[k].size(), s.Obs_Range.size()) << k;
  }
}

TEST(FittedRange, FloatingPointNoiseStillGivesTheCount) {
  App_State s = Pattern();
  s.Range_Start = 10;
  // The span divides to 499.9999999 steps instead of 500: 500.9999999 + 0
  // still rounds to 501 points.
  s.Range_End = 10 + 499.9999999L * 0.02L;
  TForm2::Stocke_Domaine(s);
  EXPECT_EQ(s.Nb_Points_Range, 501);
}

TEST(FittedRange, FailuresLeaveTheRangeArraysAlone) {
  App_State s = Pattern();
  s.Range_Start = 12;
  s.Range_End = 14;
  TForm2::Stocke_Domaine(s);
  const Real_Array obs = s.Obs_Range;

  App_State no_step = s;
  no_step.Pattern_Step = 0;
  EXPECT_THROW(TForm2::Stocke_Domaine(no_step), Float_Error);
  EXPECT_EQ(no_step.Obs_Range, obs);
  EXPECT_EQ(no_step.Nb_Points_Range, 101);

  App_State huge = s;
  huge.Pattern_Step = 1e-9L;  // a count of two billion points cannot be converted
  EXPECT_THROW(TForm2::Stocke_Domaine(huge), Conversion_Error);
  EXPECT_EQ(huge.Obs_Range, obs);
  EXPECT_EQ(huge.Nb_Points_Range, 101);
}

}  // namespace
}  // namespace tessaly
