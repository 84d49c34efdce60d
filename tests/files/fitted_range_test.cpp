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
  huge.Pattern_Step = 1e-10L;  // a count of twenty billion points cannot be converted
  EXPECT_THROW(TForm2::Stocke_Domaine(huge), Conversion_Error);
  EXPECT_EQ(huge.Obs_Range, obs);
  EXPECT_EQ(huge.Nb_Points_Range, 101);
}

// The 2-theta of pattern point i of Pattern(): its intensity is i.
Real Angle_Of_Point(Real i) { return 10 + (i - 1) * 0.02L; }

// Limits between pattern points end on the angles of the first and last
// points cut out, so that range point j, placed at Range_Start + (j - 1)
// step by every computation, is the angle its intensity was measured at.
TEST(FittedRange, LimitsEndOnTheAnglesOfThePointsCutOut) {
  struct Case {
    Real start, end;
    Real first, last;  // pattern points cut out
  } cases[] = {
      {20.013L, 29.995L, 502, 1001},  // offset 500.65 -> 501, count 500
      {20.019L, 20.061L, 502, 504},   // just short of points 502 and 504
      {10.01L, 29.99L, 2, 1001},      // both halfway: the count is cut at the pattern's end
      {15.004L, 15.004L, 251, 251},   // one point
      {10, 30, 1, 1001},              // the whole pattern
  };
  // 80-bit reals carry 19 digits: the angles agree to far below this.
  constexpr Real Same_Angle = 1e-15L;
  for (const auto& c : cases) {
    App_State s = Pattern();
    s.Range_Start = c.start;
    s.Range_End = c.end;
    TForm2::Stocke_Domaine(s);
    SCOPED_TRACE(static_cast<double>(c.start));
    ASSERT_EQ(s.Obs_Range[1], c.first);
    ASSERT_EQ(s.Obs_Range[static_cast<std::size_t>(s.Nb_Points_Range)], c.last);
    EXPECT_NEAR(static_cast<double>(s.Range_Start), static_cast<double>(Angle_Of_Point(c.first)), Same_Angle);
    EXPECT_NEAR(static_cast<double>(s.Range_End), static_cast<double>(Angle_Of_Point(c.last)), Same_Angle);
    for (Int j = 1; j <= s.Nb_Points_Range; j += 97) {
      const Real x = s.Range_Start + (j - 1) * s.Pattern_Step;
      EXPECT_NEAR(static_cast<double>(x), static_cast<double>(Angle_Of_Point(s.Obs_Range[static_cast<std::size_t>(j)])),
                  1e-12);  // a few hundred steps of rounding in the sum
    }
    // A second extraction changes nothing.
    const Real start = s.Range_Start, end = s.Range_End;
    TForm2::Stocke_Domaine(s);
    EXPECT_EQ(s.Range_Start, start);
    EXPECT_EQ(s.Range_End, end);
  }
}

// A limit that names its point already keeps its own value to the last bit,
// so that limits typed or saved on the pattern's angles give the results they
// always gave: 20.02 typed, 20.02 written with 15 digits and read back, and
// the end of a pattern computed from its start, step and count.
TEST(FittedRange, LimitsOnPatternPointsKeepTheirOwnValue) {
  const Real cases[][2] = {
      {20.02L, 29.98L},
      {20.02L + 3e-14L, 29.98L - 3e-14L},
      {10, 1000 * 0.02L + 10},
  };
  for (const auto& c : cases) {
    App_State s = Pattern();
    s.Range_Start = c[0];
    s.Range_End = c[1];
    TForm2::Stocke_Domaine(s);
    EXPECT_EQ(s.Range_Start, c[0]) << static_cast<double>(c[0]);
    EXPECT_EQ(s.Range_End, c[1]) << static_cast<double>(c[1]);
  }
  // A millionth of a step is the most a limit may be off and keep its value.
  App_State s = Pattern();
  s.Range_Start = Angle_Of_Point(502) + 0.02L * 2e-6L;
  s.Range_End = Angle_Of_Point(600) - 0.02L * 0.5e-6L;
  TForm2::Stocke_Domaine(s);
  EXPECT_EQ(s.Range_Start, Angle_Of_Point(502));
  EXPECT_EQ(s.Range_End, Angle_Of_Point(600) - 0.02L * 0.5e-6L);
}

// Counts and offsets beyond a million points: a pattern of 1,500,001 points
// (the documented limit is ten million), whose range starts past point one
// million. The integer rounding used to refuse them ("'1.2E6' is not a valid
// integer value").
TEST(FittedRange, PatternsOfMoreThanAMillionPoints) {
  App_State s;
  s.Nb_Points_Pattern = 1500001;
  s.Pattern_Start = 5;
  s.Pattern_Step = 0.0001L;
  s.Pattern_End = 5 + 1500000 * 0.0001L;
  s.Pattern_Intensity.resize(1500002);
  for (int i = 0; i <= 1500001; ++i) s.Pattern_Intensity[static_cast<std::size_t>(i)] = i;
  s.Nb_Curves = 1;
  s.Curve_Profile.resize(2);

  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  TForm2::Stocke_Domaine(s);
  EXPECT_EQ(s.Nb_Points_Range, 1500001);
  EXPECT_EQ(s.Obs_Range[1500001], 1500001);

  s.Range_Start = 125.00003L;  // point 1,200,001
  s.Range_End = 135.00004L;    // point 1,300,001
  TForm2::Stocke_Domaine(s);
  EXPECT_EQ(s.Nb_Points_Range, 100001);
  EXPECT_EQ(s.Obs_Range[1], 1200001);
  EXPECT_EQ(s.Obs_Range[100001], 1300001);
  EXPECT_EQ(s.Range_Start, 5 + 1200000 * 0.0001L);
}

}  // namespace
}  // namespace tessaly
