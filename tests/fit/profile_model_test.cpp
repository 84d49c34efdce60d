#include "fit/profile_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"
#include "core/number_text.h"
#include "fit/model_state.h"
#include "fit/real_near.h"

namespace tessaly {
namespace {

using testing::Model_State;
using testing::Range_X;
using testing::Set_Curve;

constexpr Real Eps = std::numeric_limits<Real>::epsilon();  // 1.08e-19

// ln 2 and 2 sqrt(ln 2) to 36 digits (textbook values).
constexpr Real Ln2_Ref = 0.693147180559945309417232121458176568L;
constexpr Real Two_Sqrt_Ln2_Ref = 1.66510922231539551270632928979040L;

// A line in the terms the user thinks in: height h at centre c, FWHM f.
Real Lorentzian(Real h, Real c, Real f, Real x) { return h / (1 + 4 * (x - c) * (x - c) / (f * f)); }
Real Gaussian(Real h, Real c, Real f, Real x) { return h * std::exp(-4 * Ln2_Ref * (x - c) * (x - c) / (f * f)); }

TEST(WorkingWidth, UsesExtendedPrecisionFactors) {
  // A double literal 1.6651092223153954 is off by 1e-17 relative; these
  // must agree with the 36-digit constant to a couple of 80-bit ulps.
  constexpr Real Ulps = 4 * Eps;
  EXPECT_REAL_NEAR(Working_Width(4, 1), 1 / Two_Sqrt_Ln2_Ref, Ulps);
  EXPECT_REAL_NEAR(Fwhm_From_Working_Width(6, 1), Two_Sqrt_Ln2_Ref, Ulps * 2);
  EXPECT_EQ(Working_Width(2, 0.3L), 0.15L);
  EXPECT_EQ(Fwhm_From_Working_Width(5, 0.15L), 0.3L);
  EXPECT_EQ(Working_Width(0, 0.3L), 0.3L);  // no shape yet: left as it is
  EXPECT_EQ(Fwhm_From_Working_Width(9, 0.3L), 0.3L);  // 7 and 8 are the pseudo-Voigt codes
  for (Int code = 1; code <= 6; ++code)
    EXPECT_REAL_NEAR(Fwhm_From_Working_Width(code, Working_Width(code, 0.2371L)), 0.2371L, Ulps) << code;
}

// Every shape code against the same curve written in user terms: lines of
// FWHM F at P and at the Bragg position of the second wavelength, the
// second one half as high. This checks the working widths, the ln 2 of the
// mixed doublets and the choice of the line types at once.
TEST(CalculChi2, EveryShapeMatchesItsLinesInUserTerms) {
  struct Case {
    Int code;
    bool alpha1_gaussian, has_alpha2, alpha2_gaussian;
  };
  const Case cases[] = {{1, false, true, false}, {2, false, true, true}, {3, true, true, false},
                        {4, true, true, true},   {5, false, false, false}, {6, true, false, false}};
  const Real p = 30, i = 100, f = 0.2L;
  for (const Case& c : cases) {
    for (const Real sign : {1.0L, -1.0L}) {  // only w^2 enters: a negative width is the same curve
      App_State s = Model_State(29.5L, 0.001L, 1101, 1);
      s.Obs_Range.assign(s.Obs_Range.size(), 1);
      Set_Curve(s, 1, c.code, p, i, sign * Working_Width(c.code, f));
      TForm5::Calcul_Chi2(s);
      const Real p2 = Alpha2_Position(p, s.Lambda_Ratio);
      // The two forms round differently; with exponents and quotients of
      // order one the difference stays within a few ulps of the height.
      const Real tolerance = 8 * Eps * i;
      for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
        const Real x = Range_X(s, j);
        Real expected = c.alpha1_gaussian ? Gaussian(i, p, f, x) : Lorentzian(i, p, f, x);
        if (c.has_alpha2) expected += c.alpha2_gaussian ? Gaussian(i / 2, p2, f, x) : Lorentzian(i / 2, p2, f, x);
        ASSERT_REAL_NEAR(s.Curve_Profile[1][static_cast<std::size_t>(j)], expected, tolerance)
            << "code " << c.code << " x " << static_cast<double>(x);
        ASSERT_EQ(s.Calc_Range[static_cast<std::size_t>(j)], s.Curve_Profile[1][static_cast<std::size_t>(j)]);
      }
    }
  }
}

TEST(CalculChi2, SingleLinesFallToHalfHeightAtHalfTheFwhm) {
  // Grid 29.9, 30.0, 30.1: decimal fractions that binary cannot hold, so the
  // points sit 1e-17 degrees off and the values move by about 1e-14.
  constexpr Real Grid_Tolerance = 1e-12L;
  for (const Int code : {5, 6}) {
    App_State s = Model_State(29.9L, 0.1L, 3, 1);
    s.Obs_Range.assign(4, 1);
    Set_Curve(s, 1, code, 30, 100, Working_Width(code, 0.2L));
    TForm5::Calcul_Chi2(s);
    EXPECT_REAL_NEAR(s.Curve_Profile[1][1], 50, Grid_Tolerance) << code;
    EXPECT_REAL_NEAR(s.Curve_Profile[1][2], 100, Grid_Tolerance) << code;
    EXPECT_REAL_NEAR(s.Curve_Profile[1][3], 50, Grid_Tolerance) << code;
  }
}

// The K-alpha2 maximum found on a 0.0001-degree grid lies where the tables
// of copper radiation put it: 30.0763 for 30, 100.3399 for 100, at half the
// height.
TEST(CalculChi2, SecondLineSitsAtTheBraggPositionOfKAlpha2) {
  struct Case {
    Real pos;
    const char* alpha2;
  };
  for (const Case c : {Case{30, "30.0763"}, Case{100, "100.3399"}}) {
    App_State s = Model_State(c.pos + 0.05L, 0.0001L, 4001, 1);
    s.Obs_Range.assign(s.Obs_Range.size(), 1);
    Set_Curve(s, 1, 4, c.pos, 100, Working_Width(4, 0.004L));
    TForm5::Calcul_Chi2(s);
    Int top = 1;
    for (Int j = 2; j <= s.Nb_Points_Range; ++j)
      if (s.Curve_Profile[1][static_cast<std::size_t>(j)] > s.Curve_Profile[1][static_cast<std::size_t>(top)]) top = j;
    EXPECT_EQ(Fixed_Text(Range_X(s, top), 8, 4), c.alpha2);
    // Half a grid step off the centre costs at most 0.2 % of the height.
    EXPECT_REAL_NEAR(s.Curve_Profile[1][static_cast<std::size_t>(top)], 50, 0.1L);
  }
}

TEST(CalculChi2, GaussianTermsBeyondTheCutOffAreExactlyZero) {
  // w = 0.01 puts the exponent -(d/w)^2 at -82.9 / -83.1 for these offsets.
  const Real w = 0.01L, inside = w * std::sqrt(82.9L), outside = w * std::sqrt(83.1L);
  struct Case {
    Int code;
    Real offset;
    bool zero;
  };
  const Case cases[] = {{6, inside, false}, {6, outside, true}, {6, 5, true},
                        {5, 5, false},  // a Lorentzian line is never cut off
                        {3, 5, false}};  // nor is the Lorentzian K-alpha2 line of a G/L curve
  for (const Case& c : cases) {
    App_State s = Model_State(40 - c.offset, 2 * c.offset, 2, 2);
    s.Obs_Range = {0, 1, 2};
    Set_Curve(s, 1, c.code, 40, 100, w);
    Set_Curve(s, 2, 5, 100, 1, 1);  // a distant tail keeps the total area away from 0
    TForm5::Calcul_Chi2(s);
    for (Int j = 1; j <= 2; ++j) {
      const Real v = s.Curve_Profile[1][static_cast<std::size_t>(j)];
      if (c.zero)
        EXPECT_EQ(v, 0) << c.code << " " << static_cast<double>(c.offset);
      else
        EXPECT_GT(v, 0) << c.code << " " << static_cast<double>(c.offset);
    }
  }
  // Just inside, the value is the line's own tail: 100 exp(-82.9) = 9.9e-35.
  // The grid point carries the rounding of 40 - d (4e-18 degrees), which
  // moves an exponent of 83 by about 1e-14.
  constexpr Real Grid_Rounding = 1e-12L;
  App_State s = Model_State(40 - inside, 2 * inside, 2, 2);
  s.Obs_Range = {0, 1, 2};
  Set_Curve(s, 1, 6, 40, 100, w);
  Set_Curve(s, 2, 5, 100, 1, 1);
  TForm5::Calcul_Chi2(s);
  EXPECT_REAL_NEAR(s.Curve_Profile[1][1] / (100 * std::exp(-82.9L)), 1, Grid_Rounding);
}

// A Gaussian line of width 0 divides by zero in its exponent -d^2 / W2, at
// every point and not only at the centre: the model refuses it before
// writing anything, for each shape with a Gaussian line (K-alpha1 or
// K-alpha2), as it refuses a Lorentzian line of width 0 centred on a point.
TEST(CalculChi2, ZeroWidthGaussianRaisesDivisionByZero) {
  for (const Int code : {2, 3, 4, 6}) {
    App_State s = Model_State(30, 0.05L, 5, 2);
    s.Obs_Range = {0, 1, 2, 3, 2, 1};
    s.Calc_Range.assign(s.Calc_Range.size(), 4);
    Set_Curve(s, 1, 5, 30.1L, 10, 0.05L);
    Set_Curve(s, 2, code, 30.03L, 100, 0);  // no point on the centre
    try {
      TForm5::Calcul_Chi2(s);
      ADD_FAILURE() << "code " << code << " was accepted";
    } catch (const Float_Error& e) {
      EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("curve 2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.Calc_Range[3], 4) << code;  // nothing written
  }
  // A Lorentzian K-alpha1 line of width 0 off the grid is an empty line,
  // as before: only a Gaussian line divides by its width.
  App_State s = Model_State(30, 0.05L, 5, 2);
  s.Obs_Range = {0, 1, 2, 3, 2, 1};
  Set_Curve(s, 1, 5, 30.1L, 10, 0.05L);
  Set_Curve(s, 2, 5, 30.03L, 100, 0);
  EXPECT_NO_THROW(TForm5::Calcul_Chi2(s));
  EXPECT_EQ(s.Rel_Contribution[2], 0);
}

// An observed value of 1e2500 is a valid 80-bit real, but its square is
// not: the residual sum overflows. That must be the overflow error, never a
// quality of 0 (S_calc / infinity). The same for a calculated pattern whose
// spread overflows.
TEST(CalculChi2, OverflowingSumsRaiseTheOverflowError) {
  struct Case {
    const char* name;
    Real observed, intensity;
  };
  const Case cases[] = {{"observed 1e2500", 1e2500L, 100}, {"observed -1e2500", -1e2500L, 100},
                        {"intensity 1e2470", 1, 1e2470L}};
  for (const Case& c : cases) {
    App_State s = Model_State(30, 0.01L, 11, 1);
    s.Obs_Range.assign(s.Obs_Range.size(), 1);
    s.Obs_Range[6] = c.observed;
    Set_Curve(s, 1, 4, 30.05L, c.intensity, 0.02L);
    try {
      const Real q = TForm5::Calcul_Chi2(s);
      ADD_FAILURE() << c.name << " gave " << static_cast<double>(q);
    } catch (const Float_Error& e) {
      EXPECT_NE(std::string(e.what()).find("overflow"), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(CalculChi2, UnknownShapeKeepsItsRowAndAddsNothing) {
  for (const Int code : {0, 9, -1}) {  // 7 and 8 are the pseudo-Voigt codes
    App_State s = Model_State(30, 0.01L, 41, 2);
    s.Obs_Range.assign(s.Obs_Range.size(), 3);
    Set_Curve(s, 1, 6, 30.2L, 100, 0.05L);
    Set_Curve(s, 2, code, 30.1L, 50, 0.05L);
    s.Curve_Profile[2].assign(s.Curve_Profile[2].size(), 7.5L);
    s.Curve_Area.assign(3, 99);
    TForm5::Calcul_Chi2(s);
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const auto u = static_cast<std::size_t>(j);
      EXPECT_EQ(s.Curve_Profile[2][u], 7.5L);
      EXPECT_EQ(s.Calc_Range[u], s.Curve_Profile[1][u]);
    }
    EXPECT_EQ(s.Curve_Area[2], 0);
    EXPECT_EQ(s.Total_Area, s.Curve_Area[1]);
    EXPECT_EQ(s.Rel_Contribution[1], 100);
    EXPECT_EQ(s.Rel_Contribution[2], 0);
  }
}

TEST(CalculChi2, BackgroundRowIsNeitherTouchedNorAdded) {
  App_State s = Model_State(30, 0.01L, 41, 1);
  s.Obs_Range.assign(s.Obs_Range.size(), 3);
  s.Curve_Profile[0].assign(s.Curve_Profile[0].size(), 11);
  Set_Curve(s, 1, 5, 30.2L, 100, 0.05L);
  TForm5::Calcul_Chi2(s);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    EXPECT_EQ(s.Curve_Profile[0][static_cast<std::size_t>(j)], 11);
    EXPECT_EQ(s.Calc_Range[static_cast<std::size_t>(j)], s.Curve_Profile[1][static_cast<std::size_t>(j)]);
  }
}

// Areas against closed forms. A Gaussian line sampled at a step far below
// its width has a rectangle sum equal to its integral I w sqrt(pi) up to
// rounding. For a Lorentzian line cut by the range the rectangle sum is the
// midpoint rule over the range widened by half a step at each end: the
// integral I w [atan((x - P) / w)] minus h^2/24 [f'] between the ends, with
// a remainder of order h^4 f''' (about 1e-13 of the area here).
TEST(CalculChi2, AreasAndContributionsMatchTheIntegrals) {
  App_State s = Model_State(20, 0.01L, 2001, 3);
  s.Obs_Range.assign(s.Obs_Range.size(), 5);
  const Real w1 = 0.18L, w2 = 0.3L, w3 = 0.1L;
  Set_Curve(s, 1, 4, 25, 100, w1);  // G/G doublet, both lines deep inside the range
  Set_Curve(s, 2, 6, 32, 40, w2);
  Set_Curve(s, 3, 5, 38, 50, w3);   // Lorentzian: its tails leave the range
  TForm5::Calcul_Chi2(s);

  const Real sqrt_pi = std::sqrt(std::acos(-1.0L));
  const Real h = s.Pattern_Step;
  const Real a = s.Range_Start - h / 2, b = s.Range_End + h / 2;
  auto slope3 = [&](Real x) {  // derivative of 50 w3^2 / (w3^2 + (x - 38)^2)
    const Real d = x - 38, den = w3 * w3 + d * d;
    return -2 * 50 * w3 * w3 * d / (den * den);
  };
  const Real area1 = 1.5L * 100 * w1 * sqrt_pi;
  const Real area2 = 40 * w2 * sqrt_pi;
  const Real area3 =
      50 * w3 * (std::atan((b - 38) / w3) - std::atan((a - 38) / w3)) - h * h / 24 * (slope3(b) - slope3(a));
  constexpr Real Sampled_Gaussian = 1e-15L;  // 2000 additions of 1e-19 each
  constexpr Real Midpoint_Remainder = 1e-11L;
  EXPECT_REAL_NEAR(s.Curve_Area[1] / area1, 1, Sampled_Gaussian);
  EXPECT_REAL_NEAR(s.Curve_Area[2] / area2, 1, Sampled_Gaussian);
  EXPECT_REAL_NEAR(s.Curve_Area[3] / area3, 1, Midpoint_Remainder);
  EXPECT_EQ(s.Total_Area, s.Curve_Area[1] + s.Curve_Area[2] + s.Curve_Area[3]);
  const Real total = area1 + area2 + area3;
  EXPECT_REAL_NEAR(s.Rel_Contribution[1], 100 * area1 / total, 100 * Midpoint_Remainder);
  EXPECT_REAL_NEAR(s.Rel_Contribution[2], 100 * area2 / total, 100 * Midpoint_Remainder);
  EXPECT_REAL_NEAR(s.Rel_Contribution[3], 100 * area3 / total, 100 * Midpoint_Remainder);
  EXPECT_EQ(s.Curve_Area.size(), 4u);
  EXPECT_EQ(s.Rel_Contribution.size(), 4u);
}

TEST(CalculChi2, NegativeIntensityGivesANegativeCurve) {
  App_State s = Model_State(30, 0.01L, 41, 2);
  s.Obs_Range.assign(s.Obs_Range.size(), 1);
  Set_Curve(s, 1, 4, 30.2L, 100, 0.05L);
  Set_Curve(s, 2, 4, 30.2L, -100, 0.05L);
  s.Nb_Curves = 1;
  TForm5::Calcul_Chi2(s);
  const Real_Array positive = s.Curve_Profile[1];
  const Real area = s.Curve_Area[1];
  s.Nb_Curves = 2;
  s.Int_Alpha1[1] = 30;  // keeps the total area away from 0
  TForm5::Calcul_Chi2(s);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    EXPECT_EQ(s.Curve_Profile[2][static_cast<std::size_t>(j)], -positive[static_cast<std::size_t>(j)]);
  EXPECT_EQ(s.Curve_Area[2], -area);
}

// With O = C + k (C - m), m the mean of the calculated pattern, the residual
// sum is k^2 times the spread, so Q = 1 / (1 + k^2) whatever the curves.
TEST(CalculChi2, FitRatioFollowsTheResidualShare) {
  struct Case {
    Real k, q;
  };
  for (const Case c : {Case{0, 1}, Case{1, 0.5L}, Case{-1, 0.5L}, Case{2, 0.2L}, Case{3, 0.1L}}) {
    App_State s = Model_State(30, 0.01L, 101, 2);
    Set_Curve(s, 1, 2, 30.3L, 100, 0.05L);
    Set_Curve(s, 2, 3, 30.6L, 70, 0.04L);
    TForm5::Calcul_Chi2(s);
    testing::Observe_Off_The_Mean(s, c.k);
    const Real q = TForm5::Calcul_Chi2(s);
    if (c.k == 0)
      EXPECT_EQ(q, 1);  // a perfect fit is exactly 1
    else
      EXPECT_REAL_NEAR(q, c.q, 1e-16L) << static_cast<double>(c.k);  // O - C carries one rounding per point
  }
}

// Every fault the hardware would trap ends in Float_Error, never in a NaN
// or an infinity presented as a result.
TEST(CalculChi2, FaultsRaiseFloatError) {
  struct Case {
    std::string name;
    void (*setup)(App_State&);
  };
  const Case cases[] = {
      {"constant calculated pattern equal to the observed one",
       [](App_State& s) { s.Int_Alpha1[1] = 0; }},
      {"total area 0 against a non-zero pattern",
       [](App_State& s) {
         s.Int_Alpha1[1] = 0;
         s.Obs_Range.assign(s.Obs_Range.size(), 1);
       }},
      {"empty range", [](App_State& s) { s.Nb_Points_Range = 0; }},
      {"K-alpha2 line beyond 180 degrees", [](App_State& s) { s.Pos_Alpha1[1] = 172; }},
      {"zero-width Lorentzian line on a grid point (0/0)",
       [](App_State& s) {
         s.Shape_Code[1] = 5;
         s.Fwhm_Alpha1[1] = 0;
         s.Pos_Alpha1[1] = 30;
       }},
      {"infinite intensity", [](App_State& s) { s.Int_Alpha1[1] = std::numeric_limits<Real>::infinity(); }},
  };
  for (const Case& c : cases) {
    App_State s = Model_State(30, 0.01L, 11, 1);
    Set_Curve(s, 1, 4, 30.05L, 100, 0.02L);
    c.setup(s);
    EXPECT_THROW(TForm5::Calcul_Chi2(s), Float_Error) << c.name;
  }
}

TEST(CalculChi2, MissingKAlpha2LineFailsBeforeAnythingIsWritten) {
  App_State s = Model_State(150, 0.1L, 11, 2);
  s.Obs_Range.assign(s.Obs_Range.size(), 1);
  s.Calc_Range.assign(s.Calc_Range.size(), 4);
  s.Curve_Profile[1].assign(s.Curve_Profile[1].size(), 4);
  Set_Curve(s, 1, 4, 150.5L, 100, 0.1L);
  Set_Curve(s, 2, 1, 171.95L, 100, 0.1L);
  EXPECT_THROW(TForm5::Calcul_Chi2(s), Float_Error);
  EXPECT_EQ(s.Calc_Range[5], 4);
  EXPECT_EQ(s.Curve_Profile[1][5], 4);
  // A curve without a K-alpha2 line has no such limit.
  s.Shape_Code[2] = 5;
  EXPECT_NO_THROW(TForm5::Calcul_Chi2(s));
}

}  // namespace
}  // namespace tessaly
