// The test of the simplex's end point. The simplex stops at "Maximum
// precision" as soon as two points it evaluated in a row lie closer than its
// small limits, which any contraction towards the best vertex gives, and
// the sum of absolute residuals it minimises may then still be far above
// its minimum. Its end is therefore tested by the damped least squares of
// the damped refinement (Damped_Minimise: bounded steps, curves kept where
// the model means something, stops relative to the problem's scale) from
// that point, with the same limit of model evaluations, listing nothing of
// its steps. It has arrived when one of its stops ends it; the evaluation
// limit, parameters the data cannot tell apart at the end point, or a
// model that cannot be evaluated end it without arriving.
//
// Outcome, with S0 the residual sum of squares at the simplex's end and S1
// the lowest reached:
//  - (S0 - S1) <= Significant_Fall S0: the end is a minimum of S as far as
//    any report can tell; nothing changes (At_Minimum);
//  - otherwise, when the polish arrived: its lowest point is kept, as a
//    least-squares result (Polished);
//  - otherwise the simplex's end is kept and reported as lying away from a
//    minimum (Away_From_Minimum).
#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/refinement_run.h"

namespace tessaly::refinement {
namespace {

// A fall of S below this share of S is no fall a report could show: the
// fit quality moves in its seventh digit at most.
constexpr Real Significant_Fall = 1e-6L;

}  // namespace

void Curve_Point::Take(const App_State& s) {
  pos = s.Pos_Alpha1;
  height = s.Int_Alpha1;
  width = s.Fwhm_Alpha1;
  eta = s.Eta;
  background = s.Bkg_Coefficient;
}

void Curve_Point::Put(App_State& s) const {
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    s.Pos_Alpha1[u] = pos[u];
    s.Int_Alpha1[u] = height[u];
    s.Fwhm_Alpha1[u] = width[u];
  }
  s.Eta = eta;
  s.Bkg_Coefficient = background;
}

Polish_Outcome Polish_Simplex_End(Run& run) {
  App_State& s = run.s;
  Polish_Outcome out;

  Curve_Point end;
  end.Take(s);
  Real end_q = 0;
  try {
    end_q = TForm5::Calcul_Chi2(s);
  } catch (const Float_Error&) {
    // A last point whose lines all fall between the range points (the
    // iteration limit can end on one) has no model to start from.
    return out;
  }
  out.start_sum = out.lowest_sum = Residual_Sum_Of_Squares(s);
  out.lowest_q = end_q;
  out.lowest = end;

  // The simplex's end and its model in place again, whichever way the
  // polish leaves.
  auto restore_end = [&] {
    end.Put(s);
    TForm5::Calcul_Chi2(s);
  };

  const Int n = Lsq_Nb_Params(s);
  if (n < 1 || !(out.start_sum > 0)) {
    // Nothing to refine, or an exact fit: no sum can fall.
    out.end = Polish_End::At_Minimum;
    return out;
  }
  run.work.Size_For(s.Nb_Curves);

  Damped_Hooks hooks;
  hooks.evaluation_limit = Damped_Evaluation_Limit(s, n);
  hooks.evaluation = [&](Int k) {
    run.ui.Show_Progress("Least-squares polish: step " + std::to_string(k));
    run.Check_Stop();
    out.steps = k;
  };
  // The lowest point so far, below the simplex's end (the start of the
  // damped run may lie above it when the end had a curve beyond where the
  // model means something).
  hooks.taken = [&](Real q, Real sum) {
    if (!(sum < out.lowest_sum)) return;
    out.lowest.Take(s);
    out.lowest_sum = sum;
    out.lowest_q = q;
  };

  bool arrived = false;
  try {
    const Damped_Outcome polish = Damped_Minimise(run, end_q, hooks);
    arrived = polish.end == Damped_End::Converged;
    if (polish.sum <= out.lowest_sum) out.held = polish.held;
  } catch (const Float_Error&) {
    // Normal equations that are no finite numbers end the polish as a
    // singular matrix does: the lowest point so far stands.
  } catch (const Stop_Signal&) {
    restore_end();
    throw;
  }
  restore_end();

  if (out.start_sum - out.lowest_sum <= Significant_Fall * out.start_sum)
    out.end = Polish_End::At_Minimum;
  else
    out.end = arrived ? Polish_End::Polished : Polish_End::Away_From_Minimum;
  return out;
}

}  // namespace tessaly::refinement
