#include "fit/lsq_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"
#include "fit/model_state.h"
#include "fit/profile_model.h"
#include "fit/real_near.h"

namespace tessaly {
namespace {

using testing::Model_State;
using testing::Range_X;
using testing::Set_Curve;

// One column of the Jacobian by central differences of the model itself:
// (profile(p + h) - profile(p - h)) / 2h for the parameter that `at` names.
std::vector<Real> Central_Difference(App_State s, const std::function<Real&(App_State&)>& at, Real h,
                                     bool whole_pattern, Int curve = 1) {
  const Real p = at(s);
  at(s) = p + h;
  TForm5::Calcul_Chi2(s);
  const Real_Array up = whole_pattern ? s.Calc_Range : s.Curve_Profile[static_cast<std::size_t>(curve)];
  at(s) = p - h;
  TForm5::Calcul_Chi2(s);
  const Real_Array down = whole_pattern ? s.Calc_Range : s.Curve_Profile[static_cast<std::size_t>(curve)];
  std::vector<Real> d(up.size(), 0);
  for (std::size_t j = 1; j < up.size(); ++j) d[j] = (up[j] - down[j]) / (2 * h);
  return d;
}

Real& Pos(App_State& s, Int k) { return s.Pos_Alpha1[static_cast<std::size_t>(k)]; }
Real& Height(App_State& s, Int k) { return s.Int_Alpha1[static_cast<std::size_t>(k)]; }
Real& Width(App_State& s, Int k) { return s.Fwhm_Alpha1[static_cast<std::size_t>(k)]; }

// The analytic derivatives of every shape code against central differences
// of Calcul_Chi2's profile, by position, intensity and working width. The
// narrow widths put the K-alpha2 line where the K-alpha1 Gaussian is cut
// off, so the K-alpha2 terms must stand on their own there.
TEST(LsqDerivatives, MatchCentralDifferencesOfTheModel) {
  struct Case {
    Real fwhm, start, step;
    Int points;
  };
  const Case widths[] = {{0.3L, 39.4L, 0.004L, 301},   // lines overlapping
                         {0.013L, 39.97L, 0.0005L, 301}};  // at P2 the K-alpha1 exponent is about -160
  for (const Case& c : widths) {
    for (Int code = 1; code <= 6; ++code) {
      App_State s = Model_State(c.start, c.step, c.points, 1);
      s.Obs_Range.assign(s.Obs_Range.size(), 1);
      const Real w = Working_Width(code, c.fwhm);
      Set_Curve(s, 1, code, 40, 120, w);
      const Curve_Slopes slopes = Prepare_Slopes(code, 40, 120, w, s.Lambda_Ratio);
      // Steps of 1e-7 of the scale: truncation (h^2 f''' / 6) and rounding
      // (1e-19 f / h) both stay below 1e-9 of the largest derivative.
      const auto by_pos = Central_Difference(s, [](App_State& t) -> Real& { return Pos(t, 1); }, 1e-7L * w, false);
      const auto by_int = Central_Difference(s, [](App_State& t) -> Real& { return Height(t, 1); }, 1e-3L, false);
      const auto by_w = Central_Difference(s, [](App_State& t) -> Real& { return Width(t, 1); }, 1e-7L * w, false);
      Real max_pos = 0, max_int = 0, max_w = 0;
      for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
        const auto u = static_cast<std::size_t>(j);
        max_pos = std::max(max_pos, std::fabs(by_pos[u]));
        max_int = std::max(max_int, std::fabs(by_int[u]));
        max_w = std::max(max_w, std::fabs(by_w[u]));
      }
      constexpr Real Difference_Error = 1e-8L;
      for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
        const auto u = static_cast<std::size_t>(j);
        const Profile_Derivatives d = Derivatives_At(slopes, Range_X(s, j));
        ASSERT_REAL_NEAR(d.by_position, by_pos[u], Difference_Error * max_pos) << "code " << code << " point " << j;
        ASSERT_REAL_NEAR(d.by_intensity, by_int[u], Difference_Error * max_int) << "code " << code << " point " << j;
        ASSERT_REAL_NEAR(d.by_width, by_w[u], Difference_Error * max_w) << "code " << code << " point " << j;
      }
    }
  }
}

TEST(LsqDerivatives, AlphaTwoSlopeIsTheDerivativeOfBraggsLaw) {
  const Real ratio = App_State{}.Lambda_Ratio;
  EXPECT_EQ(Fixed_Text(Alpha2_Slope(100, ratio), 8, 5), "1.00605");
  // Against a central difference of the K-alpha2 position itself.
  constexpr Real h = 1e-6L, Difference_Error = 1e-9L;
  for (const Real p : {10.0L, 30.0L, 100.0L, 150.0L, 171.0L})
    EXPECT_REAL_NEAR(Alpha2_Slope(p, ratio), (Alpha2_Position(p + h, ratio) - Alpha2_Position(p - h, ratio)) / (2 * h),
                Difference_Error)
        << static_cast<double>(p);
  EXPECT_THROW(Alpha2_Slope(172, ratio), Float_Error);
}

// One Variable curve, one Fixed Pos. curve and one Fixed curve: five slots,
// P1, I2, I1, w2, w1, and the normal equations equal J^T J and J^T r built
// from central differences of the calculated pattern in that order.
TEST(LsqStep, SlotsAndNormalEquationsOfVariableAndFixedPosCurves) {
  App_State s = Model_State(44.6L, 0.005L, 361, 3);
  Set_Curve(s, 1, 4, 45.2L, 100, 0.05L, Status_Variable);
  Set_Curve(s, 2, 2, 45.5L, 60, 0.04L, Status_Fixed_Pos);
  Set_Curve(s, 3, 6, 45.0L, 30, 0.06L, Status_Fixed);
  s.Nb_Refined_Curves = 2;
  s.Nb_Variable_Curves = 1;
  s.Nb_Fixed_Pos_Curves = 1;
  s.Nb_Fixed_Curves = 1;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = 5 + 3 * std::sin(static_cast<Real>(j));
  TForm5::Calcul_Chi2(s);

  ASSERT_EQ(Lsq_Nb_Params(s), 5);
  const Lsq_Slots v = Lsq_Curve_Slots(s, 1), fp = Lsq_Curve_Slots(s, 2), fixed = Lsq_Curve_Slots(s, 3);
  EXPECT_EQ(v.position, 1);
  EXPECT_EQ(fp.intensity, 2);
  EXPECT_EQ(v.intensity, 3);
  EXPECT_EQ(fp.width, 4);
  EXPECT_EQ(v.width, 5);
  EXPECT_EQ(fp.position, 0);
  EXPECT_EQ(fixed.position + fixed.intensity + fixed.width, 0);

  const std::function<Real&(App_State&)> in_slot_order[] = {
      [](App_State& t) -> Real& { return Pos(t, 1); }, [](App_State& t) -> Real& { return Height(t, 2); },
      [](App_State& t) -> Real& { return Height(t, 1); }, [](App_State& t) -> Real& { return Width(t, 2); },
      [](App_State& t) -> Real& { return Width(t, 1); }};
  const Real steps[] = {1e-8L, 1e-3L, 1e-3L, 1e-8L, 1e-8L};
  std::vector<std::vector<Real>> jacobian;
  for (int a = 0; a < 5; ++a) jacobian.push_back(Central_Difference(s, in_slot_order[a], steps[a], true));

  // Unit weights (the designed sums), then counting statistics: each
  // point's products times 1 / max(Obs, 1), here 1/8 to 1/2.
  for (const Int weighting : {Weighting_None, Weighting_Counts}) {
    SCOPED_TRACE(weighting);
    s.Weighting = weighting;
    Lsq_Workspace ws;
    Accumulate_Normal_Equations(s, ws);
    ASSERT_EQ(ws.Nb_Params, 5);
    // J^T W J and J^T W r from the differences. Each entry is compared on
    // the scale that bounds it (Cauchy-Schwarz), so entries that nearly
    // cancel are not held to a relative error they cannot have.
    Real jtj[6][6] = {}, jtr[6] = {}, rr = 0;
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const Real r = s.Obs_Range[u] - s.Calc_Range[u];
      const Real w = weighting == Weighting_Counts ? 1 / std::max<Real>(s.Obs_Range[u], 1) : 1;
      rr += w * r * r;
      for (int a = 1; a <= 5; ++a) {
        jtr[a] += w * r * jacobian[static_cast<std::size_t>(a - 1)][u];
        for (int b = 1; b <= 5; ++b)
          jtj[a][b] += w * jacobian[static_cast<std::size_t>(a - 1)][u] * jacobian[static_cast<std::size_t>(b - 1)][u];
      }
    }
    // Central differences carry about 1e-10 of relative error.
    constexpr Real Difference_Error = 1e-8L;
    for (Int a = 1; a <= 5; ++a) {
      EXPECT_REAL_NEAR(ws.Normal_Rhs[static_cast<std::size_t>(a)], jtr[a], Difference_Error * std::sqrt(jtj[a][a] * rr))
          << a;
      for (Int b = 1; b <= 5; ++b) {
        EXPECT_REAL_NEAR(ws.Matrix(a, b), jtj[a][b], Difference_Error * std::sqrt(jtj[a][a] * jtj[b][b]))
            << a << "," << b;
        EXPECT_EQ(ws.Matrix(a, b), ws.Matrix(b, a));
      }
    }
  }
}

// The parameter vector: every slot of the normal equations is named by the
// layout (kind, curve, bounds), gathered from and scattered into the state.
// A step along slot a of the vector, made only through Scatter_Parameters,
// moves the calculated pattern by the column that Accumulate_Normal_Equations
// puts in slot a: its right-hand side is that column against the residual.
TEST(LsqParameters, LayoutNamesTheSlotsOfTheNormalEquations) {
  App_State s = Model_State(44.6L, 0.005L, 361, 3);
  Set_Curve(s, 1, 4, 45.2L, 100, Working_Width(4, 0.05L), Status_Variable);
  Set_Curve(s, 2, 2, 45.5L, 60, Working_Width(2, 0.04L), Status_Fixed_Pos);
  Set_Curve(s, 3, 6, 45.0L, 30, Working_Width(6, 0.06L), Status_Fixed);
  s.Nb_Refined_Curves = 2;
  s.Nb_Variable_Curves = 1;
  s.Nb_Fixed_Pos_Curves = 1;
  s.Nb_Fixed_Curves = 1;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = 5 + 3 * std::sin(static_cast<Real>(j));
  TForm5::Calcul_Chi2(s);

  const Slot_Layout layout = Lsq_Slot_Layout(s);
  ASSERT_EQ(layout.size(), 6u);
  struct Expected_Slot {
    Slot_Kind kind;
    Int curve;
    Real value;
    std::optional<Real> lower, upper;
  };
  // FWHM of half the step 0.005, as a working width of each shape.
  const Expected_Slot expected[] = {
      {Slot_Kind::Position, 1, 45.2L, 44.6L, 46.4L},
      {Slot_Kind::Intensity, 2, 60, 0, {}},
      {Slot_Kind::Intensity, 1, 100, 0, {}},
      {Slot_Kind::Width, 2, Working_Width(2, 0.04L), Working_Width(2, 0.0025L), {}},
      {Slot_Kind::Width, 1, Working_Width(4, 0.05L), Working_Width(4, 0.0025L), {}},
  };
  Real_Array x;
  Gather_Parameters(s, layout, x);
  ASSERT_EQ(x.size(), 6u);
  for (std::size_t a = 1; a <= 5; ++a) {
    const Expected_Slot& e = expected[a - 1];
    EXPECT_EQ(layout[a].kind, e.kind) << a;
    EXPECT_EQ(layout[a].curve, e.curve) << a;
    EXPECT_EQ(x[a], e.value) << a;
    ASSERT_EQ(layout[a].lower.has_value(), e.lower.has_value()) << a;
    ASSERT_EQ(layout[a].upper.has_value(), e.upper.has_value()) << a;
    // The range end is Range_Start + 360 steps, rounded; the widths are
    // products of a few rounded factors.
    if (e.lower) {
      EXPECT_REAL_NEAR(*layout[a].lower, *e.lower, 1e-15L) << a;
    }
    if (e.upper) {
      EXPECT_REAL_NEAR(*layout[a].upper, *e.upper, 1e-15L) << a;
    }
  }

  // Scattering moves exactly the named values; the Fixed curve and the
  // K-alpha2 copies stay.
  App_State moved = s;
  Real_Array y = x;
  for (std::size_t a = 1; a <= 5; ++a) y[a] = 1000 + static_cast<Real>(a);
  Scatter_Parameters(y, layout, moved);
  EXPECT_EQ(moved.Pos_Alpha1[1], 1001);
  EXPECT_EQ(moved.Int_Alpha1[2], 1002);
  EXPECT_EQ(moved.Int_Alpha1[1], 1003);
  EXPECT_EQ(moved.Fwhm_Alpha1[2], 1004);
  EXPECT_EQ(moved.Fwhm_Alpha1[1], 1005);
  EXPECT_EQ(moved.Pos_Alpha1[2], s.Pos_Alpha1[2]);
  EXPECT_EQ(moved.Pos_Alpha1[3], s.Pos_Alpha1[3]);
  EXPECT_EQ(moved.Int_Alpha1[3], s.Int_Alpha1[3]);
  EXPECT_EQ(moved.Fwhm_Alpha1[3], s.Fwhm_Alpha1[3]);
  Real_Array back;
  Gather_Parameters(moved, layout, back);
  EXPECT_EQ(back, y);

  Lsq_Workspace ws;
  Accumulate_Normal_Equations(s, ws);
  Real rr = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    rr += (s.Obs_Range[u] - s.Calc_Range[u]) * (s.Obs_Range[u] - s.Calc_Range[u]);
  }
  for (std::size_t a = 1; a <= 5; ++a) {
    const Real h = layout[a].kind == Slot_Kind::Intensity ? 1e-3L : 1e-8L;
    auto calc_at = [&](Real value) {
      App_State t = s;
      Real_Array p = x;
      p[a] = value;
      Scatter_Parameters(p, layout, t);
      TForm5::Calcul_Chi2(t);
      return t.Calc_Range;
    };
    const Real_Array up = calc_at(x[a] + h), down = calc_at(x[a] - h);
    Real column_rhs = 0;
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const auto u = static_cast<std::size_t>(j);
      column_rhs += (s.Obs_Range[u] - s.Calc_Range[u]) * (up[u] - down[u]) / (2 * h);
    }
    // Central differences carry about 1e-10 of relative error.
    EXPECT_REAL_NEAR(ws.Normal_Rhs[a], column_rhs, 1e-8L * std::sqrt(ws.Matrix(static_cast<Int>(a), static_cast<Int>(a)) * rr))
        << a;
  }
}

TEST(LsqStep, ExactProfileGivesZeroIncrements) {
  App_State s = Model_State(29.5L, 0.01L, 101, 1);
  Set_Curve(s, 1, 6, 30, 100, Working_Width(6, 0.2L));
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = 1;
  TForm5::Calcul_Chi2(s);
  s.Obs_Range = s.Calc_Range;
  TForm5::Calcul_Chi2(s);
  Lsq_Workspace ws;
  ws.Size_For(s.Nb_Curves);
  ASSERT_EQ(Lsq_Step(s, ws), Lsq_Outcome::Increments);
  for (Int a = 1; a <= 3; ++a) EXPECT_EQ(ws.Normal_Rhs[static_cast<std::size_t>(a)], 0) << a;
}

TEST(LsqStep, IdenticalCurvesGiveASingularMatrix) {
  App_State s = Model_State(29.5L, 0.01L, 101, 2);
  for (Int k = 1; k <= 2; ++k) Set_Curve(s, k, 4, 30, 50, Working_Width(4, 0.2L));
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = 2;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) s.Obs_Range[static_cast<std::size_t>(j)] = j % 7;
  TForm5::Calcul_Chi2(s);
  Lsq_Workspace ws;
  EXPECT_EQ(Lsq_Step(s, ws), Lsq_Outcome::Singular_Matrix);
}

TEST(LsqStep, EveryCurveFixedIsAnEmptyStep) {
  App_State s = Model_State(29.5L, 0.01L, 11, 1);
  Set_Curve(s, 1, 4, 30, 50, 0.1L, Status_Fixed);
  s.Nb_Fixed_Curves = 1;
  Lsq_Workspace ws;
  EXPECT_EQ(Lsq_Step(s, ws), Lsq_Outcome::Increments);
  EXPECT_EQ(ws.Nb_Params, 0);
}

// Systems with known exact solutions, and the absolute pivot threshold:
// a pivot of exactly 0.0001 is singular, one just above it is not.
TEST(LsqSolve, EliminationWithPartialPivotingAndThreshold) {
  struct Case {
    Int n;
    std::vector<Real> rows;  // row by row
    std::vector<Real> rhs, solution;
    bool singular;
  };
  const Case cases[] = {
      {3, {2, 1, 1, 4, -6, 0, -2, 7, 2}, {5, -2, 9}, {1, 1, 2}, false},  // needs a row swap
      {3, {1, 2, 3, 2, 5, 3, 1, 0, 8}, {14, 21, 25}, {1, 2, 3}, false},
      {2, {1, 0, 0, 0.0001L}, {1, 1}, {}, true},
      {2, {1, 0, 0, 0.00010001L}, {1, 0.00010001L}, {1, 1}, false},
      {2, {-0.0001L, 0, 0, 5}, {1, 1}, {}, true},  // the test is on the magnitude
      {2, {1, 2, 2, 4}, {1, 2}, {}, true},
  };
  for (const Case& c : cases) {
    Lsq_Workspace ws;
    ws.Size_For(c.n);
    ws.Nb_Params = c.n;
    for (Int r = 1; r <= c.n; ++r) {
      for (Int col = 1; col <= c.n; ++col)
        ws.Matrix(r, col) = c.rows[static_cast<std::size_t>((r - 1) * c.n + col - 1)];
      ws.Normal_Rhs[static_cast<std::size_t>(r)] = c.rhs[static_cast<std::size_t>(r - 1)];
    }
    const Lsq_Outcome outcome = Solve_Normal_Equations(ws);
    ASSERT_EQ(outcome == Lsq_Outcome::Singular_Matrix, c.singular) << c.n << " " << static_cast<double>(c.rows[0]);
    if (c.singular) continue;
    for (Int r = 1; r <= c.n; ++r)
      // Small integers: a handful of roundings of 1e-19 each.
      EXPECT_REAL_NEAR(ws.Normal_Rhs[static_cast<std::size_t>(r)], c.solution[static_cast<std::size_t>(r - 1)], 1e-17L);
  }
}

// Gauss-Newton steps from a perturbed start recover the curves of a
// synthetic noise-free pattern: Variable doublets of two shapes and a
// Fixed Pos. curve whose position is held at its true value.
TEST(LsqStep, GaussNewtonRecoversASyntheticPattern) {
  App_State truth = Model_State(27.0L, 0.004L, 1001, 3);
  Set_Curve(truth, 1, 4, 28.1L, 900, Working_Width(4, 0.12L), Status_Variable);
  Set_Curve(truth, 2, 2, 29.0L, 400, Working_Width(2, 0.2L), Status_Variable);
  Set_Curve(truth, 3, 3, 29.9L, 250, Working_Width(3, 0.15L), Status_Fixed_Pos);
  truth.Nb_Refined_Curves = 3;
  truth.Nb_Variable_Curves = 2;
  truth.Nb_Fixed_Pos_Curves = 1;
  TForm5::Calcul_Chi2(truth);

  App_State s = truth;
  s.Obs_Range = truth.Calc_Range;
  s.Pos_Alpha1[1] += 0.02L;
  s.Pos_Alpha1[2] -= 0.03L;
  s.Int_Alpha1[1] *= 0.8L;
  s.Int_Alpha1[2] *= 1.15L;
  s.Int_Alpha1[3] *= 0.9L;
  s.Fwhm_Alpha1[1] *= 1.2L;
  s.Fwhm_Alpha1[2] *= 0.85L;
  s.Fwhm_Alpha1[3] *= 1.1L;

  Lsq_Workspace ws;
  ws.Size_For(s.Nb_Curves);
  Real q = TForm5::Calcul_Chi2(s);
  for (int it = 0; it < 40; ++it) {
    ASSERT_EQ(Lsq_Step(s, ws), Lsq_Outcome::Increments) << it;
    for (Int k = 1; k <= s.Nb_Refined_Curves; ++k) {
      const Lsq_Slots slot = Lsq_Curve_Slots(s, k);
      const auto u = static_cast<std::size_t>(k);
      if (slot.position) s.Pos_Alpha1[u] += ws.Normal_Rhs[static_cast<std::size_t>(slot.position)];
      s.Int_Alpha1[u] += ws.Normal_Rhs[static_cast<std::size_t>(slot.intensity)];
      s.Fwhm_Alpha1[u] += ws.Normal_Rhs[static_cast<std::size_t>(slot.width)];
    }
    q = TForm5::Calcul_Chi2(s);
  }
  // Noise-free data: the iteration converges quadratically to the exact
  // parameters, limited only by 80-bit rounding of sums over 1000 points.
  constexpr Real Recovered = 1e-12L;
  for (Int k = 1; k <= 3; ++k) {
    const auto u = static_cast<std::size_t>(k);
    EXPECT_REAL_NEAR(s.Pos_Alpha1[u], truth.Pos_Alpha1[u], Recovered) << k;
    EXPECT_REAL_NEAR(s.Int_Alpha1[u] / truth.Int_Alpha1[u], 1, Recovered) << k;
    EXPECT_REAL_NEAR(s.Fwhm_Alpha1[u] / truth.Fwhm_Alpha1[u], 1, Recovered) << k;
  }
  Real residual = 0, observed = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    residual += (s.Obs_Range[u] - s.Calc_Range[u]) * (s.Obs_Range[u] - s.Calc_Range[u]);
    observed += s.Obs_Range[u] * s.Obs_Range[u];
  }
  EXPECT_LT(residual, 1e-24L * observed);
  EXPECT_REAL_NEAR(q, 1, 2 * std::numeric_limits<Real>::epsilon());  // S_res vanishes next to S_calc
}

// Every element of the normal equations is exactly the sum, in point order,
// of one product of the derivative rows per point: what the designed step
// adds, whatever way the step takes to add it. Lorentzian doublets (their
// rows are Derivatives_At's, to the bit) over a range of several blocks;
// then residuals far beyond the range of a double (counts of 1e400, finite
// in extended precision), which no pair of doubles can hold.
TEST(LsqStep, NormalEquationsAreThePlainSumsOfProductsInPointOrder) {
  App_State s = Model_State(29.0L, 0.02L, 201, 3);
  Set_Curve(s, 1, 1, 30.0L, 1000, 0.12L);
  Set_Curve(s, 2, 1, 30.9L, 400, 0.2L);
  Set_Curve(s, 3, 1, 32.1L, 700, 0.15L);
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = 3;
  TForm5::Calcul_Chi2(s);
  for (const Real scale : {Real(1), 1e400L}) {
    SCOPED_TRACE(static_cast<double>(std::log10(scale)));
    for (Int j = 1; j <= s.Nb_Points_Range; ++j)
      s.Obs_Range[static_cast<std::size_t>(j)] = scale * (900 + 50 * std::sin(static_cast<Real>(j)));
    Lsq_Workspace ws;
    Accumulate_Normal_Equations(s, ws);
    const Int n = Lsq_Nb_Params(s);
    ASSERT_EQ(n, 9);
    std::vector<Real> matrix(static_cast<std::size_t>(n * n), 0), rhs(static_cast<std::size_t>(n), 0);
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const auto u = static_cast<std::size_t>(j);
      std::vector<Real> row(static_cast<std::size_t>(n) + 1, 0);
      row[0] = s.Obs_Range[u] - s.Calc_Range[u];
      for (Int k = 1; k <= 3; ++k) {
        const auto c = static_cast<std::size_t>(k);
        const Curve_Slopes slopes =
            Prepare_Slopes(1, s.Pos_Alpha1[c], s.Int_Alpha1[c], s.Fwhm_Alpha1[c], 0, s.Lambda_Ratio);
        const Profile_Derivatives d = Derivatives_At(slopes, Range_X(s, j));
        const Lsq_Slots slot = Lsq_Curve_Slots(s, k);
        row[static_cast<std::size_t>(slot.position)] = d.by_position;
        row[static_cast<std::size_t>(slot.intensity)] = d.by_intensity;
        row[static_cast<std::size_t>(slot.width)] = d.by_width;
      }
      for (Int a = 1; a <= n; ++a) {
        rhs[static_cast<std::size_t>(a - 1)] += row[static_cast<std::size_t>(a)] * row[0];
        for (Int b = a; b <= n; ++b)
          matrix[static_cast<std::size_t>((a - 1) * n + b - 1)] += row[static_cast<std::size_t>(a)] * row[static_cast<std::size_t>(b)];
      }
    }
    for (Int a = 1; a <= n; ++a) {
      EXPECT_EQ(ws.Normal_Rhs[static_cast<std::size_t>(a)], rhs[static_cast<std::size_t>(a - 1)]) << a;
      EXPECT_TRUE(std::isfinite(ws.Normal_Rhs[static_cast<std::size_t>(a)])) << a;
      for (Int b = a; b <= n; ++b)
        EXPECT_EQ(ws.Matrix(b, a), matrix[static_cast<std::size_t>((a - 1) * n + b - 1)]) << a << "," << b;
    }
  }
}

// The model leaves the Gaussian factors of the mixed doublets and the
// pseudo-Voigt curves in the state for the step at the same parameters. A
// step that reads them gives, to the bit, the normal equations of a step
// that computes every factor itself; a curve moved since the model was
// evaluated, or a range that changed, takes its own factors again.
TEST(LsqStep, FactorsLeftByTheModelGiveTheStepItWouldComputeItself) {
  App_State s = Model_State(29.0L, 0.02L, 201, 4);
  Set_Curve(s, 1, Shapes::Pseudo_Voigt_Doublet, 30.0L, 1000, 0.12L);
  Set_Curve(s, 2, 2, 30.9L, 400, 0.2L);
  Set_Curve(s, 3, 3, 31.6L, 700, 0.15L);
  Set_Curve(s, 4, Shapes::Pseudo_Voigt_Alone, 32.3L, 300, 0.1L);
  s.Eta[1] = 0.3L;
  s.Eta[4] = 0.7L;
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = 4;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = 900 + 50 * std::sin(static_cast<Real>(j));
  TForm5::Calcul_Chi2(s);
  for (const auto& [k, line] : {std::pair<std::size_t, std::size_t>{1, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 0}})
    EXPECT_TRUE(s.Gaussian_Cache[k][line].valid) << k << "," << line;

  auto expect_same_step = [](const App_State& with_cache, const char* what) {
    SCOPED_TRACE(what);
    App_State without = with_cache;
    for (auto& lines : without.Gaussian_Cache)
      for (auto& e : lines) e.valid = false;
    Lsq_Workspace a, b;
    Accumulate_Normal_Equations(with_cache, a);
    Accumulate_Normal_Equations(without, b);
    const Int n = Lsq_Nb_Params(with_cache);
    ASSERT_EQ(n, 14);  // four curves' three slots and two etas
    for (Int r = 1; r <= n; ++r) {
      EXPECT_EQ(a.Normal_Rhs[static_cast<std::size_t>(r)], b.Normal_Rhs[static_cast<std::size_t>(r)]) << r;
      for (Int c = 1; c <= n; ++c) EXPECT_EQ(a.Matrix(r, c), b.Matrix(r, c)) << r << "," << c;
    }
  };
  expect_same_step(s, "at the model's parameters");

  App_State moved = s;
  moved.Pos_Alpha1[1] += 0.01L;
  moved.Fwhm_Alpha1[2] *= 1.1L;
  moved.Pos_Alpha1[3] -= 0.004L;
  expect_same_step(moved, "curves moved since the model");

  App_State shifted = s;
  shifted.Range_Start += shifted.Pattern_Step;
  expect_same_step(shifted, "the range moved by a point");
}

TEST(LsqStep, NonFiniteSumsRaiseFloatError) {
  App_State s = Model_State(30, 0.05L, 5, 1);
  Set_Curve(s, 1, 5, 30, 100, 0);  // zero width, grid point on the centre: 0/0
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = 1;
  s.Calc_Range.assign(s.Calc_Range.size(), 0);
  s.Obs_Range.assign(s.Obs_Range.size(), 1);
  Lsq_Workspace ws;
  EXPECT_THROW(Lsq_Step(s, ws), Float_Error);
}

}  // namespace
}  // namespace tessaly
