// Pseudo-Voigt curves (codes 7 and 8): the model against the lines written
// in user terms, the analytic derivatives (eta included) against central
// differences of the model, the slots of the normal equations, the
// integral breadth.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core/number_text.h"
#include "core/shapes.h"
#include "fit/lsq_step.h"
#include "fit/model_state.h"
#include "fit/profile_model.h"
#include "fit/real_near.h"
#include "fit/reliability.h"
#include "fit/uncertainties.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Model_State;
using testing::Range_X;
using testing::Set_Curve;

constexpr Real Eps = std::numeric_limits<Real>::epsilon();
constexpr Real Ln2_Ref = 0.693147180559945309417232121458176568L;
constexpr Real Pi_Ref = 3.14159265358979323846264338327950288L;

// A pseudo-Voigt line in user terms: height h at c, FWHM f, Lorentzian
// fraction eta.
Real Pseudo_Voigt(Real h, Real c, Real f, Real eta, Real x) {
  const Real q = (x - c) * (x - c) / (f * f);
  return h * (eta / (1 + 4 * q) + (1 - eta) * std::exp(-4 * Ln2_Ref * q));
}

void Set_Eta(App_State& s, Int k, Real eta) { s.Eta[static_cast<std::size_t>(k)] = eta; }

TEST(PseudoVoigt, WorkingWidthIsHalfTheFwhm) {
  EXPECT_EQ(Working_Width(Shapes::Pseudo_Voigt_Doublet, 0.3L), 0.15L);
  EXPECT_EQ(Working_Width(Shapes::Pseudo_Voigt_Alone, 0.3L), 0.15L);
  EXPECT_EQ(Fwhm_From_Working_Width(Shapes::Pseudo_Voigt_Alone, 0.15L), 0.3L);
}

// Codes 7 and 8 over a wide range of eta, both signs of the width (only
// its square enters), against eta L + (1 - eta) G at the curve's FWHM,
// with the half-height K-alpha2 line at its Bragg position for code 7.
TEST(PseudoVoigt, ModelMatchesTheMixtureInUserTerms) {
  const Real p = 30, i = 100, f = 0.2L;
  for (const Int code : {Shapes::Pseudo_Voigt_Doublet, Shapes::Pseudo_Voigt_Alone})
    for (const Real eta : {0.0L, 0.2L, 0.5L, 0.8L, 1.0L})
      for (const Real sign : {1.0L, -1.0L}) {
        App_State s = Model_State(29.5L, 0.001L, 1101, 1);
        s.Obs_Range.assign(s.Obs_Range.size(), 1);
        Set_Curve(s, 1, code, p, i, sign * Working_Width(code, f));
        Set_Eta(s, 1, eta);
        TForm5::Calcul_Chi2(s);
        const Real p2 = Alpha2_Position(p, s.Lambda_Ratio);
        // Two forms of quotients and exponentials of order one: a few ulps
        // of the height apart.
        const Real tolerance = 8 * Eps * i;
        for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
          const Real x = Range_X(s, j);
          Real expected = Pseudo_Voigt(i, p, f, eta, x);
          if (code == Shapes::Pseudo_Voigt_Doublet) expected += Pseudo_Voigt(i / 2, p2, f, eta, x);
          ASSERT_REAL_NEAR(s.Curve_Profile[1][static_cast<std::size_t>(j)], expected, tolerance)
              << "code " << code << " eta " << static_cast<double>(eta) << " x " << static_cast<double>(x);
        }
      }
}

// At P +- F / 2 both parts are at half height, whatever eta.
TEST(PseudoVoigt, LineFallsToHalfHeightAtHalfTheFwhmForAnyEta) {
  constexpr Real Grid_Tolerance = 1e-12L;  // 29.9 and 30.1 are not binary fractions
  for (const Real eta : {0.0L, 0.35L, 1.0L}) {
    App_State s = Model_State(29.9L, 0.1L, 3, 1);
    s.Obs_Range.assign(4, 1);
    Set_Curve(s, 1, Shapes::Pseudo_Voigt_Alone, 30, 100, Working_Width(Shapes::Pseudo_Voigt_Alone, 0.2L));
    Set_Eta(s, 1, eta);
    TForm5::Calcul_Chi2(s);
    EXPECT_REAL_NEAR(s.Curve_Profile[1][1], 50, Grid_Tolerance);
    EXPECT_REAL_NEAR(s.Curve_Profile[1][2], 100, Grid_Tolerance);
    EXPECT_REAL_NEAR(s.Curve_Profile[1][3], 50, Grid_Tolerance);
  }
}

// The display evaluation computes the same curves from the typed FWHM.
TEST(PseudoVoigt, DisplayEvaluationAgreesWithTheModel) {
  App_State s = Model_State(44.0L, 0.004L, 601, 2);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) s.Obs_Range[static_cast<std::size_t>(j)] = 3 + (j % 7);
  Set_Curve(s, 1, Shapes::Pseudo_Voigt_Doublet, 44.9L, 300, 0.12L);
  Set_Curve(s, 2, Shapes::Pseudo_Voigt_Alone, 45.6L, 80, 0.3L);
  Set_Eta(s, 1, 0.3L);
  Set_Eta(s, 2, 0.9L);
  App_State model = s;
  for (Int k = 1; k <= 2; ++k)
    model.Fwhm_Alpha1[static_cast<std::size_t>(k)] =
        Working_Width(model.Shape_Code[static_cast<std::size_t>(k)], model.Fwhm_Alpha1[static_cast<std::size_t>(k)]);
  const Real q = TForm5::Calcul_Chi2(model);
  testing::Fake_Ui ui;
  TForm5::Reliab_Fact(s, ui);
  EXPECT_REAL_NEAR(s.Fit_Quality, 100 * q, 1e-14L);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    ASSERT_REAL_NEAR(s.Calc_Range[static_cast<std::size_t>(j)], model.Calc_Range[static_cast<std::size_t>(j)],
                     4 * Eps * 300);
}

std::vector<Real> Central_Difference(App_State s, const std::function<Real&(App_State&)>& at, Real h) {
  const Real p = at(s);
  at(s) = p + h;
  TForm5::Calcul_Chi2(s);
  const Real_Array up = s.Curve_Profile[1];
  at(s) = p - h;
  TForm5::Calcul_Chi2(s);
  const Real_Array down = s.Curve_Profile[1];
  std::vector<Real> d(up.size(), 0);
  for (std::size_t j = 1; j < up.size(); ++j) d[j] = (up[j] - down[j]) / (2 * h);
  return d;
}

// The analytic derivatives by P, I, w and eta against central differences
// of the model's own profile; the narrow case puts the K-alpha2 line where
// the K-alpha1 Gaussian part is cut off.
TEST(PseudoVoigt, DerivativesMatchCentralDifferencesOfTheModel) {
  struct Case {
    Real fwhm, start, step;
    Int points;
  };
  const Case widths[] = {{0.3L, 39.4L, 0.004L, 301}, {0.013L, 39.97L, 0.0005L, 301}};
  for (const Case& c : widths)
    for (const Int code : {Shapes::Pseudo_Voigt_Doublet, Shapes::Pseudo_Voigt_Alone})
      for (const Real eta : {0.0L, 0.3L, 0.8L, 1.0L}) {
        App_State s = Model_State(c.start, c.step, c.points, 1);
        s.Obs_Range.assign(s.Obs_Range.size(), 1);
        const Real w = Working_Width(code, c.fwhm);
        Set_Curve(s, 1, code, 40, 120, w);
        Set_Eta(s, 1, eta);
        const Curve_Slopes slopes = Prepare_Slopes(code, 40, 120, w, eta, s.Lambda_Ratio);
        // Steps of 1e-7 of the scale: truncation and rounding both stay
        // below 1e-9 of the largest derivative. The model is linear in I
        // and in eta, so their differences are exact but for rounding.
        const auto by_pos = Central_Difference(s, [](App_State& t) -> Real& { return t.Pos_Alpha1[1]; }, 1e-7L * w);
        const auto by_int = Central_Difference(s, [](App_State& t) -> Real& { return t.Int_Alpha1[1]; }, 1e-3L);
        const auto by_w = Central_Difference(s, [](App_State& t) -> Real& { return t.Fwhm_Alpha1[1]; }, 1e-7L * w);
        const auto by_eta = Central_Difference(s, [](App_State& t) -> Real& { return t.Eta[1]; }, 1e-4L);
        Real max_pos = 0, max_int = 0, max_w = 0, max_eta = 0;
        for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
          const auto u = static_cast<std::size_t>(j);
          max_pos = std::max(max_pos, std::fabs(by_pos[u]));
          max_int = std::max(max_int, std::fabs(by_int[u]));
          max_w = std::max(max_w, std::fabs(by_w[u]));
          max_eta = std::max(max_eta, std::fabs(by_eta[u]));
        }
        ASSERT_GT(max_eta, 1);  // the two parts differ: eta matters
        constexpr Real Difference_Error = 1e-8L;
        for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
          const auto u = static_cast<std::size_t>(j);
          const Profile_Derivatives d = Derivatives_At(slopes, Range_X(s, j));
          ASSERT_REAL_NEAR(d.by_position, by_pos[u], Difference_Error * max_pos) << code << " point " << j;
          ASSERT_REAL_NEAR(d.by_intensity, by_int[u], Difference_Error * max_int) << code << " point " << j;
          ASSERT_REAL_NEAR(d.by_width, by_w[u], Difference_Error * max_w) << code << " point " << j;
          ASSERT_REAL_NEAR(d.by_eta, by_eta[u], Difference_Error * max_eta) << code << " point " << j;
        }
      }
}

// A Variable pV doublet, a Fixed Pos. pV line, a Variable G/G doublet and a
// Fixed pV curve: the designed slots first (P1 P3 I2 ... ), then eta of the
// two refined pV curves in curve order; the Fixed one has none. The normal
// equations equal J^T W J and J^T W r of central differences in that order,
// with W = 1 and with the weights of counting statistics.
TEST(PseudoVoigt, EtaSlotsFollowTheDesignedOnesInTheNormalEquations) {
  App_State s = Model_State(44.6L, 0.005L, 361, 4);
  Set_Curve(s, 1, Shapes::Pseudo_Voigt_Doublet, 45.2L, 100, 0.05L, Status_Variable);
  Set_Curve(s, 2, 4, 45.5L, 60, 0.04L, Status_Variable);
  Set_Curve(s, 3, Shapes::Pseudo_Voigt_Alone, 45.8L, 40, 0.06L, Status_Fixed_Pos);
  Set_Curve(s, 4, Shapes::Pseudo_Voigt_Alone, 45.0L, 30, 0.06L, Status_Fixed);
  Set_Eta(s, 1, 0.4L);
  Set_Eta(s, 3, 0.7L);
  Set_Eta(s, 4, 0.5L);
  s.Nb_Refined_Curves = 3;
  s.Nb_Variable_Curves = 2;
  s.Nb_Fixed_Pos_Curves = 1;
  s.Nb_Fixed_Curves = 1;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = 5 + 3 * std::sin(static_cast<Real>(j));
  TForm5::Calcul_Chi2(s);

  // Designed: 3 x 2 + 2 x 1 = 8 slots; then eta of curves 1 and 3.
  ASSERT_EQ(Lsq_Nb_Params(s), 10);
  EXPECT_EQ(Lsq_Curve_Slots(s, 1).eta, 9);
  EXPECT_EQ(Lsq_Curve_Slots(s, 2).eta, 0);
  EXPECT_EQ(Lsq_Curve_Slots(s, 3).eta, 10);
  EXPECT_EQ(Lsq_Curve_Slots(s, 4).eta, 0);
  EXPECT_EQ(Lsq_Curve_Slots(s, 1).position, 1);
  EXPECT_EQ(Lsq_Curve_Slots(s, 3).intensity, 3);

  using Accessor = std::function<Real&(App_State&)>;
  std::vector<Accessor> slot(11);
  std::vector<Real> step(11);
  for (Int k = 1; k <= 3; ++k) {
    const Lsq_Slots l = Lsq_Curve_Slots(s, k);
    const auto u = static_cast<std::size_t>(k);
    if (l.position) slot[static_cast<std::size_t>(l.position)] = [u](App_State& t) -> Real& { return t.Pos_Alpha1[u]; };
    slot[static_cast<std::size_t>(l.intensity)] = [u](App_State& t) -> Real& { return t.Int_Alpha1[u]; };
    slot[static_cast<std::size_t>(l.width)] = [u](App_State& t) -> Real& { return t.Fwhm_Alpha1[u]; };
    if (l.eta) slot[static_cast<std::size_t>(l.eta)] = [u](App_State& t) -> Real& { return t.Eta[u]; };
    if (l.position) step[static_cast<std::size_t>(l.position)] = 1e-8L;
    step[static_cast<std::size_t>(l.intensity)] = 1e-3L;
    step[static_cast<std::size_t>(l.width)] = 1e-8L;
    if (l.eta) step[static_cast<std::size_t>(l.eta)] = 1e-4L;
  }
  std::vector<std::vector<Real>> jacobian(11);
  for (std::size_t a = 1; a <= 10; ++a) {
    App_State t = s;
    const Real p = slot[a](t);
    slot[a](t) = p + step[a];
    TForm5::Calcul_Chi2(t);
    const Real_Array up = t.Calc_Range;
    slot[a](t) = p - step[a];
    TForm5::Calcul_Chi2(t);
    jacobian[a].assign(up.size(), 0);
    for (std::size_t j = 1; j < up.size(); ++j) jacobian[a][j] = (up[j] - t.Calc_Range[j]) / (2 * step[a]);
  }
  // Unweighted, and under counting statistics (weight 1 / obs here, every
  // observed value lying between 2 and 8 counts).
  for (const Int weighting : {Weighting_None, Weighting_Counts}) {
    s.Weighting = weighting;
    std::vector<Real> weight(s.Obs_Range.size(), 1);
    if (weighting == Weighting_Counts)
      for (std::size_t j = 1; j < weight.size(); ++j) weight[j] = 1 / s.Obs_Range[j];
    Lsq_Workspace ws;
    Accumulate_Normal_Equations(s, ws);
    ASSERT_EQ(ws.Nb_Params, 10);
    for (Int a = 1; a <= 10; ++a) {
      Real rhs = 0, norm_a = 0, norm_r = 0;
      for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
        const auto u = static_cast<std::size_t>(j);
        const Real r = s.Obs_Range[u] - s.Calc_Range[u];
        rhs += weight[u] * jacobian[static_cast<std::size_t>(a)][u] * r;
        norm_a += weight[u] * jacobian[static_cast<std::size_t>(a)][u] * jacobian[static_cast<std::size_t>(a)][u];
        norm_r += weight[u] * r * r;
      }
      // Central differences of step 1e-8 hold about 8 digits; each entry is
      // held to that share of its Cauchy-Schwarz bound.
      constexpr Real Difference_Error = 1e-6L;
      EXPECT_REAL_NEAR(ws.Normal_Rhs[static_cast<std::size_t>(a)], rhs, Difference_Error * std::sqrt(norm_a * norm_r))
          << "slot " << a << " weighting " << weighting;
      for (Int b = 1; b <= 10; ++b) {
        Real jtj = 0, norm_b = 0;
        for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
          const auto u = static_cast<std::size_t>(j);
          jtj += weight[u] * jacobian[static_cast<std::size_t>(a)][u] * jacobian[static_cast<std::size_t>(b)][u];
          norm_b += weight[u] * jacobian[static_cast<std::size_t>(b)][u] * jacobian[static_cast<std::size_t>(b)][u];
        }
        EXPECT_REAL_NEAR(ws.Matrix(a, b), jtj, Difference_Error * std::sqrt(norm_a * norm_b))
            << a << ", " << b << " weighting " << weighting;
      }
    }
  }
}

// beta = area / height of a pV line: eta pi F / 2 + (1 - eta) F
// sqrt(pi / ln 2) / 2 (textbook breadths of the two parts); checked also
// against the model's area of a lone line over +-200 FWHM: the rectangle
// sum less half of each end value is the trapezoid rule, whose error is
// h^2 / 12 (f'(b) - f'(a)) (Euler-Maclaurin; the next term is below 1e-20
// here), and the Lorentzian tails beyond the range hold
// (F / 2)(pi - 2 atan(400)) of area.
TEST(PseudoVoigt, IntegralBreadthIsTheMixtureOfTheBreadths) {
  const Real f = 0.25L;
  for (const Real eta : {0.0L, 0.25L, 0.6L, 1.0L}) {
    const Real expected = eta * Pi_Ref * f / 2 + (1 - eta) * f * std::sqrt(Pi_Ref / Ln2_Ref) / 2;
    const auto beta = Integral_Breadth(Shapes::Pseudo_Voigt_Alone, f, eta);
    ASSERT_TRUE(beta.has_value());
    EXPECT_REAL_NEAR(*beta, expected, 4 * Eps);
    EXPECT_REAL_NEAR(*Integral_Breadth(Shapes::Pseudo_Voigt_Doublet, -f, eta), expected, 4 * Eps);

    App_State s = Model_State(50 - 200 * f, f / 20, 8001, 1);
    s.Obs_Range.assign(s.Obs_Range.size(), 1);
    Set_Curve(s, 1, Shapes::Pseudo_Voigt_Alone, 50, 1, Working_Width(Shapes::Pseudo_Voigt_Alone, f));
    Set_Eta(s, 1, eta);
    TForm5::Calcul_Chi2(s);
    const Real h = s.Pattern_Step;
    const Real ends = (s.Curve_Profile[1][1] + s.Curve_Profile[1][8001]) / 2 * h;
    // Slope of the Lorentzian part at the ends (the Gaussian one is 0 there).
    auto slope = [&](Real d) { return eta * (-8 * d / (f * f)) / std::pow(1 + 4 * d * d / (f * f), 2); };
    const Real euler_maclaurin = h * h / 12 * (slope(200 * f) - slope(-200 * f));
    const Real tails = eta * (f / 2) * (Pi_Ref - 2 * std::atan(Real(400)));
    // Left: the rounding of 8001 sums of order 1.
    EXPECT_REAL_NEAR(s.Curve_Area[1] - ends - euler_maclaurin + tails, expected, 1e-15L) << static_cast<double>(eta);
  }
  EXPECT_FALSE(Integral_Breadth(Shapes::Pseudo_Voigt_Alone, f).has_value());  // no eta, no breadth
}

}  // namespace
}  // namespace tessaly
