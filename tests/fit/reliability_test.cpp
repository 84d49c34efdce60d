#include "fit/reliability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/command.h"
#include "core/errors.h"
#include "fit/model_state.h"
#include "fit/profile_model.h"
#include "support/fake_ui.h"
#include "fit/real_near.h"

namespace tessaly {
namespace {

using testing::Fake_Ui;
using testing::Model_State;
using testing::Set_Curve;

constexpr Real Eps = std::numeric_limits<Real>::epsilon();

// Three curves of mixed shapes over a small range, FWHMs as the user types them.
App_State Three_Curves() {
  App_State s = Model_State(30, 0.01L, 121, 3);
  Set_Curve(s, 1, 2, 30.3L, 100, 0.08L);
  Set_Curve(s, 2, 3, 30.6L, 70, 0.06L);
  Set_Curve(s, 3, 6, 30.9L, 40, 0.1L);
  return s;
}

TEST(ReliabFact, StartUpCurvesShowZeroPercent) {
  App_State s = Model_State(30, 0.01L, 21, 3);  // every curve parameter 0
  for (Int j = 1; j <= 21; ++j) s.Obs_Range[static_cast<std::size_t>(j)] = j;
  Fake_Ui ui;
  TForm5::Reliab_Fact(s, ui);
  ASSERT_EQ(ui.fit_quality_texts.size(), 1u);
  EXPECT_EQ(ui.fit_quality_texts[0], "0.000%");
  EXPECT_EQ(s.Fit_Quality, 0);
}

// With O = C + k (C - m) the fit quality is 100 / (1 + k^2) percent. The
// screen text is the fixed text 7/3 in the user's separator.
TEST(ReliabFact, ShowsTheFitQualityText) {
  struct Case {
    Real k;
    const char* separator;
    const char* text;
  };
  const Case cases[] = {{0, ".", "100.000%"}, {0, ",", "100,000%"}, {1, ".", "50.000%"},
                        {3, ",", "10,000%"},  {0.5L, ".", "80.000%"}};
  for (const Case& c : cases) {
    App_State s = Three_Curves();
    Fake_Ui ui;
    ui.separator = c.separator;
    TForm5::Reliab_Fact(s, ui);
    testing::Observe_Off_The_Mean(s, c.k);
    TForm5::Reliab_Fact(s, ui);
    ASSERT_EQ(ui.fit_quality_texts.size(), 2u);
    EXPECT_EQ(ui.fit_quality_texts[1], c.text) << static_cast<double>(c.k);
    EXPECT_REAL_NEAR(s.Fit_Quality, 100 / (1 + c.k * c.k), 1e-13L);  // one rounding per point in O - C
  }
}

// From the FWHM or from the working width, the same curves: the display
// and the refinement draw the same calculated pattern.
TEST(ReliabFact, AgreesWithTheModelEvaluation) {
  for (Int code = 1; code <= 6; ++code) {
    App_State display = Model_State(30, 0.005L, 241, 1);
    display.Obs_Range.assign(display.Obs_Range.size(), 2);
    Set_Curve(display, 1, code, 30.4L, 100, 0.07L);
    App_State model = display;
    model.Fwhm_Alpha1[1] = Working_Width(code, 0.07L);
    Fake_Ui ui;
    TForm5::Reliab_Fact(display, ui);
    TForm5::Calcul_Chi2(model);
    // W2 is F*F/c/c here and (F/c)^2 there: a few ulps of the height apart.
    for (Int j = 1; j <= display.Nb_Points_Range; ++j)
      ASSERT_REAL_NEAR(display.Calc_Range[static_cast<std::size_t>(j)], model.Calc_Range[static_cast<std::size_t>(j)],
                  8 * Eps * 100)
          << "code " << code << " point " << j;
  }
}

// Widths and intensities below 0.0001 (negative ones too) give a flat
// curve in the display, though the model would draw a peak; an unknown
// shape with a proper width keeps its previous row.
TEST(ReliabFact, SmallWidthOrIntensityGivesAnEmptyCurve) {
  struct Case {
    Int code;
    Real fwhm, intensity;
    bool emptied;
  };
  const Case cases[] = {{4, 0.00009L, 100, true}, {4, 0.2L, 0.00009L, true}, {1, -0.2L, 100, true},
                        {5, 0.2L, -100, true},    {0, 0.00009L, 100, true},  {0, 0.2L, 100, false},
                        {6, 0.0001L, 0.0001L, false}};
  for (const Case& c : cases) {
    App_State s = Model_State(30, 0.01L, 41, 2);
    s.Obs_Range.assign(s.Obs_Range.size(), 1);
    Set_Curve(s, 1, 5, 30.05L, 10, 0.1L);
    Set_Curve(s, 2, c.code, 30.2L, c.intensity, c.fwhm);
    s.Curve_Profile[2].assign(s.Curve_Profile[2].size(), 7.5L);
    Fake_Ui ui;
    TForm5::Reliab_Fact(s, ui);
    const Real kept = c.emptied ? 0 : 7.5L;
    if (c.emptied || c.code == 0) {
      for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
        const auto u = static_cast<std::size_t>(j);
        EXPECT_EQ(s.Curve_Profile[2][u], kept) << c.code << " " << static_cast<double>(c.fwhm);
        EXPECT_EQ(s.Calc_Range[u], s.Curve_Profile[1][u]);
      }
    } else {
      EXPECT_GT(s.Curve_Profile[2][21], 0);  // 0.0001 itself is not small
    }
    if (c.code >= 1 && c.fwhm > 0) {
      // The model has no such rule.
      App_State model = s;
      model.Fwhm_Alpha1[2] = Working_Width(c.code, c.fwhm);
      TForm5::Calcul_Chi2(model);
      EXPECT_NE(model.Curve_Profile[2][21], 0);
    }
  }
}

// An observed value whose square overflows: one overflow error box, the
// label keeps its text (never "0.000%").
TEST(ReliabFact, OverflowingResidualIsAnErrorNotZeroPercent) {
  App_State s = Three_Curves();
  s.Obs_Range[60] = 1e2500L;
  s.Fit_Quality = 42;
  Fake_Ui ui;
  EXPECT_FALSE(Run_Command(ui, [&] { TForm5::Reliab_Fact(s, ui); }));
  EXPECT_TRUE(ui.fit_quality_texts.empty());
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_NE(ui.errors[0].find("overflow"), std::string::npos) << ui.errors[0];
  EXPECT_EQ(s.Fit_Quality, 42);
}

TEST(ReliabFact, FailureLeavesTheTextAndIsShownOnce) {
  App_State s = Model_State(30, 0.01L, 21, 3);  // empty curves, observed all 0
  s.Fit_Quality = 42;
  Fake_Ui ui;
  EXPECT_FALSE(Run_Command(ui, [&] { TForm5::Reliab_Fact(s, ui); }));
  EXPECT_TRUE(ui.fit_quality_texts.empty());
  EXPECT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(s.Fit_Quality, 42);

  App_State beyond = Three_Curves();
  beyond.Pos_Alpha1[2] = 175;  // G/L: the K-alpha2 line would pass 180 degrees
  EXPECT_THROW(TForm5::Reliab_Fact(beyond, ui), Float_Error);
  EXPECT_TRUE(ui.fit_quality_texts.empty());
}

}  // namespace
}  // namespace tessaly
