// Whole refinements run headless: synthetic patterns built here from known
// curves plus a small deterministic ripple, the screen answered by a script.
// The listings are compared byte for byte with files under data/ that were
// read line by line against the layout the listing must have.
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
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/reliability.h"
#include "fit/results_table.h"
#include "fit/listing_folder.h"
#include "fit/refinement_patterns.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Expected;
using testing::Fake_Ui;
using testing::Misfit;
using testing::Misfit_Of;
using testing::Synthetic_Pattern;
using testing::True_Curve;
using testing::Type_Curve;

namespace fs = std::filesystem;

class Refinement_Test : public testing::Listing_Folder_Test {};

// The user-facing values of curve k.
struct Values {
  Real pos, height, fwhm;
};
Values Curve_Values(const App_State& s, Int k) {
  const auto u = static_cast<std::size_t>(k);
  return {s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u]};
}

// Every iteration shows its number, then the fit quality.
std::vector<std::string> Progress_Lines(const Fake_Ui& ui) {
  std::vector<std::string> out;
  for (const auto& l : ui.log)
    if (l.rfind("progress:", 0) == 0) out.push_back(l);
  return out;
}
std::vector<std::string> Panel_Events(const Fake_Ui& ui) {
  std::vector<std::string> out;
  for (const auto& l : ui.log)
    if (l.rfind("progress:", 0) != 0) out.push_back(l);
  return out;
}

void Expect_Alpha2_Derived(const App_State& s) {
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (s.Shape_Code[u] <= 4) {
      EXPECT_EQ(s.Pos_Alpha2[u], Alpha2_Position(s.Pos_Alpha1[u], s.Lambda_Ratio)) << k;
    }
    EXPECT_EQ(s.Int_Alpha2[u], s.Int_Alpha1[u] / 2) << k;
    EXPECT_EQ(s.Fwhm_Alpha2[u], s.Fwhm_Alpha1[u]) << k;
  }
}

// ---- The completeness check of "Run" ----------------------------------------

TEST(Curve_Table_Complete, Every_Value_Must_Exceed_1e_10_In_Magnitude) {
  struct Case {
    Real fwhm_of_curve_2;
    bool complete;
  };
  for (const Case c : {Case{0, false}, Case{1e-11L, false}, Case{1e-10L, false}, Case{-0.2L, true}, Case{0.2L, true}}) {
    App_State s = testing::Model_State(20, 0.02L, 11, 3);
    testing::Set_Curve(s, 1, 4, 21, 100, 0.1L);
    testing::Set_Curve(s, 2, 4, -21, -100, c.fwhm_of_curve_2);
    testing::Set_Curve(s, 3, 4, 21.1L, 1e-9L, 0.1L);
    EXPECT_EQ(Curve_Table_Complete(s), c.complete) << static_cast<double>(c.fwhm_of_curve_2);
    EXPECT_EQ(s.Nb_Filled_Curves, c.complete ? 3 : 2);
  }
}

// ---- Least squares ------------------------------------------------------------

// One G/G doublet at 30 degrees, 301 points of 0.02 degrees.
App_State One_Gaussian_Doublet() {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{4, 30.0L, 1000, 0.3L}});
  Type_Curve(s, 1, 4, 30.1L, 800, 0.25L);
  return s;
}

TEST_F(Refinement_Test, One_Gaussian_Doublet_Converges_And_Reports_Everywhere) {
  App_State s = One_Gaussian_Doublet();
  Name_Pattern(s);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);

  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_EQ(r.lsq_iterations, 5);
  EXPECT_FALSE(r.simplex);

  // A 1% ripple moves the refined values a little off the true ones:
  // 0.001 degree in position and width, 0.5% in height.
  const Values v = Curve_Values(s, 1);
  EXPECT_NEAR(static_cast<double>(v.pos), 30.0, 1e-3);
  EXPECT_NEAR(static_cast<double>(v.height), 1000.0, 5.0);
  EXPECT_NEAR(static_cast<double>(v.fwhm), 0.3, 1e-3);  // a FWHM again, not a working width
  Expect_Alpha2_Derived(s);
  EXPECT_EQ(s.User_Answer, u'N');

  // The screen: panel, one progress text and one fit quality per
  // iteration, "Maximum precision" with ok, the table, the controls back.
  EXPECT_EQ(Panel_Events(ui), (std::vector<std::string>{"running:1", "panel:Least Squares Method", "ok:Maximum precision",
                                                        "close", "table", "running:0"}));
  ASSERT_EQ(Progress_Lines(ui).size(), 5u);
  EXPECT_EQ(Progress_Lines(ui)[4], "progress:Iteration: 5");
  ASSERT_EQ(ui.fit_quality_texts.size(), 5u);
  EXPECT_EQ(ui.fit_quality_texts.back(), Fixed_Text(r.lsq_fit_quality, 7, 3) + "%");
  EXPECT_FALSE(ui.panel_open);
  EXPECT_FALSE(ui.canvas.commands.empty()) << "the plot is redrawn at the normal end";

  // What the uncertainties are computed from: three parameters, the final
  // residual sum (checked against the textbook shapes) and a symmetric
  // normal matrix with a positive diagonal.
  EXPECT_EQ(r.nb_params, 3);
  EXPECT_EQ(r.nb_points, 301);
  const Misfit m = Misfit_Of(s);
  EXPECT_NEAR(static_cast<double>(r.residual_sum / m.squares), 1.0, 1e-12);  // summation order differs
  ASSERT_EQ(r.normal_matrix.size(), 9u);
  for (int a = 0; a < 3; ++a) {
    EXPECT_GT(r.normal_matrix[static_cast<std::size_t>(4 * a)], 0);
    for (int b = 0; b < 3; ++b)
      EXPECT_EQ(r.normal_matrix[static_cast<std::size_t>(3 * a + b)], r.normal_matrix[static_cast<std::size_t>(3 * b + a)]);
  }

  EXPECT_EQ(Listing(), Expected("one_gaussian_doublet.LST"));
}

TEST_F(Refinement_Test, Maxi_And_Mini_Write_The_Same_Listing_And_None_Writes_None) {
  std::string listings[2];
  for (int level : {Output_Maxi, Output_Mini}) {
    App_State s = One_Gaussian_Doublet();
    Name_Pattern(s, level);
    Fake_Ui ui;
    TForm5::Calcul(s, ui);
    listings[level - 1] = Listing();
  }
  EXPECT_EQ(listings[0], listings[1]);

  // "None": an existing listing stays as it was, and nothing else appears.
  {
    std::ofstream(Listing_Path(), std::ios::binary) << "an older listing\r\n";
  }
  App_State s = One_Gaussian_Doublet();
  Name_Pattern(s, Output_None);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_EQ(Listing(), "an older listing\r\n");
  EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
}

// Five doublets of every shape pair; curve 4 is Fixed Pos., curve 5 Fixed.
TEST_F(Refinement_Test, Five_Mixed_Curves_Keep_What_Is_Fixed) {
  const std::vector<True_Curve> truth{{1, 31.0L, 800, 0.25L},
                                      {2, 33.0L, 1200, 0.3L},
                                      {3, 35.5L, 500, 0.2L},
                                      {4, 38.0L, 900, 0.35L},
                                      {4, 41.0L, 400, 0.3L}};
  App_State s = Synthetic_Pattern(29, 0.02L, 701, truth);
  Name_Pattern(s);
  Type_Curve(s, 1, 1, 31.05L, 700, 0.3L);
  Type_Curve(s, 2, 2, 32.95L, 1100, 0.25L);
  Type_Curve(s, 3, 3, 35.45L, 550, 0.25L);
  Type_Curve(s, 4, 4, 38.0L, 800, 0.3L, Status_Fixed_Pos);
  Type_Curve(s, 5, 4, 41.0L, 400, 0.3L, Status_Fixed);

  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_EQ(r.lsq_iterations, 4);
  EXPECT_EQ(r.nb_params, 3 * 3 + 2);

  for (Int k = 1; k <= 4; ++k) {
    const Values v = Curve_Values(s, k);
    const True_Curve& t = truth[static_cast<std::size_t>(k - 1)];
    EXPECT_NEAR(static_cast<double>(v.pos), static_cast<double>(t.position), 2e-3) << k;
    EXPECT_NEAR(static_cast<double>(v.height / t.height), 1.0, 0.01) << k;
    EXPECT_NEAR(static_cast<double>(v.fwhm), static_cast<double>(t.fwhm), 3e-3) << k;
  }
  EXPECT_EQ(s.Pos_Alpha1[4], 38.0L) << "a Fixed Pos. curve keeps its position";
  EXPECT_EQ(s.Pos_Alpha1[5], 41.0L);
  EXPECT_EQ(s.Int_Alpha1[5], 400.0L);
  EXPECT_NEAR(static_cast<double>(s.Fwhm_Alpha1[5]), 0.3, 1e-17) << "the Fixed width goes through the working width and back";
  Expect_Alpha2_Derived(s);

  EXPECT_EQ(Listing(), Expected("five_mixed_curves.LST"));
}

TEST_F(Refinement_Test, Alpha1_Only_Pair) {
  App_State s = Synthetic_Pattern(28, 0.02L, 251, {{5, 30.0L, 600, 0.2L}, {6, 31.5L, 900, 0.3L}}, 0.01L, 0, true);
  s.Alpha1_Only = true;
  Name_Pattern(s);
  Type_Curve(s, 1, 5, 30.05L, 500, 0.25L);
  Type_Curve(s, 2, 6, 31.45L, 1000, 0.25L);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_EQ(r.lsq_iterations, 4);
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[1]), 30.0, 1e-3);
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[2]), 31.5, 1e-3);
  EXPECT_EQ(Listing(), Expected("alpha1_only_pair.LST"));
}

// A run told to keep no normal matrix (a batch run that shows no
// uncertainties) ends exactly where the designed run ends, with the same
// iterations and fit quality, only without the matrix and so without
// standard uncertainties in its results table.
TEST_F(Refinement_Test, A_Run_Keeping_No_Normal_Matrix_Ends_Alike_Without_Uncertainties) {
  App_State kept = One_Gaussian_Doublet(), dropped = One_Gaussian_Doublet();
  dropped.Keep_Normal_Matrix = false;
  Fake_Ui ui_kept, ui_dropped;
  const Refinement_Report a = TForm5::Calcul(kept, ui_kept);
  const Refinement_Report b = TForm5::Calcul(dropped, ui_dropped);
  EXPECT_EQ(a.lsq_end, b.lsq_end);
  EXPECT_EQ(a.lsq_iterations, b.lsq_iterations);
  EXPECT_EQ(a.lsq_fit_quality, b.lsq_fit_quality);
  EXPECT_EQ(a.residual_sum, b.residual_sum);
  EXPECT_EQ(kept.Pos_Alpha1[1], dropped.Pos_Alpha1[1]);
  EXPECT_EQ(kept.Int_Alpha1[1], dropped.Int_Alpha1[1]);
  EXPECT_EQ(kept.Fwhm_Alpha1[1], dropped.Fwhm_Alpha1[1]);
  EXPECT_EQ(a.normal_matrix.size(), 9u);
  EXPECT_TRUE(b.normal_matrix.empty());
  const Results_Table with = Make_Results_Table(kept, &a), without = Make_Results_Table(dropped, &b);
  ASSERT_EQ(with.curves.size(), 1u);
  ASSERT_EQ(without.curves.size(), 1u);
  EXPECT_TRUE(with.curves[0].sigma_position.has_value());
  EXPECT_FALSE(without.curves[0].sigma_position.has_value());
  EXPECT_EQ(with.curves[0].area, without.curves[0].area);
}

// Two curves typed at the same place have identical derivative columns.
TEST_F(Refinement_Test, Singular_Matrix_Declined_Ends_With_The_Start_Values) {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.4L, 600, 0.3L}});
  Name_Pattern(s);
  Type_Curve(s, 1, 1, 30.2L, 1000, 0.3L);
  Type_Curve(s, 2, 1, 30.2L, 600, 0.3L);
  const App_State before = s;
  Fake_Ui ui;
  ui.yes_no_answers = {'N'};
  const Refinement_Report r = TForm5::Calcul(s, ui);

  EXPECT_EQ(r.lsq_end, Lsq_End::Singular);
  EXPECT_EQ(r.lsq_iterations, 1);
  EXPECT_FALSE(r.simplex);
  EXPECT_TRUE(r.normal_matrix.empty());
  // No step was applied: the FWHMs are back, to the last bit or so.
  for (Int k = 1; k <= 2; ++k) {
    EXPECT_EQ(s.Pos_Alpha1[k], before.Pos_Alpha1[k]);
    EXPECT_EQ(s.Int_Alpha1[k], before.Int_Alpha1[k]);
    EXPECT_NEAR(static_cast<double>(s.Fwhm_Alpha1[k]), 0.3, 1e-17);
  }
  EXPECT_EQ(Panel_Events(ui),
            (std::vector<std::string>{"running:1", "panel:Least Squares Method",
                                      "ask:Singular matrix - Program halted / Non linear simplex (Y)/N ?", "close",
                                      "running:0"}));
  EXPECT_EQ(s.User_Answer, u'N');
  EXPECT_EQ(Listing(), Expected("singular_matrix.LST"));
}

// Overlapping Lorentzian doublets from a start that Gauss-Newton overshoots.
App_State Overlapping_Lorentzians() {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
  Type_Curve(s, 1, 1, 29.9L, 1000, 0.3L);
  Type_Curve(s, 2, 1, 30.4L, 300, 0.3L);
  return s;
}

TEST_F(Refinement_Test, Divergence_Declined_Keeps_The_Question_On_The_Panel) {
  App_State s = Overlapping_Lorentzians();
  Name_Pattern(s);
  const App_State before = s;
  Fake_Ui ui;
  ui.yes_no_answers = {'N'};
  const Refinement_Report r = TForm5::Calcul(s, ui);

  EXPECT_EQ(r.lsq_end, Lsq_End::Diverged);
  EXPECT_EQ(r.lsq_iterations, 6);
  EXPECT_FALSE(r.simplex);
  // The panel still shows the question; the table was not refilled and the
  // plot not redrawn, while the state holds the values of the diverging step.
  EXPECT_TRUE(ui.panel_open);
  EXPECT_EQ(ui.panel_text, "Divergence - Program halted / Non linear simplex (Y)/N ?");
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "table"), 0);
  EXPECT_TRUE(ui.canvas.commands.empty());
  // The state holds what the table shows, the start values, so that "Save"
  // writes what the user sees; the fit quality shown is theirs again.
  for (Int k = 1; k <= 2; ++k) {
    EXPECT_EQ(s.Pos_Alpha1[k], before.Pos_Alpha1[k]);
    EXPECT_EQ(s.Int_Alpha1[k], before.Int_Alpha1[k]);
    EXPECT_EQ(s.Fwhm_Alpha1[k], before.Fwhm_Alpha1[k]);
    EXPECT_EQ(s.Pos_Alpha2[k], before.Pos_Alpha2[k]);
    EXPECT_EQ(s.Fwhm_Alpha2[k], before.Fwhm_Alpha2[k]);
  }
  App_State shown = before;
  Fake_Ui quiet;
  TForm5::Reliab_Fact(shown, quiet);
  ASSERT_FALSE(ui.fit_quality_texts.empty());
  EXPECT_EQ(ui.fit_quality_texts.back(), quiet.fit_quality_texts.back());
  EXPECT_EQ(s.Fit_Quality, shown.Fit_Quality);
  EXPECT_EQ(s.User_Answer, u'N');
  EXPECT_EQ(ui.log.back(), "running:0");
  EXPECT_EQ(Listing(), Expected("divergence_declined.LST"));
}

// The limit is 100 in the program; a limit of 2 stops this run before it
// converges, the same path.
TEST_F(Refinement_Test, Iteration_Limit_Ends_Normally_Without_A_Message) {
  App_State s = One_Gaussian_Doublet();
  s.Max_Iter_Lsq = 2;
  Name_Pattern(s);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Iteration_Limit);
  EXPECT_EQ(r.lsq_iterations, 2);
  EXPECT_EQ(Panel_Events(ui),
            (std::vector<std::string>{"running:1", "panel:Least Squares Method", "close", "table", "running:0"}));
  EXPECT_EQ(r.normal_matrix.size(), 9u);
  Expect_Alpha2_Derived(s);
  EXPECT_EQ(Listing(), Expected("iteration_limit.LST"));
}

TEST_F(Refinement_Test, Every_Curve_Fixed_Ends_At_Maximum_Precision_In_Iteration_1) {
  App_State s = One_Gaussian_Doublet();
  Type_Curve(s, 1, 4, 30.1L, 800, 0.25L, Status_Fixed);
  Name_Pattern(s, Output_None);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_EQ(r.lsq_iterations, 1);
  EXPECT_EQ(r.nb_params, 0);
  EXPECT_EQ(s.Pos_Alpha1[1], 30.1L);
  EXPECT_EQ(s.Int_Alpha1[1], 800.0L);
}

// A Gauss-Newton step that throws a line beyond the second wavelength's
// limit: the error reaches the caller after the whole cleanup.
TEST_F(Refinement_Test, An_Error_Puts_Back_The_Start_Values_And_Closes_Everything) {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.4L, 600, 0.3L}});
  Name_Pattern(s);
  Type_Curve(s, 1, 1, 30.3L, 1000, 0.05L);
  Type_Curve(s, 2, 1, 30.1L, 600, 0.05L);
  const App_State before = s;
  Fake_Ui ui;
  EXPECT_THROW(TForm5::Calcul(s, ui), Float_Error);

  for (Int k = 1; k <= 2; ++k) {
    EXPECT_EQ(s.Pos_Alpha1[k], before.Pos_Alpha1[k]);
    EXPECT_EQ(s.Int_Alpha1[k], before.Int_Alpha1[k]);
    EXPECT_EQ(s.Fwhm_Alpha1[k], before.Fwhm_Alpha1[k]);
    EXPECT_EQ(s.Pos_Alpha2[k], before.Pos_Alpha2[k]);
  }
  EXPECT_FALSE(ui.panel_open);
  EXPECT_EQ(ui.log.back(), "running:0");
  EXPECT_EQ(s.User_Answer, u'N');
  for (const auto& t : ui.fit_quality_texts) EXPECT_EQ(t.find_first_of("ni"), std::string::npos) << t;
  // The listing is put in place with what it held (header, start values)
  // and a last line that names the fault; no temporary file stays.
  const std::string listing = Listing();
  const std::string fault = "\r\n\r\nError - Program halted after iteration ";
  const auto at = listing.find(fault);
  ASSERT_NE(at, std::string::npos) << listing;
  const std::string last = listing.substr(at + 4);
  EXPECT_NE(last.find("K-alpha2"), std::string::npos) << last;  // the fault's own message
  EXPECT_EQ(last.find("\r\n"), last.size() - 2) << "one line, the last";
  EXPECT_EQ(listing.find("Iterations"), std::string::npos);
  EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
}

TEST_F(Refinement_Test, Nothing_Is_Opened_Without_A_Fitted_Range) {
  App_State s = testing::Model_State(28, 0.02L, 0, 1);
  Type_Curve(s, 1, 4, 30, 100, 0.2L);
  Name_Pattern(s);
  Fake_Ui ui;
  EXPECT_THROW(TForm5::Calcul(s, ui), Float_Error);
  EXPECT_TRUE(ui.log.empty());
  EXPECT_TRUE(Files_Written().empty());
}

// A stop during the iterations (Escape, or the main window closing) keeps
// the values of the last completed iteration: the same values, fit quality
// and results block as a run whose iteration limit ends it there, with the
// stop line before the block; no results file although they were asked for.
TEST_F(Refinement_Test, A_Stop_During_The_Iterations_Keeps_The_Last_Completed_Iteration) {
  App_State two = One_Gaussian_Doublet();
  Name_Pattern(two);
  two.Max_Iter_Lsq = 2;
  Fake_Ui two_ui;
  ASSERT_EQ(TForm5::Calcul(two, two_ui).lsq_end, Lsq_End::Iteration_Limit);
  const std::string two_listing = Listing();

  App_State s = One_Gaussian_Doublet();
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  const App_State before = s;
  Fake_Ui ui;
  ui.on_events = [&] {
    if (!ui.log.empty() && ui.log.back() == "progress:Iteration: 3") ui.stop = true;
  };
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Stopped);
  EXPECT_EQ(r.lsq_iterations, 2);
  // Two iterations moved the curve well away from its start.
  EXPECT_GT(std::fabs(s.Pos_Alpha1[1] - before.Pos_Alpha1[1]), 0.05L);
  EXPECT_EQ(s.Pos_Alpha1[1], two.Pos_Alpha1[1]);
  EXPECT_EQ(s.Int_Alpha1[1], two.Int_Alpha1[1]);
  EXPECT_EQ(s.Fwhm_Alpha1[1], two.Fwhm_Alpha1[1]);  // a FWHM, never a working width
  Expect_Alpha2_Derived(s);
  EXPECT_EQ(ui.fit_quality_texts.back(), two_ui.fit_quality_texts.back());
  EXPECT_EQ(r.lsq_fit_quality, s.Fit_Quality);
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "table"), 1);
  EXPECT_FALSE(ui.panel_open);
  EXPECT_EQ(ui.log.back(), "running:0");
  EXPECT_EQ(ui.statuses, std::vector<std::string>{"Stopped after iteration 2: its values are kept."});
  EXPECT_FALSE(ui.canvas.commands.empty()) << "the plot shows the kept values";

  const std::string block = "Iterations performed: 2\r\n";
  const auto at = two_listing.find(block);
  ASSERT_NE(at, std::string::npos);
  std::string expected = two_listing;
  expected.insert(at, "Stopped by the user after iteration 2\r\n");
  EXPECT_EQ(Listing(), expected);
  EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
}

// A stop while "Maximum precision" waits for "ok" keeps the converged
// values, those of the iteration that converged; a stop while a failure
// question waits is a "No": the start values.
TEST_F(Refinement_Test, A_Stop_During_A_Prompt_Keeps_What_The_Prompt_Was_About) {
  App_State done = One_Gaussian_Doublet();
  Name_Pattern(done, Output_None);
  Fake_Ui done_ui;
  ASSERT_EQ(TForm5::Calcul(done, done_ui).lsq_end, Lsq_End::Converged);

  App_State s = One_Gaussian_Doublet();
  Name_Pattern(s);
  Fake_Ui ui;
  ui.on_prompt = [&] { ui.stop = true; };
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Stopped);
  EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "table"), 1);
  EXPECT_EQ(s.Pos_Alpha1[1], done.Pos_Alpha1[1]);
  EXPECT_EQ(s.Fwhm_Alpha1[1], done.Fwhm_Alpha1[1]);
  // The stop came before "Maximum precision - " reached the listing.
  EXPECT_NE(Listing().find("\r\n\r\nStopped by the user after iteration 5\r\nIterations performed: 5\r\n"),
            std::string::npos);
  EXPECT_EQ(Listing().find("Maximum precision"), std::string::npos);
  EXPECT_EQ(ui.statuses, std::vector<std::string>{"Stopped after iteration 5: its values are kept."});

  // Overlapping Lorentzians diverge in iteration 6; a stop during the
  // question keeps the start values.
  App_State d = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.3L, 600, 0.3L}});
  Type_Curve(d, 1, 1, 29.9L, 1000, 0.3L);
  Type_Curve(d, 2, 1, 30.4L, 300, 0.3L);
  Name_Pattern(d);
  Fake_Ui dui;
  dui.on_prompt = [&] { dui.stop = true; };
  EXPECT_EQ(TForm5::Calcul(d, dui).lsq_end, Lsq_End::Stopped);
  EXPECT_EQ(d.Pos_Alpha1[2], 30.4L);
  EXPECT_EQ(d.Int_Alpha1[2], 300.0L);
  EXPECT_EQ(d.Fwhm_Alpha1[2], 0.3L);
  EXPECT_EQ(std::count(dui.log.begin(), dui.log.end(), "table"), 0);
  EXPECT_EQ(dui.statuses, std::vector<std::string>{"Stopped after iteration 6: the start values are kept."});
  const std::string tail = "Divergence - Program halted\r\n\r\nStopped by the user after iteration 6\r\n";
  const std::string listing = Listing();
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

// ---- Mends of the ends of a run -------------------------------------------------

// The model holds the square of the working width, so a width refined from a
// negative start stays negative and fits as well as its magnitude: the run
// ends with the magnitude everywhere it shows or saves the FWHM.
TEST_F(Refinement_Test, A_Negative_Width_Ends_As_Its_Magnitude) {
  App_State s = One_Gaussian_Doublet();
  Type_Curve(s, 1, 4, 30.1L, 800, -0.25L);
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_NEAR(static_cast<double>(s.Fwhm_Alpha1[1]), 0.3, 1e-3);  // the 1% ripple, as above
  EXPECT_EQ(s.Fwhm_Alpha2[1], s.Fwhm_Alpha1[1]);
  EXPECT_TRUE(r.warnings.empty());
  const std::string listing = Listing();
  const std::string row = "  " + Fixed_Text(s.Pos_Alpha1[1], 6, 3) + "     " + Fixed_Text(s.Int_Alpha1[1], 10, 1) +
                          "     0.300      G      G";
  EXPECT_NE(listing.find(row), std::string::npos) << listing;
  // Line 7 of the initial-values file is the FWHM of curve 1: a space, not
  // a minus sign, before its digits.
  std::istringstream kv(testing::Read_Bytes(dir_ / "quartz.KV1"));
  std::string line;
  for (int n = 0; n < 7; ++n) std::getline(kv, line);
  ASSERT_EQ(line.size(), 24u) << line;  // 23 characters and the CR
  EXPECT_EQ(line[0], ' ') << line;
  EXPECT_NEAR(std::stod(line), 0.3, 1e-3) << line;
}

// A second curve typed where the pattern has no line: least squares
// reaches "Maximum precision" with that curve's intensity at 0. The run
// names it in the panel (with "ok"), after the listing's results block and
// in its report.
TEST_F(Refinement_Test, A_Curve_That_Found_No_Line_Is_Named) {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{4, 30.0L, 1000, 0.3L}});
  s.Nb_Curves = 2;
  Type_Curve(s, 1, 4, 30.0L, 900, 0.3L);
  Type_Curve(s, 2, 4, 31.0L, 100, 0.1L);
  Name_Pattern(s);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_LE(s.Int_Alpha1[2], 0);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].rfind("Curve 2: intensity ", 0), 0u) << r.warnings[0];
  EXPECT_NE(r.warnings[0].find(" is not positive"), std::string::npos) << r.warnings[0];
  EXPECT_EQ(Panel_Events(ui), (std::vector<std::string>{"running:1", "panel:Least Squares Method",
                                                        "ok:Maximum precision", "table",
                                                        "ok:Check curve 2: intensity not positive", "close",
                                                        "running:0"}));
  EXPECT_FALSE(ui.panel_open);
  const std::string listing = Listing();
  const std::string tail = "\r\nWarning - " + r.warnings[0] + "\r\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
  EXPECT_LT(listing.find("Rel. Contr."), listing.find("Warning - "));
}

// A fitted range of one point on a whole degree cannot be drawn (the axis
// spans no degree): the run that ends there raises the plot's error, and
// the results files it was asked to save are not written.
TEST_F(Refinement_Test, A_Run_That_Fails_At_The_End_Writes_No_Results_File) {
  App_State s = Synthetic_Pattern(20, 0.02L, 1, {{4, 20.0L, 1000, 0.3L}});
  Type_Curve(s, 1, 4, 20.0L, 900, 0.3L, Status_Fixed);
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  {
    std::ofstream(dir_ / "quartz.KV1", std::ios::binary) << "earlier results\r\n";
  }
  Fake_Ui ui;
  EXPECT_THROW(TForm5::Calcul(s, ui), Float_Error);
  EXPECT_EQ(Files_Written(), (std::vector<std::string>{"quartz.KV1", "quartz.LST"}));
  EXPECT_EQ(testing::Read_Bytes(dir_ / "quartz.KV1"), "earlier results\r\n");
  const std::string listing = Listing();
  EXPECT_NE(listing.find("Reliability: "), std::string::npos);
  EXPECT_NE(listing.find("\r\nError - Program halted after iteration 1: Floating point division by zero"),
            std::string::npos)
      << listing;
}

// A range whose observed intensities are all 0 draws, so the run ends
// normally and saves.
TEST_F(Refinement_Test, A_Range_Of_Zeros_Ends_Normally) {
  App_State s = testing::Model_State(28, 0.02L, 101, 1);
  Type_Curve(s, 1, 4, 29.0L, 100, 0.3L, Status_Fixed);
  s.Pattern_End = s.Range_End;
  s.Nb_Points_Pattern = 101;
  Name_Pattern(s);
  s.Save_Calc_Results = true;
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_TRUE(s.Plot_Ready);
  EXPECT_EQ(Files_Written(), (std::vector<std::string>{"quartz.FIT", "quartz.KV1", "quartz.LST"}));
}

// The listing grows under a temporary name beside its target: an earlier
// listing stays whole while the run is under way, and the new one takes its
// place at the end.
TEST_F(Refinement_Test, An_Earlier_Listing_Stays_Whole_Until_The_Run_Ends) {
  {
    std::ofstream(Listing_Path(), std::ios::binary) << "an older listing\r\n";
  }
  App_State s = One_Gaussian_Doublet();
  Name_Pattern(s);
  Fake_Ui ui;
  int checks = 0;
  std::size_t largest_hidden = 0;
  ui.on_events = [&] {
    ++checks;
    EXPECT_EQ(Listing(), "an older listing\r\n");
    for (const auto& name : Files_Written())
      if (name.rfind(".quartz.LST.", 0) == 0) largest_hidden = std::max(largest_hidden, testing::Read_Bytes(dir_ / name).size());
  };
  TForm5::Calcul(s, ui);
  EXPECT_GT(checks, 3);
  EXPECT_GT(largest_hidden, 100u) << "the header and the start values are on disk during the run";
  EXPECT_EQ(Listing(), Expected("one_gaussian_doublet.LST"));
  EXPECT_EQ(Files_Written(), std::vector<std::string>{"quartz.LST"});
}

}  // namespace
}  // namespace tessaly
