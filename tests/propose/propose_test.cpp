// The peak search against patterns built here from known doublets: the
// textbook line shapes, Bragg's law for the K-alpha2 line, counting noise
// drawn with a fixed seed, a background straight or sloping.
#include "propose/propose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "files/fitted_range.h"
#include "fit/refinement.h"
#include "background/anchors.h"
#include "background/subtraction.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Fake_Ui;

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

// Wavelengths, angstrom (K-alpha1, K-alpha2).
constexpr Real Cu_Ratio = 1.54439L / 1.540562L;
constexpr Real Mo_Ratio = 0.713590L / 0.709300L;

struct Peak {
  Int code;  // 1 L/L, 2 L/G, 3 G/L, 4 G/G
  Real position, height, fwhm;
};

struct Case {
  std::string name;
  Real lambda_ratio;
  Real start, step;
  Int points;
  Real background_left, background_right;  // straight background, counts
  std::vector<Peak> peaks;
};

Real Line(bool gaussian, Real x, Real c, Real h, Real f) {
  const Real u = 4 * (x - c) * (x - c) / (f * f);
  return gaussian ? h * std::exp(-std::log(2.0L) * u) : h / (1 + u);
}

// Bragg's law: sin(theta2) = (lambda2 / lambda1) sin(theta1).
Real Alpha2_Of(Real position, Real ratio) {
  const Real theta = position * 3.14159265358979323846264338327950288L / 360;
  return std::asin(ratio * std::sin(theta)) * 360 / 3.14159265358979323846264338327950288L;
}

Real Doublet(const Peak& p, Real x, Real ratio) {
  const bool g1 = p.code == 3 || p.code == 4;
  const bool g2 = p.code == 2 || p.code == 4;
  return Line(g1, x, p.position, p.height, p.fwhm) +
         Line(g2, x, Alpha2_Of(p.position, ratio), p.height / 2, p.fwhm);
}

// The pattern of a case with counting noise (a count y scatters by sqrt(y)),
// the fitted range the whole pattern.
App_State Pattern_Of(const Case& c, unsigned seed = 12345) {
  App_State s;
  s.Nb_Curves = 1;
  s.Size_Curve_Arrays_For_Six();
  s.Lambda_Ratio = c.lambda_ratio;
  s.Nb_Points_Pattern = c.points;
  s.Pattern_Start = c.start;
  s.Pattern_Step = c.step;
  s.Pattern_End = c.start + (c.points - 1) * c.step;
  s.Pattern_Intensity.assign(At(c.points) + 1, 0);
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0, 1);
  for (Int j = 1; j <= c.points; ++j) {
    const Real x = c.start + (j - 1) * c.step;
    Real y = c.background_left + (c.background_right - c.background_left) * (j - 1) / (c.points - 1);
    for (const Peak& p : c.peaks) y += Doublet(p, x, c.lambda_ratio);
    s.Pattern_Intensity[At(j)] = std::round(y + std::sqrt(y) * normal(random));
  }
  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  TForm2::Stocke_Domaine(s);
  return s;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"One_GG_Cu_Low_Angle", Cu_Ratio, 20, 0.02L, 301, 100, 100, {{4, 23, 2000, 0.15L}}},
      {"One_LL_Cu_High_Angle", Cu_Ratio, 115, 0.02L, 401, 150, 120, {{1, 120, 1500, 0.3L}}},
      {"GG_Pair_One_Fwhm_Apart", Cu_Ratio, 39, 0.01L, 201, 80, 80, {{4, 39.9L, 1500, 0.2L}, {4, 40.1L, 1000, 0.2L}}},
      {"LL_Pair_One_Fwhm_Apart", Cu_Ratio, 29, 0.01L, 201, 200, 150, {{1, 29.9L, 1800, 0.25L}, {1, 30.15L, 1200, 0.25L}}},
      {"Three_Mixed_Sloping", Cu_Ratio, 24, 0.01L, 501, 400, 150,
       {{3, 25, 1500, 0.12L}, {2, 26.5L, 900, 0.2L}, {4, 27.3L, 2500, 0.15L}}},
      {"Four_Mo_Low_Angle", Mo_Ratio, 14, 0.01L, 701, 300, 250,
       {{4, 15, 1000, 0.1L}, {1, 16.2L, 1600, 0.12L}, {3, 17.5L, 700, 0.15L}, {2, 19, 2200, 0.1L}}},
      {"Two_Mo_High_Angle", Mo_Ratio, 95, 0.02L, 501, 100, 60, {{1, 98, 800, 0.3L}, {4, 102, 1200, 0.35L}}},
      {"Five_Cu_Overlapping_Sloping", Cu_Ratio, 34, 0.01L, 801, 500, 200,
       {{4, 35, 2000, 0.15L}, {1, 35.8L, 800, 0.2L}, {4, 36.0L, 1200, 0.2L}, {3, 38.5L, 3000, 0.18L},
        {2, 40.5L, 600, 0.25L}}},
      {"Six_Cu_Wide_Range", Cu_Ratio, 20, 0.02L, 3001, 600, 100,
       {{4, 26.6L, 3000, 0.15L}, {1, 36.5L, 800, 0.2L}, {4, 50.1L, 1500, 0.2L}, {3, 60, 1000, 0.25L},
        {2, 68.1L, 500, 0.3L}, {1, 75.6L, 1200, 0.35L}}},
  };
  return cases;
}

// The proposed curves, for a failure message.
std::string Listed(const Propose::Proposal& p) {
  std::string out;
  for (const auto& c : p.curves)
    out += " (" + std::to_string(static_cast<double>(c.position)) + ", " +
           std::to_string(static_cast<double>(c.intensity)) + ", " + std::to_string(static_cast<double>(c.fwhm)) + ")";
  return out;
}

class Propose_Table : public ::testing::TestWithParam<Case> {};

// Every true curve has one proposed curve within a quarter of its FWHM,
// and nothing else is proposed.
TEST_P(Propose_Table, Finds_Every_Curve_Within_A_Quarter_Fwhm) {
  const Case& c = GetParam();
  const App_State s = Pattern_Of(c);
  const Propose::Proposal p = Propose::Propose_Curves(s, Max_Curves);
  ASSERT_EQ(p.curves.size(), c.peaks.size()) << c.name << Listed(p);
  EXPECT_TRUE(p.message.empty());
  for (std::size_t i = 0; i < c.peaks.size(); ++i) {
    // Both in increasing position: the i-th proposed curve answers the i-th peak.
    const Peak& truth = c.peaks[i];
    const Propose::Proposed_Curve& got = p.curves[i];
    EXPECT_NEAR(static_cast<double>(got.position), static_cast<double>(truth.position),
                static_cast<double>(truth.fwhm / 4))
        << c.name << " curve " << i + 1;
    // Heights and widths are starting values: within a factor of two.
    EXPECT_GT(got.intensity, truth.height / 2) << c.name << " curve " << i + 1;
    EXPECT_LT(got.intensity, truth.height * 2) << c.name << " curve " << i + 1;
    EXPECT_GT(got.fwhm, truth.fwhm / 2) << c.name << " curve " << i + 1;
    EXPECT_LT(got.fwhm, truth.fwhm * 2) << c.name << " curve " << i + 1;
  }
}

// The refinement's data: the pattern with the proposed background
// subtracted, as "Calculate bkg" then "Subtract bkg" leave it.
App_State Subtracted(const App_State& raw) {
  App_State s = raw;
  const Real_Array bkg = background::Proposed_Background(s.Pattern_Intensity, s.Nb_Points_Pattern, false);
  for (Int j = 1; j <= s.Nb_Points_Pattern; ++j)
    s.Pattern_Intensity[At(j)] = std::max<Real>(s.Pattern_Intensity[At(j)] - bkg[At(j)], 0);
  TForm2::Stocke_Domaine(s);
  return s;
}

struct Refined {
  std::vector<Peak> curves;
  Real residual_sum = 0;
};

// Refines from `start` with the true shapes (the proposal offers G/G; the
// user chooses the shapes), all curves Variable.
Refined Refine(App_State s, const std::vector<Peak>& start) {
  s.Nb_Curves = static_cast<Int>(start.size());
  s.Size_Curve_Arrays_For_Six();
  for (Int i = 1; i <= s.Nb_Curves; ++i) {
    const Peak& p = start[At(i - 1)];
    s.Shape_Code[At(i)] = p.code;
    s.Pos_Alpha1[At(i)] = p.position;
    s.Int_Alpha1[At(i)] = p.height;
    s.Fwhm_Alpha1[At(i)] = p.fwhm;
    s.Curve_Status[At(i)] = Status_Variable;
  }
  s.Nb_Fixed_Curves = s.Nb_Fixed_Pos_Curves = 0;
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = s.Nb_Curves;
  TForm2::Stocke_Domaine(s);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  Refined out;
  for (Int i = 1; i <= s.Nb_Curves; ++i)
    out.curves.push_back({s.Shape_Code[At(i)], s.Pos_Alpha1[At(i)], s.Int_Alpha1[At(i)], s.Fwhm_Alpha1[At(i)]});
  out.residual_sum = r.residual_sum;
  return out;
}

TEST_P(Propose_Table, Refinement_From_The_Proposal_Reaches_The_Minimum_Of_The_Truth) {
  const Case& c = GetParam();
  const App_State raw = Pattern_Of(c);
  const Propose::Proposal p = Propose::Propose_Curves(raw, Max_Curves);
  ASSERT_EQ(p.curves.size(), c.peaks.size()) << c.name;
  std::vector<Peak> proposed;
  for (std::size_t i = 0; i < c.peaks.size(); ++i)
    proposed.push_back({c.peaks[i].code, p.curves[i].position, p.curves[i].intensity, p.curves[i].fwhm});

  const App_State data = Subtracted(raw);
  const Refined from_truth = Refine(data, c.peaks);
  const Refined from_proposal = Refine(data, proposed);
  // The same minimum: residual sums equal to the convergence of the
  // iterations (they stop on small increments, which leaves each sum up to
  // about 1e-6 of itself above the minimum; another minimum of these
  // patterns lies percents away), positions to 1e-4 degree (along the
  // correlated directions of overlapping curves the iterations stop a few
  // 1e-5 apart).
  EXPECT_NEAR(static_cast<double>(from_proposal.residual_sum / from_truth.residual_sum), 1.0, 1e-5) << c.name;
  for (std::size_t i = 0; i < c.peaks.size(); ++i)
    EXPECT_NEAR(static_cast<double>(from_proposal.curves[i].position),
                static_cast<double>(from_truth.curves[i].position), 1e-4)
        << c.name << " curve " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Synthetic, Propose_Table, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The number asked for keeps the strongest curves by area, in increasing
// position.
TEST(Propose, Fewer_Curves_Asked_Keep_The_Largest_Areas) {
  const Case c{"", Cu_Ratio, 24, 0.01L, 501, 200, 200,
               {{4, 25, 1500, 0.12L}, {4, 26.5L, 900, 0.2L}, {4, 27.3L, 2500, 0.15L}}};
  // Areas proportional to height x FWHM: 180, 180, 375.
  const Propose::Proposal p = Propose::Propose_Curves(Pattern_Of(c), 1);
  EXPECT_EQ(p.found, 3);
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_NEAR(static_cast<double>(p.curves[0].position), 27.3, 0.15 / 4);
}

// Counting noise about a straight background: nothing, and a reason.
TEST(Propose, Flat_Noisy_Pattern_Proposes_Nothing_And_Says_So) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    const Propose::Proposal p =
        Propose::Propose_Curves(Pattern_Of({"", Cu_Ratio, 20, 0.01L, 2001, 300, 250, {}}, seed), Max_Curves);
    EXPECT_TRUE(p.curves.empty()) << "seed " << seed << ":" << Listed(p);
    EXPECT_EQ(p.message, Propose::No_Peak_Message);
  }
}

// One point far above its neighbours (a cosmic ray, a detector glitch) is
// no line: a line covers several points.
TEST(Propose, A_Single_Spike_Is_No_Curve) {
  App_State s = Pattern_Of({"", Cu_Ratio, 20, 0.01L, 1001, 200, 200, {}});
  s.Pattern_Intensity[500] += 3000;
  TForm2::Stocke_Domaine(s);
  const Propose::Proposal p = Propose::Propose_Curves(s, Max_Curves);
  EXPECT_TRUE(p.curves.empty()) << p.curves.size() << " curves, first at "
                                << (p.curves.empty() ? 0.0 : static_cast<double>(p.curves[0].position));
  EXPECT_EQ(p.message, Propose::No_Peak_Message);

  // Beside a real peak, the spike stays out and the peak is found.
  App_State t = Pattern_Of({"", Cu_Ratio, 20, 0.01L, 1001, 200, 200, {{4, 27, 1000, 0.15L}}});
  t.Pattern_Intensity[300] += 3000;
  TForm2::Stocke_Domaine(t);
  const Propose::Proposal q = Propose::Propose_Curves(t, Max_Curves);
  ASSERT_EQ(q.curves.size(), 1u);
  EXPECT_NEAR(static_cast<double>(q.curves[0].position), 27, 0.15 / 4);
}

// The fitted range bounds the search: a peak outside it is not proposed.
TEST(Propose, Only_The_Fitted_Range_Is_Searched) {
  App_State s = Pattern_Of({"", Cu_Ratio, 20, 0.01L, 1001, 200, 200, {{4, 23, 1000, 0.15L}, {4, 28, 1000, 0.15L}}});
  s.Range_Start = 26;
  s.Range_End = 30;
  TForm2::Stocke_Domaine(s);
  const Propose::Proposal p = Propose::Propose_Curves(s, Max_Curves);
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_NEAR(static_cast<double>(p.curves[0].position), 28, 0.15 / 4);
}

// A subtracted pattern (background zero) gives the same heights as the raw
// one above its background.
TEST(Propose, Heights_Are_Above_The_Background) {
  const Case c{"", Cu_Ratio, 24, 0.01L, 501, 800, 300, {{4, 26, 2000, 0.15L}}};
  const Propose::Proposal raw = Propose::Propose_Curves(Pattern_Of(c), Max_Curves);
  ASSERT_EQ(raw.curves.size(), 1u);
  // The background under the peak is about 600 counts; the proposal must
  // not carry it: within 10% of the true height (noise and the G shape).
  EXPECT_NEAR(static_cast<double>(raw.curves[0].intensity), 2000, 200);
}

TEST(Propose, Alpha1_Only_Proposes_Single_Lines) {
  const Case c{"", Cu_Ratio, 24, 0.01L, 501, 100, 100, {}};
  App_State s = Pattern_Of(c);
  // A single G line, no K-alpha2: its height is all K-alpha1.
  for (Int j = 1; j <= s.Nb_Points_Pattern; ++j)
    s.Pattern_Intensity[At(j)] += std::round(Line(true, 24 + (j - 1) * 0.01L, 26, 1000, 0.2L));
  s.Alpha1_Only = true;
  TForm2::Stocke_Domaine(s);
  const Propose::Proposal p = Propose::Propose_Curves(s, Max_Curves);
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_NEAR(static_cast<double>(p.curves[0].intensity), 1000, 100);
  Propose::Fill_Table(s, p.curves);
  EXPECT_EQ(s.Nb_Curves, 1);
  EXPECT_EQ(s.Shape_Code[1], 6);
}

// The first points of a pattern fall steeply onto a slowly rising background
// (the tail of the direct beam at low angles): the hull holds anchors a few
// points apart there, then one far away. Subtracted as "Subtract bkg" and
// --subtract-bkg do, that background keeps to its anchors over the long
// stretch, so the five points at the start change nothing downstream: the
// proposal finds every peak, and a refinement from the true curves gives the
// widths it gives on the same pattern without them.
TEST(Propose, A_Steep_Start_Changes_Nothing_Downstream) {
  const Case c{"", Cu_Ratio, 34, 0.01L, 801, 60, 140,
               {{4, 35, 2000, 0.15L}, {1, 36.2L, 800, 0.2L}, {4, 37.4L, 1200, 0.2L}, {3, 38.5L, 3000, 0.18L},
                {2, 40.5L, 600, 0.25L}}};
  auto subtracted = [](App_State s) {
    background::Subtract_Background(
        s, background::Proposed_Background(s.Pattern_Intensity, s.Nb_Points_Pattern, s.Simulated_Pattern));
    TForm2::Stocke_Domaine(s);
    return s;
  };
  const App_State plain = Pattern_Of(c);
  App_State steep = plain;
  const Real falling[] = {400, 300, 330, 250, 180};
  for (Int j = 1; j <= 5; ++j) steep.Pattern_Intensity[At(j)] = falling[At(j - 1)];
  const std::vector<background::Bkg_Anchor> anchors = background::Initial_Anchors(steep);
  Int longest = 0;
  for (std::size_t k = 1; k < anchors.size(); ++k) longest = std::max(longest, anchors[k].index - anchors[k - 1].index);
  ASSERT_GE(longest, 500) << "the fixture should hold a long stretch";
  ASSERT_LE(anchors[2].index, 10) << "after anchors a few points apart";

  const App_State s = subtracted(steep);
  const Propose::Proposal p = Propose::Propose_Curves(s, Max_Curves);
  ASSERT_EQ(p.curves.size(), c.peaks.size()) << Listed(p);
  for (std::size_t i = 0; i < c.peaks.size(); ++i)
    EXPECT_NEAR(static_cast<double>(p.curves[i].position), static_cast<double>(c.peaks[i].position),
                static_cast<double>(c.peaks[i].fwhm / 4))
        << "curve " << i + 1;

  // The two subtracted patterns still differ over the first 33 points (the
  // steep start's own anchors), which moves the widths by a few 1e-4 of
  // themselves; a background left in the pattern moves them by percents.
  const Refined with_steep_start = Refine(s, c.peaks);
  const Refined without = Refine(subtracted(plain), c.peaks);
  for (std::size_t i = 0; i < c.peaks.size(); ++i)
    EXPECT_NEAR(static_cast<double>(with_steep_start.curves[i].fwhm / without.curves[i].fwhm), 1, 2e-3)
        << "curve " << i + 1;
}

// ---- The curve table -----------------------------------------------------------

TEST(Propose_Table_Fill, Fills_Rows_As_GG_Variable_With_Derived_Alpha2) {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.Curve_Status[2] = Status_Fixed;
  Propose::Fill_Table(s, {{30, 1000, 0.2L, 0}, {40, 500, 0.3L, 0}});
  EXPECT_EQ(s.Nb_Curves, 2);
  for (Int i = 1; i <= 2; ++i) {
    EXPECT_EQ(s.Shape_Code[At(i)], 4);
    EXPECT_EQ(s.Curve_Status[At(i)], Status_Variable);
    EXPECT_EQ(s.Int_Alpha2[At(i)], s.Int_Alpha1[At(i)] / 2);
    EXPECT_EQ(s.Fwhm_Alpha2[At(i)], s.Fwhm_Alpha1[At(i)]);
  }
  // Textbook value: the Cu K-alpha2 line of a reflection at 30 degrees.
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha2[1]), 30.0763, 1e-4);
  EXPECT_EQ(s.Nb_Variable_Curves, 2);
  EXPECT_EQ(s.Nb_Fixed_Curves, 0);
}

TEST(Propose_Table_Fill, A_Click_Fills_An_Empty_Row_Then_Adds_Rows_Up_To_Six_And_Removes_The_Nearest) {
  App_State s;
  s.Nb_Curves = 2;
  s.Size_Curve_Arrays_For_Six();
  ASSERT_TRUE(Propose::Add_Curve(s, {30, 1000, 0.2L, 0}));
  EXPECT_EQ(s.Nb_Curves, 2) << "the first empty row takes the curve";
  EXPECT_EQ(s.Pos_Alpha1[1], 30);
  for (Real x : {31, 32, 33, 34, 35}) ASSERT_TRUE(Propose::Add_Curve(s, {x, 100, 0.2L, 0}));
  EXPECT_EQ(s.Nb_Curves, 6);
  EXPECT_FALSE(Propose::Add_Curve(s, {36, 100, 0.2L, 0})) << "six is the most";
  EXPECT_EQ(s.Nb_Variable_Curves, 6);

  ASSERT_TRUE(Propose::Remove_Nearest(s, 32.4L));
  EXPECT_EQ(s.Nb_Curves, 5);
  for (Int i = 1; i <= 5; ++i) EXPECT_NE(s.Pos_Alpha1[At(i)], 32) << "row " << i;
}

TEST(Propose_Table_Fill, Measure_At_Reads_The_Peak_Under_The_Click) {
  const App_State s = Pattern_Of({"", Cu_Ratio, 24, 0.01L, 501, 200, 150, {{4, 26, 2000, 0.15L}, {1, 28, 900, 0.25L}}});
  const auto c = Propose::Measure_At(s, 28.02L);
  ASSERT_TRUE(c);
  EXPECT_NEAR(static_cast<double>(c->position), 28, 0.25 / 4);
  EXPECT_GT(c->intensity, 900 / 2);
  EXPECT_LT(c->intensity, 900 * 2);
  EXPECT_FALSE(Propose::Measure_At(s, 40)) << "outside the fitted range";
}

// A click adds a curve only where "Propose curves" would see a peak: on
// flat ground (counting noise on the background), in the valley between two
// peaks, on a one-point spike, nothing is measured, and the refusal says why.
TEST(Propose_Table_Fill, Measure_At_Refuses_Where_No_Peak_Stands) {
  App_State s = Pattern_Of({"", Cu_Ratio, 24, 0.01L, 501, 200, 150, {{4, 26, 2000, 0.15L}, {1, 28, 900, 0.25L}}});
  // A spike of one point, as a cosmic ray leaves it: 600 counts on 190.
  const Int spike = 101;  // 25.00 degrees
  s.Pattern_Intensity[At(spike)] += 600;
  TForm2::Stocke_Domaine(s);
  struct Click {
    Real two_theta;
    const char* why;  // words of the refusal
  } refused[] = {{24.40L, "noise at 24.400"}, {24.70L, "noise"}, {25.00L, "noise at 25.000"},
                 {25.40L, "noise"}, {27.05L, "noise"}, {27.20L, "nearest lies at 2"}, {28.80L, "noise"},
                 {28.95L, "noise"}, {30.00L, "outside the fitted range"}};
  for (const Click& c : refused) {
    std::string why;
    const auto got = Propose::Measure_At(s, c.two_theta, &why);
    EXPECT_FALSE(got) << c.two_theta << ": a curve at " << got->position << ", " << got->intensity << " counts, FWHM "
                      << got->fwhm;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.two_theta << ": " << why;
    EXPECT_EQ(why.rfind("No curve added: ", 0), 0u) << why;
  }
  // The two peaks themselves, clicked a little off their tops.
  for (const Real x : {26.03L, 27.97L}) {
    std::string why;
    const auto got = Propose::Measure_At(s, x, &why);
    ASSERT_TRUE(got) << x << ": " << why;
    EXPECT_NEAR(static_cast<double>(got->position), std::round(static_cast<double>(x)), 0.15 / 4);
  }
}

}  // namespace
}  // namespace tessaly
