// Damped least squares (Levenberg-Marquardt) over the same parameters,
// working widths and normal equations as the Gauss-Newton step. With N the
// normal matrix and b the right-hand side at the best point so far, each
// iteration solves
//   (N + lambda D) delta = b,   D = diag(N), kept as a running maximum,
// (Marquardt's scaling: a parameter whose derivative shrinks keeps its
// damping). A step that lowers the residual sum of squares S is taken and
// lambda falls tenfold; one that does not is refused, lambda rises tenfold
// and the next step is solved from the same N and b (no new derivatives).
// The best point is the only one ever kept, so no end returns a point worse
// than one already seen, and a rising residual is never a divergence.
//
// Ends: every increment of a taken step small (the Gauss-Newton limits), S
// falling by less than 1e-12 of itself on two taken steps in a row, or
// lambda beyond 1e15 all end at "Maximum precision"; the iteration limit
// counts taken and refused steps alike. A singular N (a parameter without
// effect) asks the singular-matrix question as Gauss-Newton does.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/refinement_run.h"

namespace tessaly::refinement {
namespace {

// Increments below these limits (strictly) count as converged, as in the
// Gauss-Newton run.
constexpr Real Small_Position = 0.0005L;
constexpr Real Small_Width = 0.0005L;
constexpr Real Small_Intensity = 0.5L;

// lambda = 10^exponent; it starts at 1e-3 and a run ends once it would pass
// 1e15 (the step is then far below any limit of the increments).
constexpr Int First_Lambda_Exponent = -3;
constexpr Int Last_Lambda_Exponent = 15;
// A taken step that lowers S by less than this share of S makes no
// progress that 80-bit sums could still tell from rounding.
constexpr Real Stationary_Fall = 1e-12L;
constexpr Int Stationary_Steps = 2;

std::string Lambda_Text(Int exponent) { return "1E" + std::to_string(exponent); }

// The curve values of one point of the parameter space (working widths),
// with the etas and background coefficients.
struct Point {
  Real_Array pos, height, width, eta, background;
  void Take(const App_State& s) {
    pos = s.Pos_Alpha1;
    height = s.Int_Alpha1;
    width = s.Fwhm_Alpha1;
    eta = s.Eta;
    background = s.Bkg_Coefficient;
  }
  void Put(App_State& s) const {
    for (Int k = 1; k <= s.Nb_Curves; ++k) {
      const auto u = static_cast<std::size_t>(k);
      s.Pos_Alpha1[u] = pos[u];
      s.Int_Alpha1[u] = height[u];
      s.Fwhm_Alpha1[u] = width[u];
    }
    s.Eta = eta;
    s.Bkg_Coefficient = background;
  }
};

}  // namespace

bool Damped_Least_Squares(Run& run, Real q0) {
  App_State& s = run.s;
  Ui& ui = run.ui;
  Refinement_Report& report = run.report;
  Lsq_Workspace& work = run.work;

  run.listing.Write_Line("Levenberg-Marquardt method");
  run.listing.Write_Line();

  const Int n = run.Nb_Params;
  const Int nrc = s.Nb_Refined_Curves;
  const auto nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  // N and b at the best point, and Marquardt's diagonal.
  Real_Array normal(nn + 1, 0), rhs(static_cast<std::size_t>(n) + 1, 0), scale(static_cast<std::size_t>(n) + 1, 0);

  Point best;
  best.Take(s);
  Real best_q = q0;
  Real best_sum = Residual_Sum_Of_Squares(s);
  bool model_at_best = true;  // Calc_Range and the areas belong to the best point
  bool equations_ready = false;
  Int lambda_exponent = First_Lambda_Exponent;
  Int slow_steps = 0;
  // The listing gives the increments of the last step taken.
  Profile_Steps taken_steps;

  // The end at the best point: its model evaluated again when the last one
  // was a refused trial, so everything shown and written belongs to it.
  auto back_to_best = [&]() -> Real {
    best.Put(s);
    if (!model_at_best) {
      best_q = TForm5::Calcul_Chi2(s);
      model_at_best = true;
    }
    return best_q;
  };

  for (Int it = 1; it <= s.Max_Iter_Lsq; ++it) {
    ui.Show_Progress("Iteration: " + std::to_string(it));
    run.Check_Stop();

    if (!equations_ready) {
      // The undamped equations at the best point; their elimination on a
      // copy is the singularity test of the Gauss-Newton step.
      Accumulate_Normal_Equations(s, work);
      Hold_At_Bounds(s, run.layout, work);
      std::copy(work.Normal_Matrix.begin() + 1, work.Normal_Matrix.begin() + 1 + static_cast<std::ptrdiff_t>(nn),
                normal.begin() + 1);
      std::copy(work.Normal_Rhs.begin() + 1, work.Normal_Rhs.begin() + 1 + n, rhs.begin() + 1);
      for (Int a = 1; a <= n; ++a) {
        const auto u = static_cast<std::size_t>(a);
        scale[u] = std::max(scale[u], work.Matrix(a, a));
      }
      if (Solve_Normal_Equations(work) == Lsq_Outcome::Singular_Matrix) {
        back_to_best();
        return Lsq_Singular_Exit(run, best_q, it);
      }
      equations_ready = true;
    }

    // (N + lambda D) delta = b, from the kept N and b.
    const Real lambda = std::pow(Real(10), static_cast<Real>(lambda_exponent));
    std::copy(normal.begin() + 1, normal.begin() + 1 + static_cast<std::ptrdiff_t>(nn),
              work.Normal_Matrix.begin() + 1);
    std::copy(rhs.begin() + 1, rhs.begin() + 1 + n, work.Normal_Rhs.begin() + 1);
    for (Int a = 1; a <= n; ++a) work.Matrix(a, a) += lambda * scale[static_cast<std::size_t>(a)];
    work.Nb_Params = n;
    if (Solve_Normal_Equations(work) == Lsq_Outcome::Singular_Matrix) {
      back_to_best();
      return Lsq_Singular_Exit(run, best_q, it);
    }

    // The trial point: the best one moved by the increments.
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
    const bool all_small = small == nrc && extra.background_small;
    run.iterations_done = it;

    // A trial the model cannot be evaluated at (a K-alpha2 line beyond 180
    // degrees, a zero width, an overflow) is refused like a worse one.
    bool evaluated = false;
    Real q = 0, sum = 0;
    model_at_best = false;
    try {
      q = TForm5::Calcul_Chi2(s);
      sum = Residual_Sum_Of_Squares(s);
      evaluated = std::isfinite(sum);
    } catch (const Float_Error&) {
    }
    // An unmoved point (every increment small, S unchanged to the last
    // bit) is the minimum itself: taken, and the run ends.
    const bool taken = evaluated && (sum < best_sum || (sum == best_sum && all_small));
    report.lsq_iterations = it;

    std::string line = "Iteration " + std::to_string(it) + ": lambda " + Lambda_Text(lambda_exponent);
    if (taken) {
      const Real fall = best_sum > 0 ? (best_sum - sum) / best_sum : 0;
      best.Take(s);
      taken_steps = run.last_steps;
      best_q = q;
      best_sum = sum;
      model_at_best = true;
      equations_ready = false;
      --lambda_exponent;
      Show_Fit_Quality(s, ui, q);
      report.lsq_fit_quality = 100 * q;
      run.listing.Write_Line(line + ", step taken, reliability " + Reliability_Text(q));
      Write_Bound_Lines(run, it, extra);

      if (all_small) {
        Lsq_Converged_Exit(run, q, it);
        return false;
      }
      slow_steps = fall < Stationary_Fall ? slow_steps + 1 : 0;
      if (slow_steps >= Stationary_Steps) {
        run.listing.Write_Line("Residual sum stationary over " + std::to_string(Stationary_Steps) + " steps");
        Lsq_Converged_Exit(run, q, it);
        return false;
      }
    } else {
      best.Put(s);
      run.last_steps = taken_steps;
      ++lambda_exponent;
      run.listing.Write_Line(line + (evaluated ? ", step refused, reliability " + Reliability_Text(q)
                                               : std::string(", step refused, model undefined")));
      report.lsq_fit_quality = 100 * best_q;
      if (lambda_exponent > Last_Lambda_Exponent) {
        run.listing.Write_Line("Damping factor above " + Lambda_Text(Last_Lambda_Exponent));
        Lsq_Converged_Exit(run, back_to_best(), it);
        return false;
      }
    }
  }

  report.lsq_end = Lsq_End::Iteration_Limit;
  report.lsq_iterations = std::max<Int>(s.Max_Iter_Lsq, 0);
  const Real q = back_to_best();
  report.lsq_fit_quality = 100 * q;
  Show_Fit_Quality(s, ui, q);
  Lsq_Normal_End(run, q, report.lsq_iterations);
  return false;
}

}  // namespace tessaly::refinement
