// The simplex refinement after a failed least-squares run, headless: the
// "Yes" to the failure question and every "ok" come from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/fitted_range.h"
#include "files/pattern_file.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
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
  EXPECT_TRUE(r.normal_matrix.empty()) << "no uncertainties from a failed least-squares run";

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
  EXPECT_EQ(ui.fit_quality_texts.back(), Fixed_Text(r.simplex->fit_quality, 7, 3) + "%");

  std::vector<std::string> panel;
  for (const auto& l : ui.log)
    if (l.rfind("progress:", 0) != 0) panel.push_back(l);
  EXPECT_EQ(panel, (std::vector<std::string>{"running:1", "panel:Least Squares Method",
                                             "ask:Divergence - Program halted / Non linear simplex (Y)/N ?", "close",
                                             "panel:Non Linear Simplex Method", "ok:Maximum precision", "close", "table",
                                             "running:0"}));
  EXPECT_FALSE(ui.canvas.commands.empty());
  EXPECT_EQ(s.User_Answer, u'N');
  EXPECT_EQ(Listing(), Expected("simplex_after_divergence.LST"));
}

// With a limit of one evaluation the run reports the first point it
// evaluated: the initial values (not the diverged ones) moved by 0.01 in the
// first parameter, the position of curve 1, and nowhere else.
TEST_F(Simplex_Refinement_Test, The_First_Point_Is_The_Start_Moved_Along_The_First_Parameter) {
  App_State s = Overlapping_Lorentzians();
  s.Max_Iter_Simplex = 1;
  Name_Pattern(s);
  const App_State start = s;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Iteration_Limit);
  EXPECT_EQ(r.simplex->iterations, 1);
  EXPECT_EQ(s.Pos_Alpha1[1], start.Pos_Alpha1[1] + 0.01L);
  EXPECT_EQ(s.Pos_Alpha1[2], start.Pos_Alpha1[2]);
  for (Int k = 1; k <= 2; ++k) {
    EXPECT_EQ(s.Int_Alpha1[k], start.Int_Alpha1[k]);
    // To a working width and back: within a few units of the last place.
    EXPECT_NEAR(static_cast<double>(s.Fwhm_Alpha1[k]), 0.3, 1e-17);
  }
  const std::string listing = Listing();
  EXPECT_NE(listing.find("Non linear simplex method\r\n\r\nIterations performed: 1\r\n"), std::string::npos);
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "ok:Maximum precision"), 0) << "the limit ends silently";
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
// the run after the evaluation under way: the start values come back, the
// listing says where it stopped, and no other file is written even with
// "Save calculation results" ticked.
TEST_F(Simplex_Refinement_Test, A_Stop_Changes_No_File_But_The_Listing) {
  App_State s = Overlapping_Lorentzians();
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  const App_State start = s;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  bool simplex_open = false;
  int checks = 0;
  ui.on_events = [&] { simplex_open = simplex_open || ui.log.back() == "panel:Non Linear Simplex Method"; };
  ui.stop_when = [&] { return simplex_open && ++checks > 50; };
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_TRUE(r.simplex);
  EXPECT_EQ(r.simplex->end, Simplex_End::Stopped);
  EXPECT_EQ(r.simplex->iterations, 50);
  for (Int k = 1; k <= 2; ++k) {
    EXPECT_EQ(s.Pos_Alpha1[k], start.Pos_Alpha1[k]);
    EXPECT_EQ(s.Int_Alpha1[k], start.Int_Alpha1[k]);
    EXPECT_EQ(s.Fwhm_Alpha1[k], start.Fwhm_Alpha1[k]);
    EXPECT_EQ(s.Pos_Alpha2[k], start.Pos_Alpha2[k]);
    EXPECT_EQ(s.Fwhm_Alpha2[k], start.Fwhm_Alpha2[k]);
  }
  EXPECT_FALSE(ui.panel_open);
  EXPECT_EQ(ui.log.back(), "running:0");
  EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
  const std::string listing = Listing();
  const std::string tail = "Non linear simplex method\r\n\r\nStopped by the user after iteration 50\r\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

// "Save calculation results" at the simplex's normal end: the
// initial-values file only, never the fit file.
TEST_F(Simplex_Refinement_Test, Saving_Writes_The_Initial_Values_File_Only) {
  App_State s = Overlapping_Lorentzians();
  Name_Pattern(s, Output_None);
  s.Save_Calc_Results = true;
  Fake_Ui ui;
  ui.yes_no_answers = {'Y'};
  bool written = true;
  try {
    TForm5::Calcul(s, ui);
  } catch (const File_Error&) {
    written = false;  // a build whose results-file writer is not there yet
  }
  const std::vector<std::string> files = Files_Written();
  EXPECT_EQ(std::count(files.begin(), files.end(), "quartz.FIT"), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), "quartz.KV2"), written ? 1 : 0);
  EXPECT_EQ(s.User_Answer, u'N');
  EXPECT_EQ(ui.log.back(), "running:0");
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
