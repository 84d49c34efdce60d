// Refining pseudo-Voigt doublets on a curved background, with Gauss-Newton,
// Levenberg-Marquardt and the simplex: a pattern made here from known lines
// with counting noise, refined from starts away from the truth, reaches the
// minimum of a textbook Levenberg-Marquardt written here (the lines and the
// background in user terms, a Jacobian of central differences), and the
// truth within its counting error. An eta the data push beyond 0 stays on
// the bound and is named in the warnings and the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "core/shapes.h"
#include "fit/background_model.h"
#include "fit/curve_warnings.h"
#include "fit/listing_folder.h"
#include "fit/model_state.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/refinement_patterns.h"
#include "fit/uncertainties.h"
#include "support/fake_ui.h"
#include "support/pseudo_voigt_reference.h"

namespace tessaly {
namespace {

using testing::Fake_Ui;
using testing::Range_X;

using testing::Pv_Data;
using testing::Pv_Model;

// The range of a state as the reference fit takes it.
Pv_Data Data_Of(const App_State& s) {
  Pv_Data d;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    d.x.push_back(Range_X(s, j));
    d.y.push_back(s.Obs_Range[static_cast<std::size_t>(j)]);
  }
  d.start = s.Range_Start;
  d.end = s.Range_End;
  d.ratio = s.Lambda_Ratio;
  return d;
}

// Two pseudo-Voigt doublets a little more than one FWHM apart between 67
// and 69.5 degrees (the K-alpha2 line of the first falls between them) on
// a curved background, counts drawn from the Poisson law (seeded).
const Pv_Model Truth = {{{67.74L, 1200, 0.10L, 0.35L}, {68.14L, 2500, 0.11L, 0.65L}}, {60, -8, 5}};

App_State Pattern(unsigned seed) {
  App_State s = testing::Model_State(67, 0.01L, 251, 2);
  s.Nb_Points_Pattern = 251;
  s.Pattern_End = s.Range_End;
  s.Pattern_Intensity.assign(252, 0);
  std::mt19937_64 random(seed);
  for (Int j = 1; j <= 251; ++j) {
    std::poisson_distribution<long> count(
        static_cast<double>(testing::Pv_Model_At(Truth, Range_X(s, j), s.Range_Start, s.Range_End, s.Lambda_Ratio)));
    s.Obs_Range[static_cast<std::size_t>(j)] = s.Pattern_Intensity[static_cast<std::size_t>(j)] = count(random);
  }
  s.File_Name = "quartz.xy";
  return s;
}

// The start: positions off by a fifth of a FWHM, heights 20 % low, FWHMs 30
// % wide, both etas at 0.5, the background from the lower hull.
Pv_Model Start_Of(App_State& s) {
  Pv_Model start{{{67.76L, 960, 0.13L, 0.5L}, {68.12L, 2000, 0.143L, 0.5L}}, {}};
  for (Int k = 1; k <= 2; ++k) {
    const auto& l = start.lines[static_cast<std::size_t>(k - 1)];
    testing::Type_Curve(s, k, Shapes::Pseudo_Voigt_Doublet, l.position, l.height, l.fwhm);
    s.Eta[static_cast<std::size_t>(k)] = l.eta;
  }
  Start_Background(s, 3);
  start.background = s.Bkg_Coefficient;
  return start;
}

class Profile_Refinement_Test : public testing::Listing_Folder_Test {};

TEST_F(Profile_Refinement_Test, BothMethodsReachTheTextbookMinimumAndTheTruth) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    App_State s = Pattern(seed);
    const Pv_Model start = Start_Of(s);
    const Pv_Model reference = testing::Pv_Reference_Fit(Data_Of(s), start);
    const Real reference_sum = testing::Pv_Sum_Of_Squares(Data_Of(s), reference);
    for (const Int method : {Method_Gauss_Newton, Method_Levenberg_Marquardt}) {
      App_State t = s;
      t.Lsq_Method = method;
      Fake_Ui ui;
      const Refinement_Report r = TForm5::Calcul(t, ui);
      ASSERT_EQ(r.lsq_end, Lsq_End::Converged) << seed << " " << method;
      EXPECT_EQ(r.nb_params, 11);  // 4 per doublet and 3 coefficients
      // The same minimum: the residual sums agree far below the noise's
      // share of them (each is a sum of 251 squares of order 100).
      EXPECT_NEAR(static_cast<double>(r.residual_sum), static_cast<double>(reference_sum), 1e-7 * static_cast<double>(reference_sum))
          << seed << " " << method;
      const auto sigma = Standard_Uncertainties(t, r);
      const auto bkg_sigma = Background_Uncertainties(t, r);
      for (std::size_t k = 1; k <= 2; ++k) {
        const auto& ref = reference.lines[k - 1];
        const auto& truth = Truth.lines[k - 1];
        ASSERT_TRUE(sigma[k].position && sigma[k].intensity && sigma[k].fwhm && sigma[k].eta);
        // At the textbook's minimum, to a hundredth of the counting error.
        EXPECT_NEAR(static_cast<double>(t.Pos_Alpha1[k]), static_cast<double>(ref.position), 0.01 * static_cast<double>(*sigma[k].position));
        EXPECT_NEAR(static_cast<double>(t.Int_Alpha1[k]), static_cast<double>(ref.height), 0.01 * static_cast<double>(*sigma[k].intensity));
        EXPECT_NEAR(static_cast<double>(t.Fwhm_Alpha1[k]), static_cast<double>(std::fabs(ref.fwhm)), 0.01 * static_cast<double>(*sigma[k].fwhm));
        EXPECT_NEAR(static_cast<double>(t.Eta[k]), static_cast<double>(ref.eta), 0.01 * static_cast<double>(*sigma[k].eta));
        // The truth within four standard uncertainties (counting noise).
        EXPECT_NEAR(static_cast<double>(t.Pos_Alpha1[k]), static_cast<double>(truth.position), 4 * static_cast<double>(*sigma[k].position)) << seed;
        EXPECT_NEAR(static_cast<double>(t.Int_Alpha1[k]), static_cast<double>(truth.height), 4 * static_cast<double>(*sigma[k].intensity)) << seed;
        EXPECT_NEAR(static_cast<double>(t.Fwhm_Alpha1[k]), static_cast<double>(truth.fwhm), 4 * static_cast<double>(*sigma[k].fwhm)) << seed;
        EXPECT_NEAR(static_cast<double>(t.Eta[k]), static_cast<double>(truth.eta), 4 * static_cast<double>(*sigma[k].eta)) << seed;
      }
      for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(bkg_sigma[k]);
        EXPECT_NEAR(static_cast<double>(t.Bkg_Coefficient[k]), static_cast<double>(reference.background[k]), 0.01 * static_cast<double>(*bkg_sigma[k]));
        EXPECT_NEAR(static_cast<double>(t.Bkg_Coefficient[k]), static_cast<double>(Truth.background[k]), 4 * static_cast<double>(*bkg_sigma[k])) << seed;
      }
      // The curves stand on the background: the difference is Obs - (curves + background).
      for (Int j = 1; j <= t.Nb_Points_Range; ++j) {
        const auto u = static_cast<std::size_t>(j);
        ASSERT_NEAR(static_cast<double>(t.Calc_Range[u]),
                    static_cast<double>(t.Curve_Profile[0][u] + t.Curve_Profile[1][u] + t.Curve_Profile[2][u]), 1e-9);
      }
    }
  }
}

// The pattern from the usual start with a third, Fixed Pos. curve far
// outside the range, which has no effect on the pattern and makes least
// squares stop on a singular matrix; a full listing.
App_State Simplex_Case(const std::function<void(App_State&)>& start_of) {
  App_State s = Pattern(4);
  s.Nb_Curves = 3;
  start_of(s);
  testing::Type_Curve(s, 3, 5, 80, 1e-6L, 0.2L, Status_Fixed_Pos);
  s.Output_Level = Output_Maxi;
  return s;
}

// The last eta line of curve 1 in the listing.
std::string Last_Eta_Line(const std::string& listing) {
  const std::size_t at = listing.rfind("Curve 1: eta (Lorentzian fraction) ");
  if (at == std::string::npos) return {};
  return listing.substr(at, listing.find("\r\n", at) - at);
}

// The simplex refines etas and coefficients too. A third, Fixed Pos.
// curve far outside the range has no effect on the pattern: least squares
// stops on a singular matrix, "Yes" hands over to the simplex, which
// restarts from the initial values (etas and background included) and
// lowers its objective, the sum of |Obs - Calc|, with every eta in 0..1.
TEST_F(Profile_Refinement_Test, SimplexRefinesEtaAndBackgroundToo) {
  App_State s = Simplex_Case(Start_Of);
  const App_State start = s;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_EQ(r.lsq_end, Lsq_End::Singular);
  ASSERT_TRUE(r.simplex);
  EXPECT_NE(r.simplex->end, Simplex_End::Divergence);
  // The least-squares test of its end polishes it: the listing ends with
  // the polished values and the last step that reached them.
  ASSERT_EQ(r.simplex->polish, Polish_End::Polished);
  const std::string last_eta = Last_Eta_Line(testing::Read_Bytes("quartz.LST"));
  ASSERT_FALSE(last_eta.empty()) << testing::Read_Bytes("quartz.LST");
  EXPECT_NE(last_eta.find(", last step "), std::string::npos) << last_eta;

  auto absolute_sum = [](const App_State& a) {
    App_State m = a;
    for (Int k = 1; k <= m.Nb_Curves; ++k)
      m.Fwhm_Alpha1[static_cast<std::size_t>(k)] = Working_Width(m.Shape_Code[static_cast<std::size_t>(k)], m.Fwhm_Alpha1[static_cast<std::size_t>(k)]);
    Real sum = 0;
    TForm5::Calcul_Chi2(m, sum);
    return sum;
  };
  EXPECT_LT(absolute_sum(s), absolute_sum(start) / 2);
  for (Int k = 1; k <= 2; ++k) {
    const auto u = static_cast<std::size_t>(k);
    EXPECT_GE(s.Eta[u], 0);
    EXPECT_LE(s.Eta[u], 1);
    EXPECT_NE(s.Eta[u], start.Eta[u]) << k;
  }
  EXPECT_NE(s.Bkg_Coefficient, start.Bkg_Coefficient);
  EXPECT_NEAR(static_cast<double>(s.Bkg_Coefficient[0]), static_cast<double>(Truth.background[0]), 10);
}

// A simplex end that the least-squares test leaves as it is: the simplex
// stopped after its first evaluations with the first curve 0.4 degrees
// (four FWHMs) below its line, which the bounded damped steps cannot cross
// within one least-squares iteration's evaluations (2 (P + 1)), so the
// simplex's values stand. The listing gives them without the last step of a
// least-squares trial that was dropped.
TEST_F(Profile_Refinement_Test, SimplexValuesAreListedWithoutAStepOfTheDroppedPolish) {
  App_State s = Simplex_Case([](App_State& a) {
    Start_Of(a);
    a.Pos_Alpha1[1] = 67.34L;
  });
  s.Max_Iter_Lsq = 1;
  s.Max_Iter_Simplex = 1;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_EQ(r.lsq_end, Lsq_End::Singular);
  ASSERT_TRUE(r.simplex);
  ASSERT_NE(r.simplex->polish, Polish_End::Polished);
  ASSERT_GT(r.simplex->polish_steps, 0);
  const std::string last_eta = Last_Eta_Line(testing::Read_Bytes("quartz.LST"));
  ASSERT_FALSE(last_eta.empty()) << testing::Read_Bytes("quartz.LST");
  EXPECT_EQ(last_eta.find("last step"), std::string::npos) << last_eta;
}

// A Gaussian doublet refined as pseudo-Voigt: eta is pushed below 0, stays
// at 0, and the warnings and the listing say "eta at bound", with
// Gauss-Newton (held in the step) and with Levenberg-Marquardt (projected
// on the bound, then held while the residual pulls it outwards).
TEST_F(Profile_Refinement_Test, EtaPushedOutIsHeldAtItsBound) {
  for (const Int method : {Method_Gauss_Newton, Method_Levenberg_Marquardt}) {
    SCOPED_TRACE(method);
    App_State s = testing::Synthetic_Pattern(28, 0.01L, 601, {{4, 30.0L, 1000, 0.3L}}, 0.002L, 20);
    s.File_Name = "quartz.xy";
    s.Output_Level = Output_Maxi;
    s.Lsq_Method = method;
    testing::Type_Curve(s, 1, Shapes::Pseudo_Voigt_Doublet, 30.02L, 900, 0.28L);
    s.Eta[1] = 0.3L;
    s.Bkg_Terms = 1;
    s.Bkg_Coefficient = {15};
    s.Bkg_Range_Start = s.Range_Start;
    s.Bkg_Range_End = s.Range_End;
    Fake_Ui ui;
    const Refinement_Report r = TForm5::Calcul(s, ui);
    ASSERT_EQ(r.lsq_end, Lsq_End::Converged);
    EXPECT_EQ(s.Eta[1], 0);
    EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[1]), 30.0, 1e-3);
    EXPECT_NEAR(static_cast<double>(s.Bkg_Coefficient[0]), 20, 1);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "Curve 1: eta at bound 0 (Gaussian)");
    const std::string listing = testing::Read_Bytes("quartz.LST");
    EXPECT_NE(listing.find(": eta of curve 1 at bound 0\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Curve 1: eta (Lorentzian fraction) 0.0000 (at bound 0: Gaussian), last step "),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("Warning - Curve 1: eta at bound 0 (Gaussian)\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Background: 1 Chebyshev term, refined\r\n  c0 = "), std::string::npos) << listing;
  }
}

// The damped method moves an eta by at most half its range in one step, as
// it moves a line by at most half its width: from a Gaussian start on a
// nearly Lorentzian line (noise-free) the first Gauss-Newton increment of
// eta is about 0.85, and the step is shortened to 0.5. The best point is
// read at every stop check (before each evaluation).
TEST_F(Profile_Refinement_Test, DampedStepMovesEtaByAtMostAHalf) {
  const Pv_Model truth{{{30.0L, 1000, 0.2L, 0.9L}}, {}};
  App_State s = testing::Model_State(29, 0.01L, 201, 1);
  s.Nb_Points_Pattern = 201;
  s.Pattern_End = s.Range_End;
  s.Pattern_Intensity.assign(202, 0);
  for (Int j = 1; j <= 201; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = s.Pattern_Intensity[static_cast<std::size_t>(j)] =
        testing::Pv_Model_At(truth, Range_X(s, j), s.Range_Start, s.Range_End, s.Lambda_Ratio);
  testing::Type_Curve(s, 1, Shapes::Pseudo_Voigt_Doublet, 30.0L, 1000, 0.2L);
  s.Eta[1] = 0.05L;
  s.Lsq_Method = Method_Levenberg_Marquardt;
  std::vector<Real> etas;
  Fake_Ui ui;
  ui.stop_when = [&] {
    etas.push_back(s.Eta[1]);
    return false;
  };
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_NEAR(static_cast<double>(s.Eta[1]), 0.9, 1e-6);
  ASSERT_GE(etas.size(), 2u);
  Real largest = 0;
  for (std::size_t k = 1; k < etas.size(); ++k) largest = std::max(largest, std::fabs(etas[k] - etas[k - 1]));
  // 0.5 to the rounding of the step's scaling.
  EXPECT_LE(largest, 0.5L * (1 + 1e-15L));
  EXPECT_GE(largest, 0.5L * (1 - 1e-15L)) << "the limit is what shortened the first step";
}

}  // namespace
}  // namespace tessaly
