// A refinement stopped on a screen that keeps the values reached (the Python
// module's Ctrl+C): the curves stay where the run stood, as an iteration
// limit reached at that moment would have left them, never the start values
// a stop in the windows puts back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fit/refinement.h"
#include "fit/reliability.h"
#include "fit/listing_folder.h"
#include "fit/refinement_patterns.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Fake_Ui;
using testing::Misfit_Of;
using testing::Synthetic_Pattern;
using testing::Type_Curve;

class Stop_Keeps_Values_Test : public testing::Listing_Folder_Test {};

// Two overlapping doublets from a rough start, so that every iteration
// moves the curves well beyond the last bits.
App_State Two_Doublets() {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{4, 30.0L, 1000, 0.3L}, {3, 30.5L, 600, 0.25L}});
  Type_Curve(s, 1, 4, 29.9L, 700, 0.4L);
  Type_Curve(s, 2, 3, 30.6L, 400, 0.35L);
  return s;
}

// Sum of |Obs - Calc| over the range: the simplex's objective for the
// model the state holds in Calc_Range.
Real Absolute_Residual(const App_State& s) {
  Real sum = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    sum += std::fabs(s.Obs_Range[u] - s.Calc_Range[u]);
  }
  return sum;
}

// Stopped as iteration k begins, the run keeps the values of iteration
// k - 1: exactly what a limit of k - 1 iterations ends with.
TEST_F(Stop_Keeps_Values_Test, A_Stop_Keeps_What_An_Iteration_Limit_Then_Would_Leave) {
  struct Case {
    Int method;
    Int stop_at;
  };
  for (const Case c : {Case{Method_Gauss_Newton, 2}, Case{Method_Gauss_Newton, 3},
                       Case{Method_Levenberg_Marquardt, 2}, Case{Method_Levenberg_Marquardt, 4}}) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", stop at iteration " + std::to_string(c.stop_at));
    App_State limited = Two_Doublets();
    limited.Lsq_Method = c.method;
    limited.Max_Iter_Lsq = c.stop_at - 1;
    Fake_Ui quiet;
    ASSERT_EQ(TForm5::Calcul(limited, quiet).lsq_end, Lsq_End::Iteration_Limit);

    App_State s = Two_Doublets();
    s.Lsq_Method = c.method;
    Name_Pattern(s);
    const App_State start = s;
    Fake_Ui ui;
    ui.keep_values_on_stop = true;
    const std::string stop_line = "progress:Iteration: " + std::to_string(c.stop_at);
    ui.on_events = [&] {
      if (!ui.log.empty() && ui.log.back() == stop_line) ui.stop = true;
    };
    const Refinement_Report r = TForm5::Calcul(s, ui);

    EXPECT_EQ(r.lsq_end, Lsq_End::Stopped);
    for (Int k = 1; k <= 2; ++k) {
      const auto u = static_cast<std::size_t>(k);
      EXPECT_EQ(s.Pos_Alpha1[u], limited.Pos_Alpha1[u]) << k;
      EXPECT_EQ(s.Int_Alpha1[u], limited.Int_Alpha1[u]) << k;
      EXPECT_EQ(s.Fwhm_Alpha1[u], limited.Fwhm_Alpha1[u]) << k;
      EXPECT_EQ(s.Pos_Alpha2[u], Alpha2_Position(s.Pos_Alpha1[u], s.Lambda_Ratio)) << k;
      EXPECT_EQ(s.Int_Alpha2[u], s.Int_Alpha1[u] / 2) << k;
      EXPECT_EQ(s.Fwhm_Alpha2[u], s.Fwhm_Alpha1[u]) << k;
      EXPECT_NE(s.Pos_Alpha1[u], start.Pos_Alpha1[u]) << "the run moved the curves before it stopped";
    }
    // The fit quality is that of the values kept: evaluated from the
    // FWHMs here, from the working widths in the limited run, which agree
    // to rounding (80-bit sums of 301 points: 1e-12 leaves a wide margin).
    EXPECT_NEAR(static_cast<double>(s.Fit_Quality), static_cast<double>(limited.Fit_Quality), 1e-12);
    EXPECT_LT(Misfit_Of(s).squares, Misfit_Of(start).squares);
    EXPECT_FALSE(ui.panel_open);
    EXPECT_EQ(ui.log.back(), "running:0");
    const std::string listing = Listing();
    const std::string last = "Stopped by the user after iteration " + std::to_string(c.stop_at - 1) + "\r\n";
    ASSERT_GE(listing.size(), last.size());
    EXPECT_EQ(listing.substr(listing.size() - last.size()), last);
  }
}

// Overlapping Lorentzian doublets from a start that Gauss-Newton overshoots:
// least squares diverges in iteration 6 and the simplex takes over.
App_State Overlapping_Lorentzians() {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
  Type_Curve(s, 1, 1, 29.9L, 1000, 0.3L);
  Type_Curve(s, 2, 1, 30.4L, 300, 0.3L);
  return s;
}

// The simplex hands out trial points that are often worse than its best
// vertex; a stop keeps the best point it has evaluated, not the last.
TEST_F(Stop_Keeps_Values_Test, A_Stopped_Simplex_Keeps_The_Best_Point_It_Evaluated) {
  for (const Int stop_after : {1, 40, 200}) {
    SCOPED_TRACE("stop after " + std::to_string(stop_after) + " simplex evaluations");
    App_State s = Overlapping_Lorentzians();
    Name_Pattern(s, Output_None);
    const App_State start = s;
    Fake_Ui ui;
    ui.keep_values_on_stop = true;
    ui.yes_no_answers = {'Y'};
    // Every stop check of the simplex follows an evaluation, whose model
    // Calc_Range holds: its objective is recorded, and the last one
    // recorded is a worse point than the best for these stops.
    std::vector<Real> evaluated;
    bool in_simplex = false;
    ui.stop_when = [&] {
      if (!in_simplex) {
        for (const std::string& l : ui.log) in_simplex = in_simplex || l == "panel:Non Linear Simplex Method";
        return false;  // the lsq run, then the check before the first evaluation
      }
      evaluated.push_back(Absolute_Residual(s));
      return static_cast<Int>(evaluated.size()) >= stop_after;
    };
    const Refinement_Report r = TForm5::Calcul(s, ui);

    EXPECT_EQ(r.lsq_end, Lsq_End::Diverged);
    ASSERT_TRUE(r.simplex);
    EXPECT_EQ(r.simplex->end, Simplex_End::Stopped);
    // (The handling of events every 100 ms checks once more at the same
    // point: a repeat of the value before, which changes nothing below.)
    ASSERT_GE(static_cast<Int>(evaluated.size()), stop_after);
    // The start point itself was evaluated before the first check.
    Fake_Ui quiet;
    App_State rated_start = start;
    TForm5::Reliab_Fact(rated_start, quiet);
    Real best = Absolute_Residual(rated_start);
    for (const Real f : evaluated) best = std::min(best, f);
    // Kept and rated again from FWHMs: the same model to rounding
    // (a relative 1e-12 of the objective, far above 80-bit rounding).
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

// A stop at the divergence question or before the simplex's first
// evaluation has no values reached worth keeping: the start values come
// back, as in the windows.
TEST_F(Stop_Keeps_Values_Test, A_Stop_At_A_Divergence_Puts_The_Start_Values_Back) {
  for (const bool into_simplex : {false, true}) {
    SCOPED_TRACE(into_simplex ? "before the simplex's first evaluation" : "at the divergence question");
    App_State s = Overlapping_Lorentzians();
    Name_Pattern(s, Output_None);
    const App_State start = s;
    Fake_Ui ui;
    ui.keep_values_on_stop = true;
    if (into_simplex) {
      ui.yes_no_answers = {'Y'};
      ui.stop_when = [&] { return !ui.log.empty() && ui.log.back() == "panel:Non Linear Simplex Method"; };
    } else {
      ui.on_prompt = [&] { ui.stop = true; };
    }
    const Refinement_Report r = TForm5::Calcul(s, ui);
    EXPECT_EQ(r.lsq_end, into_simplex ? Lsq_End::Diverged : Lsq_End::Stopped);
    for (Int k = 1; k <= 2; ++k) {
      const auto u = static_cast<std::size_t>(k);
      EXPECT_EQ(s.Pos_Alpha1[u], start.Pos_Alpha1[u]) << k;
      EXPECT_EQ(s.Int_Alpha1[u], start.Int_Alpha1[u]) << k;
      EXPECT_EQ(s.Fwhm_Alpha1[u], start.Fwhm_Alpha1[u]) << k;
    }
  }
}

}  // namespace
}  // namespace tessaly
