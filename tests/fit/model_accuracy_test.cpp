// The model's Gaussian lines follow from one point to the next by a
// recurrence instead of one exponential per point. These tests hold the
// model and the least-squares sums to a plain, point-by-point evaluation of
// the same formulas, written out here, over many random curves and grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fit/lsq_step.h"
#include "fit/model_state.h"
#include "fit/profile_model.h"

namespace tessaly {
namespace {

using testing::Model_State;
using testing::Set_Curve;

// The recurrence restarts from the exponential every 64 points; between
// restarts its rounding grows to a few 1e-17 of a value and the grid's own
// rounding, which the plain formula sees point by point, is followed to
// within 4e-16. 1e-15 of each value bounds both with room to spare.
constexpr Real Recurrence_Bound = 1e-15L;

Real Bragg_Alpha2(Real p, Real ratio) {
  const Real to_rad = std::acos(-1.0L) / 360;
  return std::asin(ratio * std::sin(p * to_rad)) / to_rad;
}

// One curve at x by the plain formulas: every Gaussian term by its own
// exponential, dropped when its exponent is not above -83. A pseudo-Voigt
// curve (7 with its K-alpha2 line, 8 without) mixes the Lorentzian line
// and the Gaussian one of the same FWHM by eta.
Real Plain_Profile(Int code, Real p, Real i, Real w, Real ratio, Real x, Real eta = 0) {
  const Real w2 = w * w, a = i * w2, ln2 = std::log(2.0L);
  const bool has_alpha2 = (code >= 1 && code <= 4) || code == 7;
  const Real p2 = has_alpha2 ? Bragg_Alpha2(p, ratio) : 0;
  const Real d1 = x - p, d2 = x - p2;
  auto gauss = [](Real h, Real e) { return e > -83 ? h * std::exp(e) : Real(0); };
  switch (code) {
    case 1: return a / (w2 + d1 * d1) + (a / 2) / (d2 * d2 + w2);
    case 2: return a / (w2 + d1 * d1) + gauss(i / 2, -(d2 * d2 / w2) * ln2);
    case 3: return (a * ln2 / 2) / (d2 * d2 + w2 * ln2) + gauss(i, -(d1 * d1) / w2);
    case 4: return gauss(i, -(d1 * d1) / w2) + gauss(i / 2, -(d2 * d2) / w2);
    case 5: return a / (w2 + d1 * d1);
    case 6: return gauss(i, -(d1 * d1) / w2);
    case 7:
      return eta * a / (w2 + d1 * d1) + eta * (a / 2) / (d2 * d2 + w2) + gauss((1 - eta) * i, -(d1 * d1 / w2) * ln2) +
             gauss((1 - eta) * i / 2, -(d2 * d2 / w2) * ln2);
    case 8: return eta * a / (w2 + d1 * d1) + gauss((1 - eta) * i, -(d1 * d1 / w2) * ln2);
    default: return 0;
  }
}

struct Random_Pattern {
  std::mt19937_64 rng;
  explicit Random_Pattern(std::uint64_t seed) : rng(seed) {}
  Real Uniform(Real lo, Real hi) { return lo + (hi - lo) * std::uniform_real_distribution<double>(0, 1)(rng); }
  Real Log_Uniform(Real lo, Real hi) { return std::exp(Uniform(std::log(lo), std::log(hi))); }
  Int Integer(Int lo, Int hi) { return std::uniform_int_distribution<Int>(lo, hi)(rng); }

  // A range of up to 3000 points at a step of 0.0001 to 0.1 degrees
  // starting anywhere from 0.5 to 140 degrees, and 1 to 6 curves of random
  // shapes whose working widths run from a fraction of the step to more
  // than the range, centred inside the range or just beyond it.
  App_State Make() {
    const Real step = Log_Uniform(0.0001L, 0.1L);
    const Int points = Integer(1, 3000);
    const Int curves = Integer(1, 6);
    App_State s = Model_State(Uniform(0.5L, 140), step, points, curves);
    const Real span = step * static_cast<Real>(points);
    for (Int k = 1; k <= curves; ++k) {
      const Real w = Log_Uniform(0.1L * step, 2 * span + step);
      const Real p = std::min(Uniform(s.Range_Start - 3 * w, s.Range_End + 3 * w), Real(150));
      Set_Curve(s, k, Integer(1, 8), p, Log_Uniform(0.01L, 1e6L), w);
      s.Eta[static_cast<std::size_t>(k)] = Uniform(0, 1);
    }
    for (Int j = 1; j <= points; ++j) s.Obs_Range[static_cast<std::size_t>(j)] = Uniform(0, 100);
    return s;
  }
};

TEST(ModelAccuracy, EveryValueWithinOneE15OfThePlainFormula) {
  Random_Pattern random(20261215);
  long checked = 0, zero_tails = 0;
  for (int trial = 0; trial < 400; ++trial) {
    App_State s = random.Make();
    TForm5::Calcul_Chi2(s);
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const Real x = s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step;
      Real calc = 0;
      for (Int k = 1; k <= s.Nb_Curves; ++k) {
        const auto v = static_cast<std::size_t>(k);
        const Real plain =
            Plain_Profile(s.Shape_Code[v], s.Pos_Alpha1[v], s.Int_Alpha1[v], s.Fwhm_Alpha1[v], s.Lambda_Ratio, x, s.Eta[v]);
        const Real model = s.Curve_Profile[v][u];
        calc += plain;
        // Also: a term the plain formula cuts off is exactly 0, and one it
        // keeps is never dropped (the bound is relative to the value).
        ASSERT_LE(std::fabs(model - plain), Recurrence_Bound * std::fabs(plain))
            << "trial " << trial << " curve " << k << " code " << s.Shape_Code[v] << " point " << j << " of "
            << s.Nb_Points_Range << " step " << static_cast<double>(s.Pattern_Step) << " width "
            << static_cast<double>(s.Fwhm_Alpha1[v]) << " model " << static_cast<double>(model) << " plain "
            << static_cast<double>(plain);
        ++checked;
        if (plain == 0) ++zero_tails;
      }
      // Positive curves: the sum keeps the bound of its terms.
      ASSERT_LE(std::fabs(s.Calc_Range[u] - calc), Recurrence_Bound * std::fabs(calc)) << "trial " << trial;
    }
  }
  // The draw must reach both the tails beyond the cut-off and long runs.
  EXPECT_GT(zero_tails, checked / 20);
  EXPECT_GT(checked, 500000);
}

// The exponent cut-off decided point by point by the plain formula, right
// at -83: a line whose tail crosses -83 between two grid points on either
// side, walked on a grid fine enough for the recurrence. The pseudo-Voigt
// curves with eta = 0 keep only their Gaussian lines, so that their tails
// show the cut-off too.
TEST(ModelAccuracy, CutOffIsThePlainFormulasDecision) {
  for (const Int code : {4, 6, 2, 3, 7, 8}) {
    for (const Real offset : {0.0L, 0.3L, 0.5L, 0.77L}) {
      const Real w = 0.01L, step = 0.0001L;
      App_State s = Model_State(40 - 0.12L + offset * step, step, 2401, 1);
      s.Obs_Range.assign(s.Obs_Range.size(), 1);
      Set_Curve(s, 1, code, 40, 100, w);
      s.Eta[1] = 0;
      TForm5::Calcul_Chi2(s);
      Int nonzero = 0;
      for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
        const Real x = s.Range_Start + static_cast<Real>(j - 1) * step;
        const Real plain = Plain_Profile(code, 40, 100, w, s.Lambda_Ratio, x, s.Eta[1]);
        const Real model = s.Curve_Profile[1][static_cast<std::size_t>(j)];
        ASSERT_EQ(model == 0, plain == 0) << "code " << code << " x " << static_cast<double>(x);
        ASSERT_LE(std::fabs(model - plain), Recurrence_Bound * std::fabs(plain));
        nonzero += plain != 0;
      }
      if (code == 4 || code == 6 || code == 7 || code == 8) {
        EXPECT_LT(nonzero, s.Nb_Points_Range) << code;  // the cut-off lies inside the range
      }
    }
  }
}

// J^T J, J^T r and r^T r summed point by point, the straightforward way,
// and each element of the normal equations held to them on the scale that
// bounds it (Cauchy-Schwarz).
struct Point_By_Point_Sums {
  Int n;
  std::vector<Real> jtj, jtr;
  Real rr = 0;
  explicit Point_By_Point_Sums(Int params)
      : n(params), jtj(static_cast<std::size_t>((n + 1) * (n + 1)), 0), jtr(static_cast<std::size_t>(n + 1), 0) {}
  Real At(Int a, Int b) const { return jtj[static_cast<std::size_t>(a * (n + 1) + b)]; }
  void Add(const std::vector<Real>& row, Real r) {
    rr += r * r;
    for (Int a = 1; a <= n; ++a) {
      jtr[static_cast<std::size_t>(a)] += r * row[static_cast<std::size_t>(a)];
      for (Int b = 1; b <= n; ++b)
        jtj[static_cast<std::size_t>(a * (n + 1) + b)] += row[static_cast<std::size_t>(a)] * row[static_cast<std::size_t>(b)];
    }
  }
  ::testing::AssertionResult Match(Lsq_Workspace& ws, Real bound) const {
    for (Int a = 1; a <= n; ++a) {
      if (!(std::fabs(ws.Normal_Rhs[static_cast<std::size_t>(a)] - jtr[static_cast<std::size_t>(a)]) <=
            bound * std::sqrt(At(a, a) * rr)))
        return ::testing::AssertionFailure() << "right-hand side " << a;
      for (Int b = 1; b <= n; ++b)
        if (!(std::fabs(ws.Matrix(a, b) - At(a, b)) <= bound * std::sqrt(At(a, a) * At(b, b))))
          return ::testing::AssertionFailure() << "element " << a << "," << b;
    }
    return ::testing::AssertionSuccess();
  }
};

// The normal equations summed from the recurrence's Gaussian factors,
// against the same sums built point by point from Derivatives_At (one
// exponential per term). Each element is compared on the scale that bounds
// it (Cauchy-Schwarz): derivatives within 1e-15 give sums within a few
// 1e-15 of that scale.
TEST(ModelAccuracy, NormalEquationsMatchThePointByPointSums) {
  constexpr Real Sum_Bound = 1e-14L;
  Random_Pattern random(777);
  for (int trial = 0; trial < 60; ++trial) {
    App_State s = random.Make();
    const Int n_curves = s.Nb_Curves;
    s.Nb_Refined_Curves = random.Integer(1, n_curves);
    s.Nb_Variable_Curves = random.Integer(0, s.Nb_Refined_Curves);
    TForm5::Calcul_Chi2(s);
    Lsq_Workspace ws;
    Accumulate_Normal_Equations(s, ws);
    const Int n = ws.Nb_Params;
    ASSERT_EQ(n, Lsq_Nb_Params(s));

    Point_By_Point_Sums sums(n);
    std::vector<Real> row(static_cast<std::size_t>(n + 1));
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const Real x = s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step;
      for (Int e = 1; e <= s.Nb_Refined_Curves; ++e) {
        const auto u = static_cast<std::size_t>(e);
        const Profile_Derivatives d = Derivatives_At(
            Prepare_Slopes(s.Shape_Code[u], s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u], s.Eta[u],
                           s.Lambda_Ratio),
            x);
        const Lsq_Slots slot = Lsq_Curve_Slots(s, e);
        if (slot.position) row[static_cast<std::size_t>(slot.position)] = d.by_position;
        row[static_cast<std::size_t>(slot.intensity)] = d.by_intensity;
        row[static_cast<std::size_t>(slot.width)] = d.by_width;
        if (slot.eta) row[static_cast<std::size_t>(slot.eta)] = d.by_eta;
      }
      sums.Add(row, s.Obs_Range[static_cast<std::size_t>(j)] - s.Calc_Range[static_cast<std::size_t>(j)]);
    }
    ASSERT_TRUE(sums.Match(ws, Sum_Bound)) << "trial " << trial;
  }
}

// Pseudo-Voigt curves and the background's terms write their slopes into
// the normal equations as doubles (their factors are doubles), and the
// products read such a slot without a low part: the same sums, point by
// point, from Derivatives_At and the terms as cos(k arccos u), with and
// without counting weights, 10 to 18 parameters, the doubles alone or
// beside the 80-bit slopes of G/G and L/L doublets. The last case has a
// curve so faint that its slopes fall below the normal doubles: it keeps
// 80-bit rows, which do not split either, and the blocks' sums are taken
// from 80-bit rows throughout.
TEST(ModelAccuracy, SlopesKeptAsDoublesGiveThePointByPointSums) {
  struct Case {
    const char* name;
    std::vector<Int> codes;
    Int background;
    bool counts;
    Real faint;  // the last curve's height, when not 0
  };
  const std::vector<Case> cases = {
      {"three pV doublets", {7, 7, 7}, 0, false, 0},
      {"pV doublets and a lone pV line, counts", {7, 8, 7, 7}, 0, true, 0},
      {"three pV doublets and three terms", {7, 7, 7}, 3, false, 0},
      {"three G/G doublets and three terms", {4, 4, 4}, 3, false, 0},
      {"two pV doublets and six terms, counts", {7, 7}, 6, true, 0},
      {"a faint pV doublet among three", {7, 7, 7}, 2, false, 1e-306L},
      {"an L/L doublet among pV doublets, counts", {1, 7, 7}, 1, true, 0},
  };
  // One workspace for all the cases, as for the steps of a refinement: the
  // table of the background's terms it keeps must follow the range's
  // points and the number of terms, which change from case to case.
  Lsq_Workspace ws;
  const Real start = 20;
  Int points = 301;
  for (const Case& k : cases) {
    const Int curves = static_cast<Int>(k.codes.size());
    points += 7;
    App_State s = Model_State(start, 0.02L, points, curves);
    for (Int e = 1; e <= curves; ++e) {
      const auto u = static_cast<std::size_t>(e);
      const Real height = (k.faint != 0 && e == curves) ? k.faint : 1000 - 150 * static_cast<Real>(e);
      Set_Curve(s, e, k.codes[u - 1], start + 1 + 1.2L * static_cast<Real>(e), height, 0.12L + 0.02L * static_cast<Real>(e));
      s.Eta[u] = 0.2L + 0.15L * static_cast<Real>(e);
    }
    s.Nb_Refined_Curves = s.Nb_Variable_Curves = curves;
    s.Bkg_Terms = k.background;
    s.Bkg_Coefficient.assign(static_cast<std::size_t>(k.background), 0);
    for (Int t = 0; t < k.background; ++t) s.Bkg_Coefficient[static_cast<std::size_t>(t)] = 40 / (1 + static_cast<Real>(t));
    s.Bkg_Range_Start = s.Range_Start;
    s.Bkg_Range_End = s.Range_End;
    s.Weighting = k.counts ? Weighting_Counts : Weighting_None;
    for (Int j = 1; j <= s.Nb_Points_Range; ++j)
      s.Obs_Range[static_cast<std::size_t>(j)] = 50 + 30 * std::sin(static_cast<Real>(j) / 7) + (j % 5);
    TForm5::Calcul_Chi2(s);
    Accumulate_Normal_Equations(s, ws);
    const Int n = ws.Nb_Params;
    ASSERT_EQ(n, Lsq_Nb_Params(s)) << k.name;

    Point_By_Point_Sums sums(n);
    std::vector<Real> row(static_cast<std::size_t>(n + 1));
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const Real x = s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step;
      const Real obs = s.Obs_Range[static_cast<std::size_t>(j)];
      const Real root_w = k.counts ? std::sqrt(1 / std::max(obs, Real(1))) : Real(1);
      for (Int e = 1; e <= curves; ++e) {
        const auto u = static_cast<std::size_t>(e);
        const Profile_Derivatives d = Derivatives_At(
            Prepare_Slopes(s.Shape_Code[u], s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u], s.Eta[u], s.Lambda_Ratio), x);
        const Lsq_Slots slot = Lsq_Curve_Slots(s, e);
        row[static_cast<std::size_t>(slot.position)] = root_w * d.by_position;
        row[static_cast<std::size_t>(slot.intensity)] = root_w * d.by_intensity;
        row[static_cast<std::size_t>(slot.width)] = root_w * d.by_width;
        if (slot.eta) row[static_cast<std::size_t>(slot.eta)] = root_w * d.by_eta;
      }
      const Real u = 2 * (x - s.Range_Start) / (s.Range_End - s.Range_Start) - 1;
      for (Int t = 0; t < k.background; ++t)
        row[static_cast<std::size_t>(Lsq_Background_Slot(s, t))] = root_w * std::cos(static_cast<Real>(t) * std::acos(u));
      sums.Add(row, root_w * (obs - s.Calc_Range[static_cast<std::size_t>(j)]));
    }
    // Slopes to 1e-16 of themselves (doubles), the terms' closed form to a
    // few 1e-18: sums within 1e-14 of their Cauchy-Schwarz scale.
    for (Int a = 1; a <= n; ++a) ASSERT_GT(sums.At(a, a), 0) << k.name << " slot " << a;
    EXPECT_TRUE(sums.Match(ws, 1e-14L)) << k.name;
  }
}

}  // namespace
}  // namespace tessaly
