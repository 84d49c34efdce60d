/*
 * Runs refinements on synthetic patterns and prints how each ended, asserting nothing: the end
 * code, iterations, fit quality, any simplex follow-up, the refined curves and the UI log. One
 * doublet starts off its true values and the yes/no question is answered N. Two overlapping
 * doublets start at 30 + d and 30.4 − d and it is answered Y, so at d = 0.2 both start at 30.2.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "fit/refinement.h"
#include "fit/refinement_patterns.h"
#include "support/fake_ui.h"
using namespace tessaly; using namespace tessaly::testing;
void Dump(App_State& s, Refinement_Report& r, Fake_Ui& ui) {
  printf("end %d it %d q %.6Lf simplex %d\n", (int)r.lsq_end, r.lsq_iterations, r.lsq_fit_quality, (int)r.simplex.has_value());
  if (r.simplex) printf("  simplex end %d it %d q %.6Lf\n", (int)r.simplex->end, r.simplex->iterations, r.simplex->fit_quality);
  for (Int k=1;k<=s.Nb_Curves;++k) printf("  %Lf %Lf %Lf\n", s.Pos_Alpha1[k], s.Int_Alpha1[k], s.Fwhm_Alpha1[k]);
  // rfind("progress", 0) is nonzero unless the entry starts with "progress", so those entries are
  // skipped and every other log line is printed.
  for (auto& l: ui.log) if (l.rfind("progress",0)) printf("   %s\n", l.c_str());
}
TEST(E, Run) {
  {
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{4, 30.0L, 1000, 0.3L}});
  s.File_Name = "/tmp/exp1.dat"; s.Output_Level = 1;
  Type_Curve(s, 1, 4, 30.1L, 800, 0.25L);
  Fake_Ui ui; ui.yes_no_answers = {'N'};
  auto r = TForm5::Calcul(s, ui); Dump(s, r, ui);
  }
  {  // two overlapping Lorentzian doublets
  App_State s = Synthetic_Pattern(28, 0.02L, 301, {{1, 30.0L, 1000, 0.3L}, {1, 30.4L, 600, 0.3L}});
  s.File_Name = "/tmp/exp2.dat"; s.Output_Level = 1;
  for (Real d : {0.05L, 0.1L, 0.15L, 0.2L, 0.3L}) {
  Type_Curve(s, 1, 1, 30.0L+d, 1000, 0.3L);
  Type_Curve(s, 2, 1, 30.4L-d, 600, 0.3L);
  Fake_Ui ui; ui.yes_no_answers = {'Y'};
  auto r = TForm5::Calcul(s, ui); printf("d=%Lf ", d); Dump(s, r, ui);
  }
  }
}
