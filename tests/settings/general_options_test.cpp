/*
 * Tests the general-options helpers on an App_State: each radiation index sets both wavelengths
 * and their ratio, typed limits are clamped inside the pattern and against the other limit, and
 * the smoothing window is held to 0..12.
 */
#include "settings/general_options.h"

#include <gtest/gtest.h>

#include "core/number_text.h"

namespace tessaly {
namespace {

using namespace General_Options;

TEST(GeneralOptions, RadiationSetsBothWavelengthsAndTheirExtendedRatio) {
  struct Case {
    Int index;
    Real lambda1, lambda2;
    const char* ratio;  // fixed text 8/7
  } cases[] = {
      {0, 1.540562L, 1.54439L, "1.0024848"},
      {1, 1.788965L, 1.79285L, "1.0021716"},
      {2, 1.936042L, 1.93998L, "1.0020340"},
      {3, 0.7093L, 0.71359L, "1.0060482"},
      {4, 2.2897L, 2.293606L, "1.0017059"},
  };
  // One state serves every case, so each Set_Radiation call must overwrite all three fields left
  // by the previous index.
  App_State s;
  for (const auto& c : cases) {
    Set_Radiation(s, c.index);
    EXPECT_EQ(s.Lambda_Alpha1, c.lambda1);
    EXPECT_EQ(s.Lambda_Alpha2, c.lambda2);
    // The quotient of the two extended values, not of rounded doubles.
    EXPECT_EQ(s.Lambda_Ratio, c.lambda2 / c.lambda1);
    EXPECT_EQ(Fixed_Text(s.Lambda_Ratio, 8, 7), c.ratio);
  }
  // Back to copper gives exactly the start-up ratio.
  Set_Radiation(s, 0);
  // A fresh default state is the reference, so the start-up ratio must equal index 0's quotient
  // bit for bit.
  EXPECT_EQ(s.Lambda_Ratio, App_State{}.Lambda_Ratio);
}

TEST(GeneralOptions, LimitsAreClampedInOrder) {
  App_State s;
  s.Pattern_Start = 10;
  s.Pattern_End = 80;
  s.Range_Start = 20;
  s.Range_End = 50;
  struct Case {
    bool lower;
    Real typed, stored;
  } cases[] = {
      {true, 5, 10},  {true, 60, 50},  {true, 30, 30}, {true, 50, 50},  // equal limits are accepted
      {false, 99, 80}, {false, 5, 20}, {false, 15, 20}, {false, 60, 60}, {false, 20, 20},
  };
  // For example, upper 5 is below Pattern_Start 10 and Range_Start 20, and the result is 20, so
  // the other limit takes precedence.
  for (const auto& c : cases)
    EXPECT_EQ(c.lower ? Clamp_Lower_Limit(s, c.typed) : Clamp_Upper_Limit(s, c.typed), c.stored)
        << (c.lower ? "lower " : "upper ") << static_cast<double>(c.typed);

  // Before any pattern the pattern is 0..0: every limit becomes 0.
  const App_State empty;
  EXPECT_EQ(Clamp_Lower_Limit(empty, 42), 0);
  EXPECT_EQ(Clamp_Upper_Limit(empty, -3), 0);
}

TEST(GeneralOptions, SmoothingWindowIsClampedToTwelve) {
  struct Case {
    long long typed;
    Int stored;
  } cases[] = {{-3, 0}, {0, 0}, {7, 7}, {12, 12}, {20, 12}, {1LL << 40, 12}};
  // The typed value is a long long, so an input beyond 32 bits still yields 12.
  for (const auto& c : cases) EXPECT_EQ(Clamp_Smoothing_Window(c.typed), c.stored) << c.typed;
}

}  // namespace
}  // namespace tessaly
