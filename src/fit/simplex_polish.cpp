// The test of the simplex's end point. The simplex stops at "Maximum
// precision" as soon as two points it evaluated in a row lie closer than its
// small limits, which any contraction towards the best vertex gives, and
// the sum of absolute residuals it minimises may then still be far above
// its minimum. Its end is therefore tested by damped least squares
// (Levenberg-Marquardt over the parameters and working widths of the
// Gauss-Newton step) from that point:
//   (N + lambda D) delta = b,   D = diag(N), kept as a running maximum,
// a step that lowers the residual sum of squares S taken (lambda / 10), one
// that does not refused (lambda x 10) and solved again from the same N and
// b. The polish ends where S no longer falls: a taken step with every
// increment below the Gauss-Newton limits, a taken step that lowers S by
// less than Stationary_Fall of itself, or lambda beyond 1e15 (no step
// however short lowers S). A singular N or the step limit (the least-squares
// iteration limit) ends it without reaching such a point.
//
// Outcome, with S0 the sum at the simplex's end and S1 the lowest reached:
//  - (S0 - S1) <= Significant_Fall S0: the end is a minimum of S as far as
//    any report can tell; nothing changes (At_Minimum);
//  - otherwise, when the polish reached a point where S no longer falls:
//    that point is kept, as a least-squares result (Polished);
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
// A taken step that lowers S by less than this share of S: the polish has
// arrived.
constexpr Real Stationary_Fall = 1e-9L;
// Increments below these limits (strictly) count as arrived, as in the
// Gauss-Newton run: degrees 2-theta for positions and working widths,
// counts for intensities.
constexpr Real Small_Position = 0.0005L;
constexpr Real Small_Width = 0.0005L;
constexpr Real Small_Intensity = 0.5L;

constexpr Int First_Lambda_Exponent = -3;
constexpr Int Last_Lambda_Exponent = 15;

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
  Lsq_Workspace& work = run.work;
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
  const Int nrc = s.Nb_Refined_Curves;
  if (n < 1 || !(out.start_sum > 0)) {
    // Nothing to refine, or an exact fit: no sum can fall.
    out.end = Polish_End::At_Minimum;
    return out;
  }
  work.Size_For(s.Nb_Curves);
  const auto nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  Real_Array normal(nn + 1, 0), rhs(static_cast<std::size_t>(n) + 1, 0), scale(static_cast<std::size_t>(n) + 1, 0);

  bool arrived = false;
  bool equations_ready = false;
  Int lambda_exponent = First_Lambda_Exponent;
  Curve_Point& best = out.lowest;

  try {
    // At most the least-squares iteration limit of damped steps, taken and
    // refused alike: a well-posed polish arrives in a few dozen.
    for (Int step = 1; step <= s.Max_Iter_Lsq && !arrived; ++step) {
      run.ui.Show_Progress("Least-squares polish: step " + std::to_string(step));
      run.Check_Stop();
      out.steps = step;

      // Equations whose sums or increments are no finite numbers end the
      // polish as a singular matrix does: the simplex's result stands.
      try {
        if (!equations_ready) {
          // The state holds the lowest point and its model.
          Accumulate_Normal_Equations(s, work);
          Hold_At_Bounds(s, run.layout, work);
          std::copy(work.Normal_Matrix.begin() + 1, work.Normal_Matrix.begin() + 1 + static_cast<std::ptrdiff_t>(nn),
                    normal.begin() + 1);
          std::copy(work.Normal_Rhs.begin() + 1, work.Normal_Rhs.begin() + 1 + n, rhs.begin() + 1);
          for (Int a = 1; a <= n; ++a) {
            const auto u = static_cast<std::size_t>(a);
            scale[u] = std::max(scale[u], work.Matrix(a, a));
          }
          equations_ready = true;
        }

        const Real lambda = std::pow(Real(10), static_cast<Real>(lambda_exponent));
        std::copy(normal.begin() + 1, normal.begin() + 1 + static_cast<std::ptrdiff_t>(nn),
                  work.Normal_Matrix.begin() + 1);
        std::copy(rhs.begin() + 1, rhs.begin() + 1 + n, work.Normal_Rhs.begin() + 1);
        for (Int a = 1; a <= n; ++a) work.Matrix(a, a) += lambda * scale[static_cast<std::size_t>(a)];
        work.Nb_Params = n;
        if (Solve_Normal_Equations(work) == Lsq_Outcome::Singular_Matrix) break;
      } catch (const Float_Error&) {
        break;
      }

      const Real* delta = work.Normal_Rhs.data();
      const Extra_Increments extra = Apply_Extra_Increments(run, delta, best.eta, best.background);
      Int small = 0;
      for (Int k = 1; k <= s.Nb_Curves; ++k) {
        const auto u = static_cast<std::size_t>(k);
        const Lsq_Slots slot = Lsq_Curve_Slots(s, k);
        if (slot.intensity == 0) continue;
        const Real dp = slot.position ? delta[slot.position] : 0;
        const Real di = delta[slot.intensity], dw = delta[slot.width];
        s.Pos_Alpha1[u] = best.pos[u] + dp;
        s.Int_Alpha1[u] = best.height[u] + di;
        s.Fwhm_Alpha1[u] = best.width[u] + dw;
        if (std::fabs(dw) < Small_Width && std::fabs(dp) < Small_Position && std::fabs(di) < Small_Intensity &&
            extra.eta_small[u])
          ++small;
      }

      // A trial the model cannot be evaluated at is refused like a worse one.
      bool evaluated = false;
      Real q = 0, sum = 0;
      try {
        q = TForm5::Calcul_Chi2(s);
        sum = Residual_Sum_Of_Squares(s);
        evaluated = std::isfinite(sum);
      } catch (const Float_Error&) {
      }
      if (evaluated && sum < out.lowest_sum) {
        const Real fall = (out.lowest_sum - sum) / out.lowest_sum;
        best.Take(s);
        out.lowest_sum = sum;
        out.lowest_q = q;
        equations_ready = false;
        --lambda_exponent;
        arrived = (small == nrc && extra.background_small) || fall < Stationary_Fall;
      } else {
        best.Put(s);
        if (++lambda_exponent > Last_Lambda_Exponent) arrived = true;
      }
    }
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
