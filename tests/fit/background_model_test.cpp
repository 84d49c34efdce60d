// The background series in the model: the calculated pattern stands on it,
// the display evaluation fits it again when the range moves, and its start
// values come from the anchors or the lower hull. Its coefficients are the
// last slots of the normal equations.
#include "fit/background_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "background/chebyshev_series.h"
#include "core/errors.h"
#include "core/shapes.h"
#include "fit/lsq_step.h"
#include "fit/model_state.h"
#include "fit/profile_model.h"
#include "fit/real_near.h"
#include "fit/reliability.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Model_State;
using testing::Range_X;
using testing::Set_Curve;

constexpr Real Eps = std::numeric_limits<Real>::epsilon();

// A quadratic background written as powers of 2-theta: any range holds it
// exactly as a series of three terms.
Real Quadratic(Real x) { return 200 - 3 * (x - 40) + 0.8L * (x - 40) * (x - 40); }

void Set_Background(App_State& s, std::vector<Real> c) {
  s.Bkg_Terms = static_cast<Int>(c.size());
  s.Bkg_Coefficient = std::move(c);
  s.Bkg_Range_Start = s.Range_Start;
  s.Bkg_Range_End = s.Range_End;
}

TEST(BackgroundModel, CalculatedPatternStandsOnTheSeries) {
  App_State s = Model_State(38, 0.01L, 401, 1);
  Set_Curve(s, 1, Shapes::Pseudo_Voigt_Doublet, 40, 500, Working_Width(Shapes::Pseudo_Voigt_Doublet, 0.2L));
  s.Eta[1] = 0.4L;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) s.Obs_Range[static_cast<std::size_t>(j)] = 100 + j % 9;
  App_State bare = s;
  const Real bare_q = TForm5::Calcul_Chi2(bare);
  (void)bare_q;
  s.Curve_Profile[0].assign(s.Curve_Profile[0].size(), -1);
  Set_Background(s, {120, -10, 4});
  const Real q = TForm5::Calcul_Chi2(s);

  Real mean = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real b = 120 - 10 * background::Series_U(Range_X(s, j), 38, s.Range_End) +
                   4 * (2 * std::pow(background::Series_U(Range_X(s, j), 38, s.Range_End), 2) - 1);
    ASSERT_REAL_NEAR(s.Curve_Profile[0][u], b, 1e-16L * 140) << j;
    ASSERT_EQ(s.Calc_Range[u], bare.Calc_Range[u] + s.Curve_Profile[0][u]);
    ASSERT_EQ(s.Curve_Profile[1][u], bare.Curve_Profile[1][u]);
    mean += s.Calc_Range[u];
  }
  // The areas are the curves' alone.
  EXPECT_EQ(s.Curve_Area[1], bare.Curve_Area[1]);
  EXPECT_EQ(s.Rel_Contribution[1], 100);
  // Q on what is fitted: the curves and the background.
  mean /= s.Nb_Points_Range;
  Real spread = 0, residual = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    spread += (s.Calc_Range[u] - mean) * (s.Calc_Range[u] - mean);
    residual += (s.Obs_Range[u] - s.Calc_Range[u]) * (s.Obs_Range[u] - s.Calc_Range[u]);
  }
  EXPECT_REAL_NEAR(q, spread / (spread + residual), 1e-15L);
}

TEST(BackgroundModel, WithoutTermsTheBackgroundRowIsNotTouched) {
  App_State s = Model_State(38, 0.01L, 101, 1);
  Set_Curve(s, 1, 4, 38.5L, 50, 0.05L);
  s.Obs_Range.assign(s.Obs_Range.size(), 1);
  s.Curve_Profile[0].assign(s.Curve_Profile[0].size(), 7.5L);
  s.Bkg_Coefficient = {1000, 1000};  // not read without terms
  TForm5::Calcul_Chi2(s);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    EXPECT_EQ(s.Curve_Profile[0][static_cast<std::size_t>(j)], 7.5L);
    EXPECT_EQ(s.Calc_Range[static_cast<std::size_t>(j)], s.Curve_Profile[1][static_cast<std::size_t>(j)]);
  }
}

// The data are a curve on a quadratic background. The coefficients were set
// for another range: the display evaluation fits them again to what the
// curve leaves, which is the quadratic itself, on the new range.
TEST(BackgroundModel, DisplayEvaluationFitsTheSeriesAgainWhenTheRangeMoves) {
  App_State s = Model_State(36.5L, 0.02L, 301, 1);
  Set_Curve(s, 1, Shapes::Pseudo_Voigt_Alone, 39, 800, 0.3L);  // FWHM: the display evaluation
  s.Eta[1] = 0.6L;
  testing::Fake_Ui ui;
  Set_Background(s, {0, 0, 0});
  s.Bkg_Range_Start = 30;  // another range
  App_State curve_only = s;
  curve_only.Bkg_Terms = 0;
  TForm5::Reliab_Fact(curve_only, ui);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = curve_only.Calc_Range[static_cast<std::size_t>(j)] + Quadratic(Range_X(s, j));

  TForm5::Reliab_Fact(s, ui);
  EXPECT_TRUE(Background_On_Range(s));
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    ASSERT_REAL_NEAR(s.Curve_Profile[0][static_cast<std::size_t>(j)], Quadratic(Range_X(s, j)), 1e-12L) << j;
  EXPECT_REAL_NEAR(s.Fit_Quality, 100, 1e-12L);

  // On its own range the series stays as it is.
  const std::vector<Real> kept = s.Bkg_Coefficient;
  s.Obs_Range[10] += 50;
  TForm5::Reliab_Fact(s, ui);
  EXPECT_EQ(s.Bkg_Coefficient, kept);
}

// Start values: with no anchors, the lower hull of the range (flat base of
// 100 counts under a peak: 100, lifted by half its deviation, 5, for a
// measured pattern); with the anchors of "Calculate bkg", the line through
// them.
TEST(BackgroundModel, StartsFromTheLowerHullOrTheAnchors) {
  for (const bool simulated : {true, false}) {
    App_State s = Model_State(20, 0.05L, 201, 1);
    s.Simulated_Pattern = simulated;
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const Real d = (Range_X(s, j) - 25) / 0.3L;
      s.Obs_Range[static_cast<std::size_t>(j)] = 100 + 900 * std::exp(-d * d);
    }
    Start_Background(s, 3);
    ASSERT_EQ(s.Bkg_Terms, 3);
    ASSERT_EQ(s.Bkg_Coefficient.size(), 3u);
    // Every base point is an anchor at the same level: the series is that
    // constant to the rounding of its fit.
    EXPECT_REAL_NEAR(s.Bkg_Coefficient[0], simulated ? 100 : 105, 1e-12L);
    EXPECT_REAL_NEAR(s.Bkg_Coefficient[1], 0, 1e-12L);
    EXPECT_REAL_NEAR(s.Bkg_Coefficient[2], 0, 1e-12L);
    EXPECT_TRUE(Background_On_Range(s));
  }

  App_State s = Model_State(20, 0.05L, 201, 1);
  s.Nb_Points_Pattern = 201;
  s.Pattern_Intensity.assign(202, 0);
  s.Pattern_End = s.Range_End;
  s.Pattern_Loads = 3;
  s.Bkg_Anchors = {{1, 50}, {201, 150}};
  s.Bkg_Anchors_Load = 3;
  Start_Background(s, 2);
  EXPECT_REAL_NEAR(s.Bkg_Coefficient[0], 100, 1e-12L);
  EXPECT_REAL_NEAR(s.Bkg_Coefficient[1], 50, 1e-12L);
  // Anchors of an earlier pattern are not used: the hull of zeros is 0.
  s.Bkg_Anchors_Load = 2;
  s.Simulated_Pattern = true;
  Start_Background(s, 2);
  EXPECT_EQ(s.Bkg_Coefficient[0], 0);

  Start_Background(s, 0);
  EXPECT_EQ(s.Bkg_Terms, 0);
  EXPECT_THROW(Start_Background(s, 7), Error);
}

// The coefficients take the last slots, after the curves' and eta's, and
// their columns of the normal equations are the terms T_k(u), the exact
// derivatives of the calculated pattern.
TEST(BackgroundModel, CoefficientsAreTheLastSlotsOfTheNormalEquations) {
  App_State s = Model_State(44.6L, 0.005L, 361, 2);
  Set_Curve(s, 1, Shapes::Pseudo_Voigt_Doublet, 45.2L, 100, 0.05L, Status_Variable);
  Set_Curve(s, 2, 6, 45.6L, 60, 0.04L, Status_Fixed_Pos);
  s.Eta[1] = 0.3L;
  s.Nb_Refined_Curves = 2;
  s.Nb_Variable_Curves = 1;
  s.Nb_Fixed_Pos_Curves = 1;
  Set_Background(s, {30, -4, 1.5L});
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = 40 + 3 * std::sin(static_cast<Real>(j));
  TForm5::Calcul_Chi2(s);
  // 3 + 2 designed slots, eta of curve 1, then c0 c1 c2.
  ASSERT_EQ(Lsq_Nb_Params(s), 9);
  EXPECT_EQ(Lsq_Curve_Slots(s, 1).eta, 6);
  for (Int k = 0; k < 3; ++k) EXPECT_EQ(Lsq_Background_Slot(s, k), 7 + k);
  EXPECT_EQ(Lsq_Background_Slot(s, 3), 0);

  Lsq_Workspace ws;
  Accumulate_Normal_Equations(s, ws);
  ASSERT_EQ(ws.Nb_Params, 9);
  Real t[3];
  for (Int a = 7; a <= 9; ++a) {
    Real rhs = 0, tt = 0;
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const auto u = static_cast<std::size_t>(j);
      background::Chebyshev_Basis(background::Series_U(Range_X(s, j), s.Range_Start, s.Range_End), 3, t);
      rhs += t[a - 7] * (s.Obs_Range[u] - s.Calc_Range[u]);
      tt += t[a - 7] * t[a - 7];
    }
    // The same products summed in another grouping: rounding only.
    EXPECT_REAL_NEAR(ws.Normal_Rhs[static_cast<std::size_t>(a)], rhs, 1e-15L * 361 * 10);
    EXPECT_REAL_NEAR(ws.Matrix(a, a), tt, 1e-15L * tt);
  }
  // Against the model: a central difference by c1 is T_1(u) itself.
  App_State up = s, down = s;
  up.Bkg_Coefficient[1] += 0.5L;
  down.Bkg_Coefficient[1] -= 0.5L;
  TForm5::Calcul_Chi2(up);
  TForm5::Calcul_Chi2(down);
  Real cross = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real d = up.Calc_Range[u] - down.Calc_Range[u];
    ASSERT_REAL_NEAR(d, background::Series_U(Range_X(s, j), s.Range_Start, s.Range_End), 1e-15L * 200);
    background::Chebyshev_Basis(background::Series_U(Range_X(s, j), s.Range_Start, s.Range_End), 3, t);
    cross += d * t[0];
  }
  EXPECT_REAL_NEAR(ws.Matrix(8, 7), cross, 1e-12L);

  // A kept background has no slots.
  s.Bkg_Refined = false;
  EXPECT_EQ(Lsq_Nb_Params(s), 6);
  EXPECT_EQ(Lsq_Background_Slot(s, 0), 0);
}

}  // namespace
}  // namespace tessaly
