// The simplex refinement after a failed least-squares run, headless: the
// "Yes" to the failure question and every "ok" come from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/fitted_range.h"
#include "files/pattern_file.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/reliability.h"
#include "fit/uncertainties.h"
#include "fit/listing_folder.h"
#include "fit/refinement_patterns.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Expected;
using testing::Fake_Ui;
using testing::Misfit_Of;
using testing::Synthetic_Pattern;
using testing::Type_Curve;

namespace fs = std::filesystem;

class Simplex_Refinement_Test : public testing::Listing_Folder_Test {};

// Two overlapping Lorentzian doublets from a start that Gauss-Newton
// overshoots: least squares diverges in iteration 6.
App_State Overlapping_Lorentzians(Int points = 301) {
  App_State s = Synthetic_Pattern(28, 6.0L / static_cast<Real>(points - 1), points,
                                  {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
  Type_Curve(s, 1, 1, 29.9L, 1000, 0.3L);
  Type_Curve(s, 2, 1, 30.4L, 300, 0.3L);
  return s;
}

TEST_F(Simplex_Refinement_Test, After_A_Divergence_Yes_Restarts_From_The_Initial_Values_And_Improves_Them) {
  App_State s = Overlapping_Lorentzians();
  Name_Pattern(s);
  const App_State start = s;
  const Real start_misfit = Misfit_Of(start).absolute;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);

  EXPECT_EQ(r.lsq_end, Lsq_End::Diverged);
  EXPECT_EQ(r.lsq_iterations, 6);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Maximum_Precision);
  EXPECT_EQ(r.simplex->iterations, 357);
  // Nothing of the failed least-squares run stays: the normal matrix is the
  // polished minimum's (see the test of a polished end below).
  EXPECT_EQ(r.normal_matrix.size(), 36u);

  // The point evaluated last fits far better than the start: the objective,
  // recomputed from the textbook shapes, is below the start's.
  EXPECT_LT(Misfit_Of(s).absolute, start_misfit / 3);
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[1]), 30.0, 0.01);
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[2]), 30.3, 0.01);
  for (Int k = 1; k <= 2; ++k) {
    const auto u = static_cast<std::size_t>(k);
    EXPECT_EQ(s.Pos_Alpha2[u], Alpha2_Position(s.Pos_Alpha1[u], s.Lambda_Ratio));
    EXPECT_EQ(s.Int_Alpha2[u], s.Int_Alpha1[u] / 2);
    EXPECT_EQ(s.Fwhm_Alpha2[u], s.Fwhm_Alpha1[u]);
  }
  // The simplex stopped at 99.945 %, short of the least-squares minimum
  // that the polish from its end then reached: its values are the ones
  // kept and shown.
  EXPECT_EQ(r.simplex->polish, Polish_End::Polished);
  EXPECT_EQ(r.simplex->polish_steps, 3);
  EXPECT_GT(r.simplex->residual_sum_start, 10 * r.simplex->residual_sum_lowest);
  EXPECT_EQ(ui.fit_quality_texts.back(), Fixed_Text(r.simplex->polish_fit_quality, 7, 3) + "%");
  EXPECT_EQ(ui.fit_quality_texts.back(), "99.997%");

  std::vector<std::string> panel;
  for (const auto& l : ui.log)
    if (l.rfind("progress:", 0) != 0) panel.push_back(l);
  EXPECT_EQ(panel, (std::vector<std::string>{"running:1", "panel:Least Squares Method",
                                             "ask:Divergence - Program halted / Non linear simplex (Y)/N ?", "close",
                                             "panel:Non Linear Simplex Method", "ok:Maximum precision", "table",
                                             "ok:Polished by least squares", "close", "running:0"}));
  EXPECT_FALSE(ui.canvas.commands.empty());
  EXPECT_EQ(s.User_Answer, u'N');
  EXPECT_EQ(Listing(), Expected("simplex_after_divergence.LST"));
}

// With a limit of one evaluation the simplex's end is the first point it
// evaluated: the initial values (not the diverged ones) moved by 0.01 in the
// first parameter, the position of curve 1, and nowhere else. Its results
// block and fit quality are those of that point; the least-squares polish
// then takes it to the minimum.
TEST_F(Simplex_Refinement_Test, The_First_Point_Is_The_Start_Moved_Along_The_First_Parameter) {
  App_State s = Overlapping_Lorentzians();
  s.Max_Iter_Simplex = 1;
  Name_Pattern(s);
  App_State first = s;
  first.Pos_Alpha1[1] += 0.01L;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Iteration_Limit);
  EXPECT_EQ(r.simplex->iterations, 1);
  // The fit quality of the first point, from the textbook shapes; 80-bit
  // sums over 301 points agree to far below this.
  EXPECT_NEAR(static_cast<double>(r.simplex->fit_quality), static_cast<double>(100 * testing::Fit_Ratio_Of(first)),
              1e-9);
  const std::string listing = Listing();
  EXPECT_NE(listing.find("Non linear simplex method\r\n\r\nIterations performed: 1\r\n"), std::string::npos);
  EXPECT_NE(listing.find("Reliability: " + Fixed_Text(r.simplex->fit_quality, 7, 3) +
                         " %\r\n\r\nPosition  Intensity   FWHM  Shape 1  Shape 2  Rel. Contr.\r\n"
                         "  29.910     1000.0     0.300    L    L"),
            std::string::npos)
      << listing;
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "ok:Maximum precision"), 0) << "the limit ends silently";
  EXPECT_EQ(r.simplex->polish, Polish_End::Polished);
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[1]), 30.0, 0.001);
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[2]), 30.3, 0.001);
}

// Only intensities and widths are refined; the positions stay as typed at
// every point the simplex hands out, so they are exactly the typed ones.
TEST_F(Simplex_Refinement_Test, Fixed_Pos_Curves_Never_Move) {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
  Type_Curve(s, 1, 1, 30.0L, 100, 1.0L, Status_Fixed_Pos);
  Type_Curve(s, 2, 1, 30.3L, 600, 1.0L, Status_Fixed_Pos);
  Name_Pattern(s, Output_None);
  const Real start_misfit = Misfit_Of(s).absolute;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Singular);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Maximum_Precision);
  EXPECT_EQ(r.simplex->iterations, 451);
  EXPECT_EQ(s.Pos_Alpha1[1], 30.0L);
  EXPECT_EQ(s.Pos_Alpha1[2], 30.3L);
  EXPECT_LT(Misfit_Of(s).absolute, start_misfit);
  EXPECT_TRUE(Files_Written().empty());
}

// The divergence test: runs that should succeed, from several starts, end
// by "Maximum precision" or "Convergence" although the test ran at every
// point they evaluated, rejected trial points included.
TEST_F(Simplex_Refinement_Test, Healthy_Runs_Never_Meet_The_Divergence_Test) {
  struct Case {
    Real separation, fwhm, shift, height_2;
    Simplex_End end;
  };
  const Case cases[] = {
      {0.1L, 0.2L, 0.1L, 300, Simplex_End::Convergence},
      {0.1L, 0.45L, -0.05L, 300, Simplex_End::Maximum_Precision},
      {0.15L, 0.45L, -0.1L, 300, Simplex_End::Convergence},
      {0.2L, 0.1L, -0.05L, 300, Simplex_End::Maximum_Precision},
      {0.3L, 0.45L, 0.1L, 900, Simplex_End::Maximum_Precision},
  };
  for (const Case& c : cases) {
    App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.0L + c.separation, 600, 0.3L}});
    Type_Curve(s, 1, 1, 30.0L + c.shift, 1000, c.fwhm);
    Type_Curve(s, 2, 1, 30.0L + c.separation - c.shift, c.height_2, c.fwhm);
    Name_Pattern(s, Output_None);
    Fake_Ui ui;
    ui.yes_no_answers = {'Y'};
    const Refinement_Report r = TForm5::Calcul(s, ui);
    SCOPED_TRACE(static_cast<double>(c.separation));
    ASSERT_TRUE(r.simplex);
    EXPECT_EQ(r.simplex->end, c.end);
    EXPECT_GT(r.simplex->fit_quality, 97);  // percent: sound decompositions
  }
}

// A Lorentzian line on a constant background of 200 counts that no curve
// models: least squares meets a singular matrix, and in the simplex the
// weak second curve swells into the background or walks out of the range;
// the run says so.
TEST_F(Simplex_Refinement_Test, A_Curve_Turning_Into_Background_Is_A_Divergence) {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}}, 0.01L, 200);
  s.Nb_Curves = 2;
  Type_Curve(s, 1, 1, 30.0L, 1000, 0.3L);
  Type_Curve(s, 2, 1, 30.5L, 10, 0.3L);
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Divergence);
  EXPECT_EQ(r.simplex->iterations, 223);

  // The panel keeps the message; the state holds what the table shows, the
  // start values, the table and the plot untouched, no results file written.
  EXPECT_EQ(s.Pos_Alpha1[2], 30.5L);
  EXPECT_EQ(s.Int_Alpha1[2], 10.0L);
  EXPECT_EQ(s.Fwhm_Alpha1[2], 0.3L);
  EXPECT_TRUE(ui.panel_open);
  EXPECT_EQ(ui.panel_text, "Divergence - Program halted");
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "table"), 0);
  EXPECT_TRUE(ui.canvas.commands.empty());
  EXPECT_EQ(s.Fwhm_Alpha2[2], s.Fwhm_Alpha1[2]);
  EXPECT_EQ(s.Int_Alpha2[2], s.Int_Alpha1[2] / 2);
  EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
  EXPECT_EQ(Listing(), Expected("simplex_divergence.LST"));
}

// A stop during the iterations (Escape, or the main window closing) ends
// the run after the evaluation under way and keeps the lowest point the
// simplex has evaluated: below its start, and never higher after more
// evaluations. The table, fit quality and listing show it; no results file
// is written even with "Save calculation results" ticked.
TEST_F(Simplex_Refinement_Test, A_Stop_Keeps_The_Lowest_Point_And_Writes_No_Results_File) {
  Real start_misfit = 0, previous = 0;
  for (const int stop_after : {20, 50, 80}) {
    SCOPED_TRACE(stop_after);
    App_State s = Overlapping_Lorentzians();
    Name_Pattern(s);
    s.Save_Calc_Results = true;
    // The simplex's objective, recomputed from the textbook shapes.
    start_misfit = Misfit_Of(s).absolute;
    Fake_Ui ui;
    ui.yes_no_answers = {'Y'};
    bool simplex_open = false;
    int checks = 0;
    ui.on_events = [&] { simplex_open = simplex_open || ui.log.back() == "panel:Non Linear Simplex Method"; };
    ui.stop_when = [&] { return simplex_open && ++checks > stop_after; };
    const Refinement_Report r = TForm5::Calcul(s, ui);
    ASSERT_TRUE(r.simplex);
    EXPECT_EQ(r.simplex->end, Simplex_End::Stopped);
    EXPECT_EQ(r.simplex->iterations, stop_after);
    EXPECT_EQ(r.simplex->polish, Polish_End::None);

    const Real kept = Misfit_Of(s).absolute;
    EXPECT_LT(kept, start_misfit);
    if (previous > 0) {
      EXPECT_LE(kept, previous);
    }
    previous = kept;
    for (Int k = 1; k <= 2; ++k) {
      const auto u = static_cast<std::size_t>(k);
      EXPECT_EQ(s.Pos_Alpha2[u], Alpha2_Position(s.Pos_Alpha1[u], s.Lambda_Ratio));
      EXPECT_EQ(s.Int_Alpha2[u], s.Int_Alpha1[u] / 2);
      EXPECT_EQ(s.Fwhm_Alpha2[u], s.Fwhm_Alpha1[u]);
    }
    EXPECT_EQ(ui.fit_quality_texts.back(), Fixed_Text(r.simplex->fit_quality, 7, 3) + "%");
    EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "table"), 1);
    EXPECT_FALSE(ui.panel_open);
    EXPECT_EQ(ui.log.back(), "running:0");
    EXPECT_EQ(ui.statuses,
              std::vector<std::string>{"Stopped after iteration " + std::to_string(stop_after) + ": its values are kept."});
    EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
    const std::string listing = Listing();
    const std::string n = std::to_string(stop_after);
    const std::string stop = "Non linear simplex method\r\n\r\nStopped by the user after iteration " + n +
                             "\r\nIterations performed: " + n +
                             "\r\n\r\nResults (Kalpha1 contribution): \r\nReliability: " +
                             Fixed_Text(r.simplex->fit_quality, 7, 3) + " %\r\n";
    EXPECT_NE(listing.find(stop), std::string::npos) << listing;
    // The simplex's narrow shape columns.
    EXPECT_NE(listing.find("    L    L        "), std::string::npos);
  }
}

// Sum of |Obs - Calc| over the range: the simplex's objective for the
// model Calc_Range holds.
Real Absolute_Residual(const App_State& s) {
  Real sum = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    sum += std::fabs(s.Obs_Range[u] - s.Calc_Range[u]);
  }
  return sum;
}

// The simplex hands out trial points that are often worse than its best
// vertex: a stop keeps the lowest point of all it has evaluated (the start
// included), not the last one.
TEST_F(Simplex_Refinement_Test, A_Stop_Keeps_Exactly_The_Lowest_Point_Evaluated_Not_The_Last) {
  for (const int stop_after : {1, 40, 200}) {
    SCOPED_TRACE("stop after " + std::to_string(stop_after) + " simplex evaluations");
    App_State s = Overlapping_Lorentzians();
    Name_Pattern(s, Output_None);
    const App_State start = s;
    Fake_Ui ui;
    ui.yes_no_answers = {'Y'};
    // Every stop check of the simplex after its first follows an
    // evaluation, whose model Calc_Range holds: its objective is recorded.
    std::vector<Real> evaluated;
    bool in_simplex = false;
    ui.stop_when = [&] {
      if (!in_simplex) {
        for (const std::string& l : ui.log) in_simplex = in_simplex || l == "panel:Non Linear Simplex Method";
        return false;  // least squares, then the check as the simplex opens
      }
      evaluated.push_back(Absolute_Residual(s));
      return static_cast<int>(evaluated.size()) >= stop_after;
    };
    const Refinement_Report r = TForm5::Calcul(s, ui);

    EXPECT_EQ(r.lsq_end, Lsq_End::Diverged);
    ASSERT_TRUE(r.simplex);
    EXPECT_EQ(r.simplex->end, Simplex_End::Stopped);
    // (The handling of events every 100 ms checks once more at the same
    // point: a repeat of the value before, which changes no minimum.)
    ASSERT_GE(static_cast<int>(evaluated.size()), stop_after);
    Fake_Ui quiet;
    App_State rated_start = start;
    TForm5::Reliab_Fact(rated_start, quiet);
    Real best = Absolute_Residual(rated_start);
    for (const Real f : evaluated) best = std::min(best, f);
    // Kept and rated again from FWHMs: the same model to rounding (a
    // relative 1e-12 of the objective, far above 80-bit rounding of 301
    // terms).
    EXPECT_NEAR(static_cast<double>(Absolute_Residual(s)), static_cast<double>(best),
                1e-12 * static_cast<double>(best));
    if (stop_after == 200) {
      EXPECT_LT(Absolute_Residual(s), Absolute_Residual(rated_start) / 2);
      EXPECT_GT(evaluated.back(), best) << "the last point evaluated is not the best: the case shows the difference";
    }
    for (Int k = 1; k <= 2; ++k) {
      const auto u = static_cast<std::size_t>(k);
      EXPECT_GT(s.Fwhm_Alpha1[u], 0) << "FWHMs again, never working widths";
      EXPECT_EQ(s.Int_Alpha2[u], s.Int_Alpha1[u] / 2) << k;
    }
    EXPECT_FALSE(ui.panel_open);
  }
}

// A stop as the simplex opens, before its first evaluation, has no point
// reached to keep: the start values come back.
TEST_F(Simplex_Refinement_Test, A_Stop_Before_The_First_Evaluation_Puts_The_Start_Values_Back) {
  App_State s = Overlapping_Lorentzians();
  Name_Pattern(s, Output_None);
  const App_State start = s;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  ui.stop_when = [&] { return !ui.log.empty() && ui.log.back() == "panel:Non Linear Simplex Method"; };
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Diverged);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Stopped);
  for (Int k = 1; k <= 2; ++k) {
    const auto u = static_cast<std::size_t>(k);
    EXPECT_EQ(s.Pos_Alpha1[u], start.Pos_Alpha1[u]) << k;
    EXPECT_EQ(s.Int_Alpha1[u], start.Int_Alpha1[u]) << k;
    EXPECT_EQ(s.Fwhm_Alpha1[u], start.Fwhm_Alpha1[u]) << k;
  }
  EXPECT_FALSE(ui.panel_open);
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_NE(ui.statuses.back().find(": the start values are kept."), std::string::npos) << ui.statuses.back();
}

// One Gaussian line (K-alpha1 alone) at 30 degrees, FWHM 0.3, on a small
// window of 21 points, typed half a width too high: Gauss-Newton meets a
// singular matrix and the simplex, from the typed values, stops at
// "Maximum precision" well before the minimum.
App_State One_Gaussian_Half_A_Width_Off(Real relative = 0.01L) {
  App_State s = Synthetic_Pattern(29.8L, 0.02L, 21, {{6, 30.0L, 1000, 0.3L}}, relative);
  Type_Curve(s, 1, 6, 30.15L, 1000, 0.3L);
  return s;
}

// The residual sum of squares of the true curve: the minimum lies at or
// below it.
Real Residual_Of_The_Truth(const App_State& s) {
  App_State truth = s;
  truth.Pos_Alpha1[1] = 30;
  truth.Int_Alpha1[1] = 1000;
  truth.Fwhm_Alpha1[1] = 0.3L;
  return Misfit_Of(truth).squares;
}

// The simplex's end lies far above the minimum (its residual sum of squares
// many times that of the true curve); the damped least-squares polish from
// it reaches the minimum, and that is what the run keeps, shows, lists and
// saves, saying "Polished by least squares".
TEST_F(Simplex_Refinement_Test, An_End_Away_From_The_Minimum_Is_Polished_By_Least_Squares) {
  App_State s = One_Gaussian_Half_A_Width_Off();
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  const Real truth = Residual_Of_The_Truth(s);
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Singular);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Maximum_Precision);
  // What the simplex alone used to report as its result.
  EXPECT_GT(r.simplex->residual_sum_start, 20 * truth);
  EXPECT_LT(r.simplex->fit_quality, 99.6L);

  EXPECT_EQ(r.simplex->polish, Polish_End::Polished);
  // The kept curve, rated from the textbook shape: at the minimum, no
  // higher than the truth (the 1% ripple moves the minimum a little below
  // it; 1e-9 leaves room for the rounding of the sums).
  EXPECT_LE(Misfit_Of(s).squares, truth * (1 + 1e-9L));
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[1]), 30.0, 1e-3);
  EXPECT_NEAR(static_cast<double>(s.Fwhm_Alpha1[1]), 0.3, 1e-3);
  EXPECT_NEAR(static_cast<double>(r.simplex->polish_fit_quality), static_cast<double>(100 * testing::Fit_Ratio_Of(s)),
              1e-9);
  EXPECT_EQ(ui.fit_quality_texts.back(), Fixed_Text(r.simplex->polish_fit_quality, 7, 3) + "%");
  EXPECT_TRUE(r.warnings.empty());

  // The polished minimum is a least-squares result and has its standard
  // uncertainties, here against the textbook formula written out: J of
  // I exp(-(x - P)^2 / w^2) at the kept values (w = FWHM / (2 sqrt(ln 2))),
  // sigma_i^2 = S / (N - 3) ((J^T J)^-1)_ii, the FWHM's 2 sqrt(ln 2) times w's.
  {
    const Real p = s.Pos_Alpha1[1], h = s.Int_Alpha1[1], k = 2 * std::sqrt(std::log(2.0L));
    const Real w = s.Fwhm_Alpha1[1] / k;
    Real a[3][3] = {}, sum = 0;
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
      const Real x = s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step, d = x - p;
      const Real g = std::exp(-(d * d) / (w * w));
      const Real row[3] = {h * g * 2 * d / (w * w), g, h * g * 2 * d * d / (w * w * w)};
      const Real res = s.Obs_Range[static_cast<std::size_t>(j)] - h * g;
      sum += res * res;
      for (int r1 = 0; r1 < 3; ++r1)
        for (int c1 = 0; c1 < 3; ++c1) a[r1][c1] += row[r1] * row[c1];
    }
    // The diagonal of the inverse by cofactors.
    const Real det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    const Real inverse_diagonal[3] = {(a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det,
                                      (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
                                      (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det};
    const Real factor = sum / static_cast<Real>(s.Nb_Points_Range - 3);
    const std::vector<Curve_Uncertainty> u = Standard_Uncertainties(s, r);
    ASSERT_TRUE(u[1].position && u[1].intensity && u[1].fwhm);
    EXPECT_NEAR(static_cast<double>(*u[1].position / std::sqrt(factor * inverse_diagonal[0])), 1.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(*u[1].intensity / std::sqrt(factor * inverse_diagonal[1])), 1.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(*u[1].fwhm / (k * std::sqrt(factor * inverse_diagonal[2]))), 1.0, 1e-6);
  }

  EXPECT_NE(std::find(ui.log.begin(), ui.log.end(), "ok:Polished by least squares"), ui.log.end());
  EXPECT_FALSE(ui.panel_open);
  // The simplex's block as it ends, then the polished values in the
  // least-squares block.
  const std::string listing = Listing();
  const std::string polished = "\r\nPolished by least squares - Iterations performed: " +
                               std::to_string(r.simplex->polish_steps) +
                               "\r\n\r\nResults (Kalpha1 contribution): \r\nReliability: " +
                               Fixed_Text(r.simplex->polish_fit_quality, 7, 3) +
                               " %\r\n\r\nPosition  Intensity   FWHM  Shape 1  Shape 2  Rel. Contr.\r\n  " +
                               Fixed_Text(s.Pos_Alpha1[1], 6, 3) + "     " + Fixed_Text(s.Int_Alpha1[1], 10, 1) +
                               "     " + Fixed_Text(s.Fwhm_Alpha1[1], 6, 3) + "      G   NONE        100.0%\r\n";
  ASSERT_GE(listing.size(), polished.size());
  EXPECT_EQ(listing.substr(listing.size() - polished.size()), polished) << listing;
  EXPECT_NE(listing.find("Maximum precision - Iterations performed: " + std::to_string(r.simplex->iterations) +
                         "\r\n\r\nResults (Kalpha1 contribution): \r\nReliability: " +
                         Fixed_Text(r.simplex->fit_quality, 7, 3) + " %\r\n"),
            std::string::npos);

  EXPECT_EQ(Files_Written(), (std::vector<std::string>{"quartz.FIT", "quartz.KV1", "quartz.LST"}));
  const std::string kv = testing::Read_Bytes("quartz.KV1");
  EXPECT_NE(kv.find("Reliability factor: " + Fixed_Text(r.simplex->polish_fit_quality, 7, 3) + " %\r\n"),
            std::string::npos);
}

// When the damped steps still lower the residual sum at their limit, the
// simplex's end is kept and reported as lying away from a minimum: a
// warning in the report, the listing and the panel. Here a narrow Gaussian
// is typed 0.2 degree beyond the end of the range (the line stands at 30):
// Gauss-Newton fails at once, the simplex stops at "Maximum precision"
// with nearly nothing fitted, and the damped steps, each moving the line
// by at most half its width, are still on their way after the 8 model
// evaluations that the least-squares limit of 1 allows one curve
// (2 (P + 1) x 1).
TEST_F(Simplex_Refinement_Test, An_End_The_Polish_Cannot_Settle_Is_Reported_Away_From_A_Minimum) {
  App_State s = Synthetic_Pattern(29.7L, 0.02L, 31, {{6, 30.0L, 1000, 0.3L}}, 0.05L);
  Type_Curve(s, 1, 6, 30.5L, 1000, 0.1L);
  s.Max_Iter_Lsq = 1;
  Name_Pattern(s);
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Singular);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Maximum_Precision);
  EXPECT_EQ(r.simplex->polish, Polish_End::Away_From_Minimum);
  EXPECT_EQ(r.simplex->polish_steps, 8);
  // No minimum, no uncertainties.
  EXPECT_FALSE(Standard_Uncertainties(s, r)[1].position);
  // The simplex's end stays: its residual sum, from the textbook shape, is
  // the one the polish started from, above the one it reached by far more
  // than a report could ignore (1e-6 of itself), and far above the
  // minimum (the sum of the true line).
  const Real kept = Misfit_Of(s).squares;
  EXPECT_NEAR(static_cast<double>(kept / r.simplex->residual_sum_start), 1.0, 1e-12);
  EXPECT_GT(kept, (1 + 1e-3L) * r.simplex->residual_sum_lowest);
  EXPECT_GT(kept, 10 * Residual_Of_The_Truth(s));
  EXPECT_EQ(ui.fit_quality_texts.back(), Fixed_Text(r.simplex->fit_quality, 7, 3) + "%");

  ASSERT_GE(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].rfind("The simplex ended away from a minimum: least squares from its end lowers the "
                                "residual sum of squares from ", 0),
            0u)
      << r.warnings[0];
  // The panel says so first, then names the curves to check.
  EXPECT_NE(std::find_if(ui.log.begin(), ui.log.end(),
                         [](const std::string& l) { return l.rfind("ok:Simplex ended away from a minimum", 0) == 0; }),
            ui.log.end());
  // The curves to check at the simplex's end follow, in the report and
  // at the end of the listing.
  std::string tail;
  for (const std::string& w : r.warnings) tail += "\r\nWarning - " + w;
  tail += "\r\n";
  const std::string listing = Listing();
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
  EXPECT_EQ(listing.find("Polished"), std::string::npos);
}

// "Save calculation results" at the simplex's normal end writes both results
// files, as at every normal end: the initial-values file and the fit file,
// whose columns hold the observed pattern and, at the values the run ended
// with, the calculated one.
TEST_F(Simplex_Refinement_Test, Saving_Writes_Both_Results_Files) {
  App_State s = Overlapping_Lorentzians();
  Name_Pattern(s, Output_None);
  s.Save_Calc_Results = true;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Maximum_Precision);
  EXPECT_EQ(Files_Written(), (std::vector<std::string>{"quartz.FIT", "quartz.KV2"}));
  EXPECT_EQ(s.User_Answer, u'N');
  EXPECT_EQ(ui.log.back(), "running:0");

  std::istringstream fit(testing::Read_Bytes("quartz.FIT"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(fit, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u + 301u);
  EXPECT_EQ(lines[0], "quartz.xy");
  EXPECT_EQ(lines[1], "2  elementary curves fitted");
  EXPECT_EQ(lines[2], "Reliability factor: " + Fixed_Text(s.Fit_Quality, 7, 3) + " %");
  for (Int j : {1, 101, 301}) {
    const Real x = 28 + (j - 1) * 0.02L;
    Real calc = 0;
    for (Int k = 1; k <= 2; ++k) {
      const auto u = static_cast<std::size_t>(k);
      calc += testing::Doublet({1, s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u]}, x, s.Lambda_Ratio);
    }
    std::istringstream row(lines[static_cast<std::size_t>(j) + 2]);
    double angle = 0, obs = 0, calculated = 0;
    row >> angle >> obs >> calculated;
    EXPECT_NEAR(angle, static_cast<double>(x), 0.0005);                           // 3 decimals
    EXPECT_NEAR(obs, static_cast<double>(s.Obs_Range[static_cast<std::size_t>(j)]), 0.05);  // 1 decimal
    EXPECT_NEAR(calculated, static_cast<double>(calc), 0.05 + 1e-9 * static_cast<double>(calc));
  }
}

// The pattern file for trying "Run" by hand (two L/L doublets at 30.0 and
// 30.3 degrees, FWHM 0.3, heights 1000 and 600, 1% ripple, 28..34 degrees by
// 0.02) and three starts: one that converges, one that meets a singular
// matrix and one that diverges; "Yes" then gives the simplex.
TEST_F(Simplex_Refinement_Test, Hand_Run_Starts_On_The_Two_Lorentzians_File) {
  struct Case {
    Real p1, i1, f1, p2, i2, f2;
    Lsq_End lsq_end;
    Int lsq_iterations;
    Int simplex_evaluations;  // 0: no simplex
  };
  const Case cases[] = {
      {30.05L, 900, 0.25L, 30.25L, 500, 0.35L, Lsq_End::Converged, 6, 0},
      {30.2L, 1000, 0.3L, 30.2L, 600, 0.3L, Lsq_End::Singular, 1, 393},
      {30.1L, 1000, 0.45L, 30.2L, 300, 0.45L, Lsq_End::Diverged, 14, 571},
  };
  for (const Case& c : cases) {
    App_State s;
    s.Nb_Curves = 2;
    s.Size_Curve_Arrays_For_Six();
    TForm2::Charge_Fichier(s, std::string(TESSALY_TEST_DATA) + "/two_lorentzians.dat");
    TForm2::Stocke_Domaine(s);
    Type_Curve(s, 1, 1, c.p1, c.i1, c.f1);
    Type_Curve(s, 2, 1, c.p2, c.i2, c.f2);
    Name_Pattern(s, Output_None);
    Fake_Ui ui;
    ui.yes_no_answers = {'Y'};
    const Refinement_Report r = TForm5::Calcul(s, ui);
    SCOPED_TRACE(static_cast<double>(c.p1));
    EXPECT_EQ(r.lsq_end, c.lsq_end);
    EXPECT_EQ(r.lsq_iterations, c.lsq_iterations);
    ASSERT_EQ(r.simplex.has_value(), c.simplex_evaluations > 0);
    if (r.simplex) {
      EXPECT_EQ(r.simplex->end, Simplex_End::Maximum_Precision);
      EXPECT_EQ(r.simplex->iterations, c.simplex_evaluations);
    }
    // The simplex stops when two consecutive points are close, not at the
    // minimum: a tenth of the FWHM.
    EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[1]), 30.0, 0.03);
    EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[2]), 30.3, 0.03);
  }
}

// Two overlapping Lorentzians typed ten times too narrow on a range of 0.8
// degree around them: least squares meets a singular matrix, and the
// simplex's early expansions try points whose lines leave the range. Only
// the best vertex is judged, so the run goes on to a sound decomposition
// (judging every trial point stopped it at evaluation 28 with a fit quality
// of 19%).
TEST_F(Simplex_Refinement_Test, A_Start_Ten_Times_Too_Narrow_Is_No_Divergence) {
  App_State s = Synthetic_Pattern(29.75L, 0.02L, 41, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
  Type_Curve(s, 1, 1, 29.9L, 1000, 0.03L);
  Type_Curve(s, 2, 1, 30.4L, 300, 0.03L);
  Name_Pattern(s, Output_None);
  const Real start_misfit = Misfit_Of(s).absolute;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Singular);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Maximum_Precision);
  EXPECT_GT(r.simplex->fit_quality, 99);  // percent
  EXPECT_LT(Misfit_Of(s).absolute, start_misfit / 5);
}

// One Gaussian line typed where the pattern holds nothing: the simplex
// shrinks it, and the width of its best vertex falls below a tenth of the
// step. Trial points whose line vanished between the points are passed over
// (their calculated pattern is 0 and cannot be rated); the collapse ends the
// run as a divergence, with the start values back.
TEST_F(Simplex_Refinement_Test, A_Width_Collapsing_Below_The_Step_Is_A_Divergence) {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{4, 30.0L, 1000, 0.3L}});
  s.Nb_Curves = 1;
  Type_Curve(s, 1, 6, 32.01L, 30, 0.05L);
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  const App_State start = s;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Divergence);
  EXPECT_EQ(ui.panel_text, "Divergence - Program halted");
  EXPECT_EQ(s.Pos_Alpha1[1], start.Pos_Alpha1[1]);
  EXPECT_EQ(s.Int_Alpha1[1], start.Int_Alpha1[1]);
  EXPECT_EQ(s.Fwhm_Alpha1[1], start.Fwhm_Alpha1[1]);
  EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
  const std::string listing = Listing();
  const std::string tail = "Divergence - Program halted after iteration " + std::to_string(r.simplex->iterations) + "\r\n\r\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

// A negative FWHM typed for a curve fits as its magnitude does; the simplex
// ends with the magnitude.
TEST_F(Simplex_Refinement_Test, A_Negative_Width_Ends_As_Its_Magnitude) {
  App_State s = Overlapping_Lorentzians();
  Type_Curve(s, 2, 1, 30.4L, 300, -0.3L);
  Name_Pattern(s, Output_None);
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_TRUE(r.simplex);
  ASSERT_NE(r.simplex->end, Simplex_End::Divergence);
  EXPECT_NEAR(static_cast<double>(s.Fwhm_Alpha1[2]), 0.3, 0.05);
  EXPECT_EQ(s.Fwhm_Alpha2[2], s.Fwhm_Alpha1[2]);
}

}  // namespace
}  // namespace tessaly
