// The worked example of the README without typed starting values: load the
// pattern, "Calculate bkg" then "Subtract bkg", four curves, "Propose
// curves", the shapes of the README's table chosen, "Run". It must reach the
// README's result, the refinement from the shipped start.KV4.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/app_state.h"
#include "files/fitted_range.h"
#include "files/pattern_file.h"
#include "fit/refinement.h"
#include "plot/background.h"
#include "propose/propose.h"
#include "settings/curve_table.h"
#include "settings/initial_values.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Fake_Ui;

const std::string Examples = TESSALY_EXAMPLES;

// "Calculate bkg" accepted as proposed: the editing, ended at once by
// "Subtract bkg".
void Calculate_And_Subtract_Background(App_State& s) {
  Fake_Ui ui;
  ui.on_events = [&s] {
    s.Bkg_Subtract = true;
    s.Stop_Request = true;
  };
  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  TForm6::Calcul_Edition_Bkg(s, ui, [&s] { TForm2::Stocke_Domaine(s); });
}

struct Result {
  Real position[5], intensity[5], fwhm[5];
  Real residual_sum, fit_quality;
};

Result Refine(App_State& s) {
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
  Result out{};
  for (int k = 1; k <= 4; ++k) {
    out.position[k] = s.Pos_Alpha1[k];
    out.intensity[k] = s.Int_Alpha1[k];
    out.fwhm[k] = s.Fwhm_Alpha1[k];
  }
  out.residual_sum = r.residual_sum;
  out.fit_quality = r.lsq_fit_quality;
  return out;
}

TEST(Worked_Example, Propose_Curves_Then_Run_Reaches_The_Readme_Result) {
  // The README's path: start.KV4 loaded, background subtracted, Run.
  App_State typed;
  typed.Size_Curve_Arrays_For_Six();
  Load_Initial_Values_File(typed, Examples + "start.KV4");
  Calculate_And_Subtract_Background(typed);
  TForm2::Stocke_Domaine(typed);
  const Result readme = Refine(typed);

  // Without typing: the bare pattern, the same background, four curves
  // proposed, then the shapes of the README's table (clicks only).
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  TForm2::Charge_Fichier(s, Examples + "doublets.dat");
  Calculate_And_Subtract_Background(s);
  TForm2::Stocke_Domaine(s);
  const Propose::Proposal p = Propose::Propose_Curves(s, 4);
  ASSERT_EQ(p.curves.size(), 4u);
  Propose::Fill_Table(s, p.curves);
  const Int g = Curve_Table::Shape_G, l = Curve_Table::Shape_L;
  Curve_Table::Choose_Shape(s, 2, true, l, l);   // L/L
  Curve_Table::Choose_Shape(s, 3, false, g, l);  // G/L
  Curve_Table::Choose_Shape(s, 4, true, l, g);   // L/G
  EXPECT_EQ(s.Shape_Code[1], 4);
  EXPECT_EQ(s.Shape_Code[2], 1);
  EXPECT_EQ(s.Shape_Code[3], 3);
  EXPECT_EQ(s.Shape_Code[4], 2);
  const Result proposed = Refine(s);

  // The same minimum: the iterations stop on small increments, which
  // leaves residual sums within about 1e-6 of each other; along the
  // correlated directions of the overlapping curves 2 and 3 the values
  // stop up to a few 1e-5 apart (the README prints three decimals).
  EXPECT_NEAR(static_cast<double>(proposed.residual_sum / readme.residual_sum), 1.0, 1e-5);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NEAR(static_cast<double>(proposed.position[k]), static_cast<double>(readme.position[k]), 1e-4) << k;
    EXPECT_NEAR(static_cast<double>(proposed.intensity[k] / readme.intensity[k]), 1.0, 1e-3) << k;
    EXPECT_NEAR(static_cast<double>(proposed.fwhm[k]), static_cast<double>(readme.fwhm[k]), 2e-4) << k;
  }

  // And that is the README's table, to the digits it prints.
  const double position[] = {0, 37.650, 38.424, 38.706, 40.301};
  const double intensity[] = {0, 2432, 3620, 1446, 897};
  const double fwhm[] = {0, 0.142, 0.187, 0.231, 0.304};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NEAR(static_cast<double>(proposed.position[k]), position[k], 0.0005) << k;
    EXPECT_NEAR(static_cast<double>(proposed.intensity[k]), intensity[k], 0.5) << k;
    EXPECT_NEAR(static_cast<double>(proposed.fwhm[k]), fwhm[k], 0.0005) << k;
  }
  EXPECT_NEAR(static_cast<double>(proposed.fit_quality), 99.90, 0.005);
}

}  // namespace
}  // namespace tessaly
