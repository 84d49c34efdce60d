// The curves a refinement names at its end, and the panel's line for them.
#include "fit/curve_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fit/model_state.h"

namespace tessaly {
namespace {

using Cause = Curve_Warning::Cause;

// A range 28..34 by 0.02 and one curve as given (FWHM in Fwhm_Alpha1).
App_State With_Curve(Int status, Real pos, Real intensity, Real fwhm) {
  // 301 points from 28 by 0.02 end at 28 + 300 × 0.02 = 34, the limits the expected texts print as
  // 28.000 - 34.000.
  App_State s = testing::Model_State(28, 0.02L, 301, 1);
  testing::Set_Curve(s, 1, 4, pos, intensity, fwhm, status);
  return s;
}

TEST(Curve_Warnings, Name_Each_Cause_Of_Each_Refined_Curve) {
  struct Case {
    const char* what;
    Int status;
    Real pos, intensity, fwhm;
    std::vector<Cause> causes;
    std::vector<std::string> texts;
  };
  // The limits are inclusive: a position of 28 and an FWHM equal to the step raise nothing, while
  // 0.019 does. A Fixed curve raises nothing even with all three faults; a Fixed Pos. curve is
  // still checked on intensity but not on position.
  const Case cases[] = {
      {"a sound line", Status_Variable, 30, 1000, 0.3L, {}, {}},
      {"on the range limits", Status_Variable, 28, 1000, 0.02L, {}, {}},
      {"narrower than the step", Status_Variable, 30, 1000, 0.019L, {Cause::Width_Below_Step},
       {"Curve 1: FWHM 0.019 is narrower than the step 0.020"}},
      {"a negative width counts by its magnitude", Status_Variable, 30, 1000, -0.3L, {}, {}},
      {"intensity 0", Status_Fixed_Pos, 30, 0, 0.3L, {Cause::Intensity_Not_Positive},
       {"Curve 1: intensity 0.0 is not positive"}},
      {"beyond the range", Status_Variable, 34.5L, -5, 0.001L,
       {Cause::Position_Outside_Range, Cause::Intensity_Not_Positive, Cause::Width_Below_Step},
       {"Curve 1: position 34.500 lies outside the fitted range 28.000 - 34.000",
        "Curve 1: intensity -5.0 is not positive", "Curve 1: FWHM 0.001 is narrower than the step 0.020"}},
      {"a Fixed Pos. curve keeps the position it was given", Status_Fixed_Pos, 35, 1000, 0.3L, {}, {}},
      {"a Fixed curve is the user's", Status_Fixed, 35, -5, 0.001L, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Curve_Warning> w = Curve_Warnings(With_Curve(c.status, c.pos, c.intensity, c.fwhm));
    // The sizes must match before the loop indexes causes and texts by i. The order compared is
    // position, then intensity, then width, as the "beyond the range" case shows.
    ASSERT_EQ(w.size(), c.causes.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_EQ(w[i].curve, 1);
      EXPECT_EQ(w[i].cause, c.causes[i]);
      EXPECT_EQ(w[i].text, c.texts[i]);
    }
  }
}

TEST(Curve_Warnings, The_Panel_Line_Lists_The_Curves_And_The_Causes_Once) {
  // Only the curve number and cause reach the panel line, so the "x" texts never appear. One curve
  // takes "curve" and several take "curves"; each number and each cause appears once, in order of
  // first appearance.
  EXPECT_EQ(Warnings_Panel_Text({}), "");
  EXPECT_EQ(Warnings_Panel_Text({{2, Cause::Width_Below_Step, "x"}}), "Check curve 2: FWHM below the step");
  EXPECT_EQ(Warnings_Panel_Text({{1, Cause::Position_Outside_Range, "x"},
                                 {1, Cause::Intensity_Not_Positive, "x"},
                                 {3, Cause::Intensity_Not_Positive, "x"}}),
            "Check curves 1, 3: position outside the range, intensity not positive");
}

}  // namespace
}  // namespace tessaly
