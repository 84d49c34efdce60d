// Damped least squares (Levenberg-Marquardt) over the parameter vector of
// the refinement (Lsq_Slot_Layout: positions, intensities, working widths),
// with the normal equations of the Gauss-Newton step. With N = J^T W J and
// g = J^T W r at the best point x so far (r = Obs - Calc, W the weights),
// and D the scale of the parameters (the running maximum of the column
// norms sqrt(N_aa), as MINPACK keeps it), each iteration solves
//   (N + A + lambda D^2) delta = g
// over the parameters that are free to move, and tries
//   x' = P(x + alpha delta).
// A is a secant correction of N: where the residual does not vanish at the
// minimum (noise, a background left in, a line shape that does not quite
// fit) the misfit curves otherwise than J^T W J says and Gauss-Newton
// converges only linearly; after each taken step the symmetric rank-one
// update of A makes N + A follow the change of the gradient along that
// step (as NL2SOL augments its model), and the last iterations converge
// faster. A is dropped whenever the damped system is not positive definite.
// alpha <= 1 bounds the step: no line moves by more than half its working
// width, nor changes that width by more than half, in one step, so a step
// cannot carry a line across its neighbours into another minimum. P keeps
// every parameter inside the values the model gives a meaning to (positions
// inside the fitted range, intensities not below 0, widths not below half
// the step). A parameter that lies on its bound while the residual pulls it
// outwards stays there for the iteration; the others are solved for. The
// trial is taken when it lowers the weighted residual sum S = sum w r^2;
// the best point is the only one ever kept, so no end returns a point worse
// than one already seen.
//
// Damping (Nielsen): with rho = (S - S') / (2 s.g - s.(N + A) s), the actual fall
// against the fall the linear model predicts for the step s = x' - x, a
// taken step sets lambda *= max(1/3, 1 - (2 rho - 1)^3) and nu = 2; a
// refused one sets lambda *= nu, nu *= 2, and solves again from the same N
// and g (no new derivatives). lambda starts at 1e-3 (the scaled diagonal
// is 1 at the start).
//
// Stops, all relative to the problem's own scale as MINPACK's lmder takes
// them (ftol = xtol = gtol = 1e-10), never in counts or degrees:
//   - the relative fall (S - S') / S and the predicted one both at most
//     ftol, with rho at most 2;
//   - the step |D s| at most xtol |D x|;
//   - the largest cosine between the weighted residual and a column of the
//     weighted Jacobian, |g_a| / (sqrt(N_aa) sqrt(S)), at most gtol over the
//     free parameters;
//   - nothing left to gain at working precision (the step below the
//     rounding of the parameters, or lambda beyond any use).
// Each ends at "Maximum precision" with its name in the listing. The
// iteration limit counts model evaluations: 2 (P + 1) Max_Iter_Lsq, which
// at the start-up value of 100 is MINPACK's 200 (P + 1) for P parameters.
// Parameters that cannot be told apart at the start (two identical curves)
// ask the singular-matrix question as Gauss-Newton does; a parameter that
// loses its effect on the way (a line held at intensity 0) is held by the
// damping instead.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"
#include "fit/curve_warnings.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/refinement_run.h"

namespace tessaly::refinement {
namespace {

constexpr Real Ftol = 1e-10L;
constexpr Real Xtol = 1e-10L;
constexpr Real Gtol = 1e-10L;
constexpr char Tolerance_Text[] = "1E-10";

// lambda at the start, against the largest diagonal element of the scaled
// normal matrix (1 at the start, where D^2 is the diagonal of N).
constexpr Real First_Lambda = 1e-3L;
// A lambda beyond this makes every step vanish against the parameters:
// the run cannot gain anything more.
constexpr Real Largest_Lambda = 1e32L;

// A Cholesky pivot of the scaled normal matrix at the start (unit
// diagonal) at or below this: one column of the weighted Jacobian is, to
// the 19 digits of 80-bit reals and their rounding over the sums, a
// combination of the others (for two columns, a cosine within 5e-16 of 1),
// so the data cannot tell those parameters apart.
constexpr Real Singular_Pivot = 1e-15L;

// A secant update whose v.s is at most this share of |v| |s| is skipped.
constexpr Real Secant_Skip = 1e-8L;

// Machine precision of Real: steps below it of the parameters cannot move
// them.
constexpr Real Epsilon = std::numeric_limits<Real>::epsilon();

// The largest change of a pseudo-Voigt curve's eta (0..1) in one step.
constexpr Real Max_Eta_Step = 0.5L;

// "1.000E-03": lambda in the listing, with the point whatever the locale.
std::string Lambda_Text(Real lambda) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, lambda, std::chars_format::scientific, 3);
  std::string t(buffer, r.ptr);
  // "1.000e-03" -> "1.000E-03".
  for (char& c : t)
    if (c == 'e') c = 'E';
  return t;
}

// Cholesky factor of the symmetric positive definite matrix a (n x n, row
// major, lower triangle read) in place: a = L L^T. Returns false when a
// pivot is not positive or not finite; `smallest` gets the smallest pivot
// L_kk^2 seen (relative to a unit diagonal when a has one).
bool Cholesky(std::vector<Real>& a, std::size_t n, Real* smallest = nullptr) {
  Real least = std::numeric_limits<Real>::infinity();
  for (std::size_t k = 0; k < n; ++k) {
    Real d = a[k * n + k];
    for (std::size_t m = 0; m < k; ++m) d -= a[k * n + m] * a[k * n + m];
    least = std::min(least, d);
    if (!(d > 0) || !std::isfinite(d)) {
      if (smallest) *smallest = d;
      return false;
    }
    const Real l = std::sqrt(d);
    a[k * n + k] = l;
    for (std::size_t i = k + 1; i < n; ++i) {
      Real v = a[i * n + k];
      for (std::size_t m = 0; m < k; ++m) v -= a[i * n + m] * a[k * n + m];
      a[i * n + k] = v / l;
    }
  }
  if (smallest) *smallest = least;
  return true;
}

// Solves L L^T y = b in place in b.
void Cholesky_Solve(const std::vector<Real>& l, std::size_t n, std::vector<Real>& b) {
  for (std::size_t i = 0; i < n; ++i) {
    Real v = b[i];
    for (std::size_t m = 0; m < i; ++m) v -= l[i * n + m] * b[m];
    b[i] = v / l[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    Real v = b[i];
    for (std::size_t m = i + 1; m < n; ++m) v -= l[m * n + i] * b[m];
    b[i] = v / l[i * n + i];
  }
}

// The largest change of a slot in one step: half the curve's working width
// for its position and for its width (the state holds the point the step
// starts from); half of its range for an eta, so that one step cannot turn
// a Gaussian line into a Lorentzian one; no limit for an intensity, which
// its bound keeps, nor for a background coefficient, in which the model is
// linear (the linear model's fall is then exact along it).
Real Step_Limit(const App_State& s, const Slot_Description& d) {
  switch (d.kind) {
    case Slot_Kind::Position:
    case Slot_Kind::Width:
      return std::fabs(s.Fwhm_Alpha1[static_cast<std::size_t>(d.curve)]) / 2;
    case Slot_Kind::Eta:
      return Max_Eta_Step;
    case Slot_Kind::Intensity:
    case Slot_Kind::Background:
      break;
  }
  return std::numeric_limits<Real>::infinity();
}

// The working state of one damped run: N and g at the best point, the
// scale, the free set, and the work arrays of the solve, sized once.
// Indices are 0-based here: index a stands for slot a + 1.
struct Damped_System {
  std::size_t n = 0;
  std::vector<Real> normal;       // N, element (a, b) at a n + b
  std::vector<Real> gradient;     // g
  std::vector<Real> scale;        // D
  std::vector<std::size_t> free;  // the parameters that move in this iteration
  std::vector<Real> factor, rhs;  // the scaled reduced system and its solution
  // The secant correction A of N (element (a, b) at a n + b), the gradient
  // before the last taken step and that step.
  std::vector<Real> correction, previous_gradient, last_step;
  bool after_step = false;

  explicit Damped_System(std::size_t size)
      : n(size), normal(size * size), gradient(size), scale(size, 0), factor(size * size), rhs(size),
        correction(size * size, 0), previous_gradient(size, 0), last_step(size, 0) {
    free.reserve(size);
  }
  Real N(std::size_t a, std::size_t b) const { return normal[a * n + b]; }
  // The model's matrix: N and its secant correction.
  Real M(std::size_t a, std::size_t b) const {
    return use_correction ? normal[a * n + b] + correction[a * n + b] : normal[a * n + b];
  }
  // Whether the corrected model predicted the last fall better than N
  // alone: the model the next step is solved with.
  bool use_correction = false;

  // After a taken step s from a point with gradient g0 to one with
  // gradient g (N at the new point): y = g0 - g is what the misfit's own
  // curvature gives along s, and the symmetric rank-one update
  //   A += v v^T / (v.s),  v = y - (N + A) s,
  // makes N + A give it too. Skipped when v.s is small against |v| |s|
  // (scaled by D), where the update would blow up.
  void Secant_Update() {
    std::vector<Real>& v = rhs;  // free until the next solve
    Real vs = 0, vv = 0, ss = 0;
    for (std::size_t a = 0; a < n; ++a) {
      Real ms = 0;
      for (std::size_t b = 0; b < n; ++b) ms += (normal[a * n + b] + correction[a * n + b]) * last_step[b];
      v[a] = (previous_gradient[a] - gradient[a]) - ms;
      vs += v[a] * last_step[a];
      vv += (v[a] / scale[a]) * (v[a] / scale[a]);
      ss += (last_step[a] * scale[a]) * (last_step[a] * scale[a]);
    }
    if (!(std::fabs(vs) > Secant_Skip * std::sqrt(vv * ss))) return;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b) correction[a * n + b] += v[a] * v[b] / vs;
  }
  void Drop_Correction() { std::fill(correction.begin(), correction.end(), Real(0)); }
  bool Has_Correction() const {
    return std::any_of(correction.begin(), correction.end(), [](Real v) { return v != 0; });
  }
};

// The steps of the etas and background coefficients of a taken step, for
// the listing's last steps (element a of `step` belongs to slot a).
void Record_Extra_Steps(Run& run, const Slot_Layout& layout, const std::vector<Real>& step) {
  const App_State& s = run.s;
  bool any = false;
  for (std::size_t a = 1; a < layout.size(); ++a) {
    const Slot_Description& d = layout[a];
    if (d.kind != Slot_Kind::Eta && d.kind != Slot_Kind::Background) continue;
    if (!any) {
      run.last_steps.eta.assign(static_cast<std::size_t>(s.Nb_Curves) + 1, 0);
      run.last_steps.background.assign(static_cast<std::size_t>(std::max<Int>(s.Bkg_Terms, 0)), 0);
      run.stepped = true;
      any = true;
    }
    (d.kind == Slot_Kind::Eta ? run.last_steps.eta : run.last_steps.background)[static_cast<std::size_t>(d.curve)] =
        step[a];
  }
}

}  // namespace

Int Damped_Evaluation_Limit(const App_State& s, Int nb_params) {
  return s.Max_Iter_Lsq > 0 ? 2 * (nb_params + 1) * s.Max_Iter_Lsq : 0;
}

Damped_Outcome Damped_Minimise(Run& run, Real q0, const Damped_Hooks& hooks) {
  App_State& s = run.s;
  Lsq_Workspace& work = run.work;
  Damped_Outcome out;

  const Slot_Layout layout = Lsq_Slot_Layout(s);
  const std::size_t n = layout.size() - 1;
  Damped_System sys(n);

  // The start inside the bounds.
  Real_Array x;
  Gather_Parameters(s, layout, x);
  bool moved = false;
  for (std::size_t a = 1; a <= n; ++a) {
    const Real v = Clamp_To_Slot(x[a], layout[a]);
    if (v != x[a]) {
      x[a] = v;
      moved = true;
    }
  }
  Real best_q = q0;
  if (moved) {
    Scatter_Parameters(x, layout, s);
    best_q = TForm5::Calcul_Chi2(s);
  }
  Real best_sum = Residual_Sum_Of_Squares(s);
  bool model_at_best = true;  // Calc_Range and the areas belong to x

  // The state back at the best point, its model evaluated again when the
  // last one was a refused trial, so everything shown and written belongs
  // to it.
  auto back_to_best = [&] {
    Scatter_Parameters(x, layout, s);
    if (!model_at_best) {
      best_q = TForm5::Calcul_Chi2(s);
      model_at_best = true;
    }
  };
  Int evaluations = 0;
  // Every end: the best point in place, its values, and the positions held
  // on an edge of the range.
  auto finish = [&](Damped_End end, std::string why, bool equations_at_best = false) {
    back_to_best();
    out.end = end;
    out.why = std::move(why);
    out.evaluations = evaluations;
    out.q = best_q;
    out.sum = best_sum;
    out.equations_at_best = equations_at_best;
    for (std::size_t a = 1; a <= n; ++a) {
      const Slot_Description& d = layout[a];
      if (d.kind == Slot_Kind::Position && ((d.lower && x[a] == *d.lower) || (d.upper && x[a] == *d.upper)))
        out.held.push_back(Position_Held_Warning(s, d.curve));
    }
    return out;
  };

  const Int limit = hooks.evaluation_limit;
  bool equations_ready = false, first_equations = true;
  Real lambda = 0, nu = 2;
  Real last_rho = 0;  // of the last step, when it was taken
  Real_Array trial(n + 1, 0);
  std::vector<Real> step(n + 1, 0);
  std::vector<std::size_t> eta_at_bound;
  auto line = [&](const std::string& text) {
    if (hooks.line) hooks.line(text);
  };

  // One model evaluation at a trial point, counted against the limit. A
  // trial the model cannot be evaluated at (an overflow, every curve at
  // intensity 0) counts as a worse one. Afterwards the state holds the best
  // point's parameters again, with the trial's model (model_at_best false)
  // until `take` makes the trial the best point.
  auto evaluate = [&](const Real_Array& point, Real& q, Real& sum) {
    // A stop asked before this evaluation keeps the evaluations completed.
    if (hooks.evaluation) hooks.evaluation(evaluations + 1);
    ++evaluations;
    Scatter_Parameters(point, layout, s);
    model_at_best = false;
    bool evaluated = false;
    try {
      q = TForm5::Calcul_Chi2(s);
      sum = Residual_Sum_Of_Squares(s);
      evaluated = std::isfinite(sum);
    } catch (const Float_Error&) {
    }
    Scatter_Parameters(x, layout, s);
    return evaluated;
  };
  // The trial just evaluated becomes the best point.
  auto take = [&](Real q, Real sum) {
    x = trial;
    Scatter_Parameters(x, layout, s);
    best_q = q;
    best_sum = sum;
    model_at_best = true;
    equations_ready = false;
    if (hooks.taken) hooks.taken(q, sum);
  };

  if (n == 0) return finish(Damped_End::Converged, "No parameter to refine");

  for (;;) {
    if (!equations_ready) {
      // N and g at the best point, undamped (its model first, when a
      // refused trial was evaluated after it).
      back_to_best();
      Accumulate_Normal_Equations(s, work);
      for (std::size_t a = 0; a < n; ++a) {
        sys.gradient[a] = work.Normal_Rhs[a + 1];
        for (std::size_t b = 0; b < n; ++b)
          sys.normal[a * n + b] = work.Matrix(static_cast<Int>(a + 1), static_cast<Int>(b + 1));
        sys.scale[a] = std::max(sys.scale[a], std::sqrt(sys.N(a, a)));
      }

      if (sys.after_step) sys.Secant_Update();
      sys.previous_gradient = sys.gradient;
      sys.after_step = false;
      if (first_equations) {
        // Parameters the data cannot tell apart: a zero pivot of the
        // scaled matrix over the parameters that have an effect.
        std::vector<std::size_t> live;
        for (std::size_t a = 0; a < n; ++a)
          if (sys.N(a, a) > 0) live.push_back(a);
        std::vector<Real> c(live.size() * live.size());
        for (std::size_t i = 0; i < live.size(); ++i)
          for (std::size_t j = 0; j < live.size(); ++j)
            c[i * live.size() + j] =
                sys.N(live[i], live[j]) / (sys.scale[live[i]] * sys.scale[live[j]]);
        Real smallest = 0;
        if (!Cholesky(c, live.size(), &smallest) || smallest <= Singular_Pivot)
          return finish(Damped_End::Singular, "Singular matrix");
        lambda = First_Lambda;
        first_equations = false;
      }
      // A parameter that has never had any effect keeps the unit scale, so
      // that the damping still holds it.
      for (std::size_t a = 0; a < n; ++a)
        if (!(sys.scale[a] > 0)) sys.scale[a] = 1;

      // Held: on its bound, with the residual pulling it outwards (g is
      // the direction in which S falls).
      sys.free.clear();
      for (std::size_t a = 0; a < n; ++a) {
        const Slot_Description& d = layout[a + 1];
        const Real v = x[a + 1], g = sys.gradient[a];
        const bool held = (d.lower && v <= *d.lower && g <= 0) || (d.upper && v >= *d.upper && g >= 0);
        if (!held) sys.free.push_back(a);
      }

      // Stationary: the residual is orthogonal to every column that can
      // still move (or is 0).
      Real cosine = 0;
      if (best_sum > 0) {
        for (const std::size_t a : sys.free)
          if (sys.N(a, a) > 0)
            cosine = std::max(cosine, std::fabs(sys.gradient[a]) / std::sqrt(sys.N(a, a) * best_sum));
      }
      if (sys.free.empty() || cosine <= Gtol)
        return finish(Damped_End::Converged,
                      std::string("Residual orthogonal to the derivatives: cosine at most ") + Tolerance_Text, true);
      equations_ready = true;
    }

    if (evaluations >= limit) break;
    if (!(lambda <= Largest_Lambda))
      return finish(Damped_End::Converged,
                    "Damping factor beyond use: no further fall of the residual sum at working precision");

    // (N + lambda D^2) delta = g over the free parameters, scaled by D:
    // (D^-1 N D^-1 + lambda I) (D delta) = D^-1 g.
    const std::size_t m = sys.free.size();
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t a = sys.free[i];
      for (std::size_t j = 0; j <= i; ++j) {
        const std::size_t b = sys.free[j];
        sys.factor[i * m + j] = sys.M(a, b) / (sys.scale[a] * sys.scale[b]);
      }
      sys.factor[i * m + i] += lambda;
      sys.rhs[i] = sys.gradient[a] / sys.scale[a];
    }
    if (!Cholesky(sys.factor, m)) {
      // A correction that leaves the system indefinite is dropped first.
      if (sys.use_correction) {
        sys.Drop_Correction();
        sys.use_correction = false;
        continue;
      }
      lambda *= nu;
      nu *= 2;
      continue;
    }
    Cholesky_Solve(sys.factor, m, sys.rhs);

    // The trial point, kept inside the bounds, and the step actually made.
    std::fill(step.begin(), step.end(), Real(0));
    trial = x;
    // Bounded steps: the whole step is shortened until no line moves by
    // more than half its working width or changes its width by more than
    // half, so that one step cannot carry a line across its neighbours.
    Real alpha = 1;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t a = sys.free[i];
      const Real most = Step_Limit(s, layout[a + 1]);
      const Real move = std::fabs(sys.rhs[i] / sys.scale[a]);
      if (move > most) alpha = std::min(alpha, most / move);
    }
    // The etas the projection puts on a bound, named in the listing when
    // the step is taken.
    eta_at_bound.clear();
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t a = sys.free[i];
      const Real unprojected = x[a + 1] + alpha * sys.rhs[i] / sys.scale[a];
      trial[a + 1] = Clamp_To_Slot(unprojected, layout[a + 1]);
      step[a + 1] = trial[a + 1] - x[a + 1];
      if (layout[a + 1].kind == Slot_Kind::Eta && trial[a + 1] != unprojected) eta_at_bound.push_back(a + 1);
    }
    // The fall that the model predicts for that step: 2 s.g - s.(N + A) s
    // (S - |r - J s|^2_W without the correction).
    Real s_g = 0, s_n_s = 0, s_a_s = 0, step_norm = 0, x_norm = 0;
    for (std::size_t a = 0; a < n; ++a) {
      s_g += step[a + 1] * sys.gradient[a];
      Real row = 0, corrected = 0;
      for (std::size_t b = 0; b < n; ++b) {
        row += sys.N(a, b) * step[b + 1];
        corrected += sys.correction[a * n + b] * step[b + 1];
      }
      s_n_s += step[a + 1] * row;
      s_a_s += step[a + 1] * corrected;
      step_norm += (sys.scale[a] * step[a + 1]) * (sys.scale[a] * step[a + 1]);
      x_norm += (sys.scale[a] * x[a + 1]) * (sys.scale[a] * x[a + 1]);
    }
    step_norm = std::sqrt(step_norm);
    x_norm = std::sqrt(x_norm);
    // Both models' predictions; the one the step was solved with rates it.
    const Real predicted_plain = 2 * s_g - s_n_s, predicted_corrected = predicted_plain - s_a_s;
    const Real predicted = sys.use_correction ? predicted_corrected : predicted_plain;
    if (!(predicted > 0) || step_norm <= Epsilon * x_norm) {
      // The projected step would not lower the model, or it no longer
      // moves the parameters: damp harder without an evaluation.
      if (step_norm <= Epsilon * x_norm && m == n)
        return finish(Damped_End::Converged,
                      "Step below the working precision of the parameters: no further fall of the residual sum");
      lambda *= nu;
      nu *= 2;
      continue;
    }
    // The model has just foretold the last fall to within a tenth and
    // foretells no more than ftol of S for this step: the best point is the
    // minimum to that tolerance, and the step is not worth its evaluation.
    if (best_sum > 0 && predicted <= Ftol * best_sum && last_rho >= 0.9L && last_rho <= 1.1L)
      return finish(Damped_End::Converged, std::string("Relative fall of the residual sum at most ") + Tolerance_Text,
                    true);  // accumulated at the best point, which stays

    Real q = 0, sum = 0;
    const bool evaluated = evaluate(trial, q, sum);
    const bool taken = evaluated && sum < best_sum;
    const Real before = best_sum;
    const Real actual = evaluated ? before - sum : -before;
    const Real rho = actual / predicted;
    // The next step takes the model that came nearer the fall.
    sys.use_correction = evaluated && sys.Has_Correction() &&
                         std::fabs(actual - predicted_corrected) < std::fabs(actual - predicted_plain);
    // The relative falls, against the sum before the step.
    const Real relative_fall = before > 0 ? actual / before : 0;
    const Real relative_predicted = before > 0 ? predicted / before : 0;

    const std::string head = "Iteration " + std::to_string(evaluations) + ": lambda " + Lambda_Text(lambda);
    last_rho = taken ? rho : 0;
    if (taken) {
      for (std::size_t a = 0; a < n; ++a) sys.last_step[a] = step[a + 1];
      sys.after_step = true;
      take(q, sum);
      Record_Extra_Steps(run, layout, step);
      lambda *= std::max(Real(1) / 3, 1 - (2 * rho - 1) * (2 * rho - 1) * (2 * rho - 1));
      nu = 2;
      line(head + ", step taken, reliability " + Reliability_Text(q));
      for (const std::size_t a : eta_at_bound)
        line("Iteration " + std::to_string(evaluations) + ": eta of curve " + std::to_string(layout[a].curve) +
             " at bound " + (x[a] <= 0 ? "0" : "1"));
    } else {
      lambda *= nu;
      nu *= 2;
      line(head + (evaluated ? ", step refused, reliability " + Reliability_Text(q)
                             : std::string(", step refused, model undefined")));
    }

    if (std::fabs(relative_fall) <= Ftol && relative_predicted <= Ftol && rho <= 2)
      return finish(Damped_End::Converged, std::string("Relative fall of the residual sum at most ") + Tolerance_Text);
    if (step_norm <= Xtol * x_norm)
      return finish(Damped_End::Converged,
                    std::string("Relative step at most ") + Tolerance_Text + " of the parameters");
    if (evaluations >= limit) break;
  }

  return finish(Damped_End::Evaluation_Limit,
                "Iteration limit: " + std::to_string(limit) + " model evaluations");
}

bool Damped_Least_Squares(Run& run, Real q0) {
  App_State& s = run.s;
  Ui& ui = run.ui;
  Refinement_Report& report = run.report;

  run.listing.Write_Line("Levenberg-Marquardt method");
  run.listing.Write_Line();

  Damped_Hooks hooks;
  hooks.evaluation_limit = Damped_Evaluation_Limit(s, Lsq_Nb_Params(s));
  // Each evaluation is an iteration of the run: shown, and counted for the
  // stop line once the stop check has let it go.
  hooks.evaluation = [&](Int k) {
    ui.Show_Progress("Iteration: " + std::to_string(k));
    run.Check_Stop();
    run.iterations_done = k;
    report.lsq_iterations = k;
  };
  hooks.taken = [&](Real q, Real) {
    Show_Fit_Quality(s, ui, q);
    report.lsq_fit_quality = 100 * q;
  };
  hooks.line = [&](const std::string& text) { run.listing.Write_Line(text); };

  report.lsq_fit_quality = 100 * q0;
  const Damped_Outcome end = Damped_Minimise(run, q0, hooks);
  if (end.end == Damped_End::Singular) return Lsq_Singular_Exit(run, end.q, 1);

  End_Notes notes;
  notes.curves = end.held;
  run.work_at_final_values = end.equations_at_best;
  run.listing.Write_Line(end.why);
  report.lsq_iterations = end.evaluations;
  report.lsq_fit_quality = 100 * end.q;
  Show_Fit_Quality(s, ui, end.q);
  if (end.end == Damped_End::Converged) {
    Lsq_Converged_Exit(run, end.q, end.evaluations, notes);
  } else {
    report.lsq_end = Lsq_End::Iteration_Limit;
    Lsq_Normal_End(run, end.q, end.evaluations, notes);
  }
  return false;
}

}  // namespace tessaly::refinement
