// The nonlinear simplex refinement: the fallback after a least-squares run
// that stopped on a singular matrix or a divergence. It restarts from the
// initial values and minimises the sum of absolute residuals
//   F = sum over the fitted range of |Calc - Obs|
// with the downhill simplex of fit/simplex.h, one model evaluation per
// iteration.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/results_file.h"
#include "fit/profile_model.h"
#include "fit/refinement_run.h"
#include "fit/simplex.h"
#include "plot/graphic.h"

namespace tessaly::refinement {
namespace {

constexpr char Simplex_Title[] = "Non Linear Simplex Method";

// Initial steps of the simplex: degrees 2-theta for positions and working
// widths, counts for intensities and background coefficients, and a
// twentieth of the range of an eta.
constexpr Real Position_Step = 0.01L;
constexpr Real Intensity_Step = 10.0L;
constexpr Real Width_Step = 0.01L;
constexpr Real Eta_Step = 0.05L;
constexpr Real Coefficient_Step = 10.0L;

// Two consecutively evaluated points closer than these (strictly) for every
// refined curve end the run with "Maximum precision".
constexpr Real Small_Position = 0.0005L;
constexpr Real Small_Width = 0.0005L;
constexpr Real Small_Intensity = 0.5L;
constexpr Real Small_Eta = 0.0005L;

// The windows are let repaint and react (Escape, closing) after at most
// this much computing; the results do not depend on it.
constexpr auto Event_Interval = std::chrono::milliseconds(100);

// Param_Vector layout: Variable curve i at 3i-2 (position), 3i-1
// (intensity), 3i (width); Fixed Pos. curve i after them, two elements each
// (intensity, width).
struct Slots {
  Int position = 0, intensity = 0, width = 0;
};
Slots Simplex_Slots(const App_State& s, Int i) {
  const Int nvc = s.Nb_Variable_Curves;
  if (i <= nvc) return {3 * i - 2, 3 * i - 1, 3 * i};
  const Int k = 3 * nvc + 2 * (i - nvc);
  return {0, k - 1, k};
}

// After the designed elements the etas and background coefficients, in the
// order of the least-squares slots (the designed elements are as many in
// both layouts). An eta the simplex hands out beyond 0..1 is taken at the
// bound: the model has no meaning there, and the minimiser sees the value
// the bound gives.
void Copy_To_Curves(const Run& run, App_State& s, std::span<const Real> x) {
  for (Int i = 1; i <= s.Nb_Refined_Curves; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const Slots slot = Simplex_Slots(s, i);
    if (slot.position) s.Pos_Alpha1[u] = x[static_cast<std::size_t>(slot.position)];
    s.Int_Alpha1[u] = x[static_cast<std::size_t>(slot.intensity)];
    s.Fwhm_Alpha1[u] = x[static_cast<std::size_t>(slot.width)];
  }
  for (Int a = run.designed_params + 1; a <= run.Nb_Params; ++a) {
    const Slot_Description& d = run.layout[static_cast<std::size_t>(a)];
    Slot_Value(s, d) = Clamp_To_Slot(x[static_cast<std::size_t>(a)], d);
  }
}

// Whether the etas and coefficients of the point just evaluated moved less
// than the limits since `previous` (their values there, by slot); then
// `previous` takes them.
bool Extra_Precision(const Run& run, Real_Array& previous) {
  bool small = true;
  for (Int a = run.designed_params + 1; a <= run.Nb_Params; ++a) {
    const Slot_Description& d = run.layout[static_cast<std::size_t>(a)];
    const Real v = Slot_Value(run.s, d);
    const Real limit = d.kind == Slot_Kind::Eta ? Small_Eta : Small_Intensity;
    small = small && std::fabs(v - previous[static_cast<std::size_t>(a)]) < limit;
  }
  return small;
}

void Keep_Extra(const Run& run, Real_Array& previous) {
  for (Int a = run.designed_params + 1; a <= run.Nb_Params; ++a)
    previous[static_cast<std::size_t>(a)] = Slot_Value(run.s, run.layout[static_cast<std::size_t>(a)]);
}

// Refined curves that moved less than the limits since the previous point,
// which the K-alpha2 arrays hold during the run.
bool Maximum_Precision(const App_State& s) {
  Int small = 0;
  for (Int i = 1; i <= s.Nb_Refined_Curves; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const bool variable = i <= s.Nb_Variable_Curves;
    const bool position_small = !variable || std::fabs(s.Pos_Alpha1[u] - s.Pos_Alpha2[u]) < Small_Position;
    if (position_small && std::fabs(s.Fwhm_Alpha1[u] - s.Fwhm_Alpha2[u]) < Small_Width &&
        std::fabs(s.Int_Alpha1[u] - s.Int_Alpha2[u]) < Small_Intensity)
      ++small;
  }
  return small == s.Nb_Refined_Curves;
}

void Keep_As_Previous_Point(App_State& s) {
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    s.Pos_Alpha2[u] = s.Pos_Alpha1[u];
    s.Fwhm_Alpha2[u] = s.Fwhm_Alpha1[u];
    s.Int_Alpha2[u] = s.Int_Alpha1[u];
  }
}

// The warning of a simplex end that least squares can still improve.
std::string Away_From_Minimum_Text(const Polish_Outcome& p) {
  const Real fall = 100 * (p.start_sum - p.lowest_sum) / p.start_sum;
  return "The simplex ended away from a minimum: least squares from its end lowers the residual sum of "
         "squares from " + Fixed_Text(p.start_sum, 7, 3) + " to " + Fixed_Text(p.lowest_sum, 7, 3) + " (" +
         Fixed_Text(fall, 6, 2) + " % less) without reaching one in " + std::to_string(p.steps) +
         " steps; the simplex's values are kept. Try other starting values.";
}

// A simplex end that least squares confirmed as a minimum, or the minimum
// its polish reached, is as much a least-squares result as a converged run:
// its uncertainties come from the normal matrix there, as that run's do.
// Not where the polish held a curve on an edge of the range (a bound, not
// a minimum), nor when the matrix is no finite numbers.
void Keep_Uncertainties_At_Minimum(Run& run, const Polish_Outcome& polish) {
  run.report.normal_matrix.clear();  // nothing of a least-squares run before the simplex
  if (!polish.held.empty()) return;
  try {
    Keep_Uncertainty_Basis(run, Lsq_Nb_Params(run.s), false);
  } catch (const Float_Error&) {
    run.report.normal_matrix.clear();
  }
}

// |FWHM| of refined curve i at a point of the parameter layout.
Real Point_Fwhm(const App_State& s, std::span<const Real> point, Int i) {
  const Real w = point[static_cast<std::size_t>(Simplex_Slots(s, i).width)];
  return std::fabs(Fwhm_From_Working_Width(s.Shape_Code[static_cast<std::size_t>(i)], w));
}

// Whether a refined curve of the point is narrower than a tenth of the step.
bool Has_Collapsed_Width(const App_State& s, std::span<const Real> point) {
  for (Int i = 1; i <= s.Nb_Refined_Curves; ++i)
    if (Point_Fwhm(s, point, i) < s.Pattern_Step / 10) return true;
  return false;
}

}  // namespace

// A refined curve that has stopped being a line of the fitted range makes
// the decomposition meaningless:
//  - its FWHM has grown beyond the width of the fitted range and beyond ten
//    times its initial FWHM: it is a background now, not a reflection;
//  - its FWHM has collapsed below a tenth of the step: the line falls
//    between the points, and once every line does, the calculated pattern
//    is 0 and cannot be rated;
//  - (Variable curves) its position has left the fitted range and lies
//    farther than the range's width from where it started.
// The test is made on the best vertex of the simplex, the point the run
// would report if it converged there, never on a trial point: an expansion
// may try a point far off (four times the distance of the worst vertex
// from the centroid of the others) and be rejected. Each test leaves a
// margin of a factor ten, or of a whole range width, to any line a sensible
// start and a good minimum have.
bool Simplex_Diverged(const Run& run, std::span<const Real> point) {
  const App_State& s = run.s;
  const Real range_width = s.Range_End - s.Range_Start;
  if (Has_Collapsed_Width(s, point)) return true;
  for (Int i = 1; i <= s.Nb_Refined_Curves; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const Slots slot = Simplex_Slots(s, i);
    const Real fwhm = Point_Fwhm(s, point, i);
    const Real initial_fwhm = std::fabs(run.Initial_Fwhm[u]);
    if (fwhm > range_width && fwhm > 10 * initial_fwhm) return true;
    if (slot.position) {
      const Real p = point[static_cast<std::size_t>(slot.position)];
      if ((p < s.Range_Start || p > s.Range_End) && std::fabs(p - run.Initial_Pos[u]) > range_width) return true;
    }
  }
  return false;
}

void Simplex_Refinement(Run& run) {
  App_State& s = run.s;
  Ui& ui = run.ui;
  Simplex_Report& report = run.report.simplex.emplace();
  report.end = Simplex_End::Stopped;

  const Int n = run.Nb_Params;
  if (n < 1 || n > Simplex_Max_Params) {
    // Least squares ends at once with every curve Fixed, so this is no
    // path a user can take; it is refused rather than run empty.
    throw Error("The simplex method has no parameter to refine: every curve is Fixed.");
  }

  run.keep_on_stop = false;
  ui.Open_Status_Panel(Simplex_Title);
  // The listing names the method before anything can stop it, so that a stop
  // asked as soon as the panel shows is read as the simplex's.
  run.listing.Write_Line("Non linear simplex method");
  run.listing.Write_Line();
  run.Check_Stop();

  // The start: the initial values, K-alpha2 arrays as the previous point.
  std::array<Real, Simplex_Max_Params + 1> x{}, step{};
  for (Int i = 1; i <= s.Nb_Curves; ++i) {
    const auto u = static_cast<std::size_t>(i);
    s.Pos_Alpha1[u] = s.Pos_Alpha2[u] = run.Initial_Pos[u];
    s.Int_Alpha1[u] = s.Int_Alpha2[u] = run.Initial_Int[u];
    s.Fwhm_Alpha1[u] = s.Fwhm_Alpha2[u] = Working_Width(s.Shape_Code[u], run.Initial_Fwhm[u]);
    if (u < run.Initial_Eta.size() && u < s.Eta.size()) s.Eta[u] = run.Initial_Eta[u];
  }
  s.Bkg_Coefficient = run.Initial_Bkg;
  run.working_widths = true;
  // The listing's last steps are those of least squares, not the simplex's.
  run.stepped = false;
  for (Int a = run.designed_params + 1; a <= n; ++a) {
    const Slot_Description& d = run.layout[static_cast<std::size_t>(a)];
    x[static_cast<std::size_t>(a)] = Slot_Value(s, d);
    step[static_cast<std::size_t>(a)] = d.kind == Slot_Kind::Eta ? Eta_Step : Coefficient_Step;
  }
  Real_Array previous_extra(static_cast<std::size_t>(n) + 1, 0);
  Keep_Extra(run, previous_extra);
  for (Int i = 1; i <= s.Nb_Refined_Curves; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const Slots slot = Simplex_Slots(s, i);
    if (slot.position) {
      x[static_cast<std::size_t>(slot.position)] = s.Pos_Alpha1[u];
      step[static_cast<std::size_t>(slot.position)] = Position_Step;
    }
    x[static_cast<std::size_t>(slot.intensity)] = s.Int_Alpha1[u];
    step[static_cast<std::size_t>(slot.intensity)] = Intensity_Step;
    x[static_cast<std::size_t>(slot.width)] = s.Fwhm_Alpha1[u];
    step[static_cast<std::size_t>(slot.width)] = Width_Step;
  }

  Simplex_Workspace ws{};
  ws.N = n;
  // The start point's model: its calculated pattern gives the objective
  // that sets the tolerance.
  Real f = 0;
  Real reliability = TForm5::Calcul_Chi2(s, f);
  ws.Tolerance = f / 25000;
  // The lowest point evaluated so far (the best vertex once the simplex is
  // ranked): what a stop keeps.
  std::array<Real, Simplex_Max_Params + 1> lowest = x;
  Real lowest_f = f;

  const std::span<Real> x_span(x.data(), static_cast<std::size_t>(n) + 1);
  const std::span<const Real> step_span(step.data(), static_cast<std::size_t>(n) + 1);
  Int iteration = 0;
  const char* exit_text = nullptr;
  auto last_events = std::chrono::steady_clock::now();

  // A stop asked during the iterations keeps the lowest point evaluated:
  // the best the simplex holds.
  auto stop_keeping_lowest = [&] {
    if (!ui.Stop_Requested()) return;
    Copy_To_Curves(run, s, std::span<const Real>(lowest.data(), static_cast<std::size_t>(n) + 1));
    run.keep_on_stop = true;
    throw Stop_Signal{};
  };

  for (Int it = 1; it <= s.Max_Iter_Simplex; ++it) {
    iteration = it;
    Simplex_Step(ws, x_span, f, step_span);
    Copy_To_Curves(run, s, x_span);
    Real evaluated_f = 0;
    bool rated = true;
    // The model sets the total area before it refuses one of 0; an earlier
    // failure leaves this mark.
    s.Total_Area = -1;
    try {
      reliability = TForm5::Calcul_Chi2(s, evaluated_f);
    } catch (const Float_Error&) {
      if (!Has_Collapsed_Width(s, x_span) && s.Total_Area != 0) throw;
      // The point's lines are so narrow, or lie so far out, that they all
      // fall between or beyond the range points: its calculated pattern is
      // 0 and cannot be rated. The minimiser takes it as worse than any
      // other point and the run goes on; a best vertex that collapses or
      // walks away ends it by the divergence test.
      rated = false;
      evaluated_f = std::numeric_limits<Real>::max();
    }
    run.iterations_done = it;
    report.iterations = it;
    if (rated) report.fit_quality = 100 * reliability;
    if (rated && evaluated_f < lowest_f) {
      lowest = x;
      lowest_f = evaluated_f;
    }
    // A stop asked while the events were last handled ends the run here,
    // after a whole evaluation.
    stop_keeping_lowest();

    const bool extra_small = Extra_Precision(run, previous_extra);
    if (rated && Maximum_Precision(s) && extra_small) {
      report.end = Simplex_End::Maximum_Precision;
      exit_text = "Maximum precision";
      break;
    }
    if (ws.State == Simplex_State::Converged) {
      report.end = Simplex_End::Convergence;
      exit_text = "Convergence";
      break;
    }
    const auto& best = ws.Vertex[static_cast<std::size_t>(ws.Best)];
    if (Simplex_Diverged(run, std::span<const Real>(best.data(), static_cast<std::size_t>(n) + 1))) {
      report.end = Simplex_End::Divergence;
      report.iterations = it;
      report.fit_quality = 100 * reliability;
      // A stop while the message waits keeps the start values, as the
      // divergence itself does.
      run.keep_on_stop = false;
      ui.Show_Acknowledgement("Divergence - Program halted");
      s.User_Answer = u'N';
      if (run.listing.Is_Open()) {
        run.listing.Write_Line("Divergence - Program halted after iteration " + std::to_string(it));
        run.listing.Write_Line();
        run.listing.Close();
      }
      ui.Wait_For_Ok();
      run.Check_Stop();
      s.User_Answer = u'N';
      // The curve table still shows the start values: the state gets them
      // back (K-alpha2 arrays included, which held the previous point).
      Show_Start_Values(run);
      return;
    }
    if (rated) {
      Keep_As_Previous_Point(s);
      Keep_Extra(run, previous_extra);
    }
    f = evaluated_f;

    const auto now = std::chrono::steady_clock::now();
    if (now - last_events >= Event_Interval) {
      ui.Process_Messages();
      stop_keeping_lowest();
      last_events = std::chrono::steady_clock::now();
    }
  }
  // From here the curves hold the end point: a stop keeps it.
  run.keep_on_stop = iteration > 0;
  if (!exit_text) {
    report.end = Simplex_End::Iteration_Limit;
    iteration = std::max<Int>(s.Max_Iter_Simplex, 0);
  }
  report.iterations = iteration;
  report.fit_quality = 100 * reliability;

  if (exit_text) {
    ui.Show_Acknowledgement(exit_text);
    s.User_Answer = u'N';
    if (run.listing.Is_Open()) {
      run.listing.Write(std::string(exit_text) + " - ");
      run.listing.Flush();
    }
    ui.Wait_For_Ok();
    run.Check_Stop();
    s.User_Answer = u'N';
  }

  // Normal end: the simplex's end tested by least squares, then the
  // results of the simplex, or of the polish when it took over.
  Show_Fit_Quality(s, ui, reliability);
  const Polish_Outcome polish = Polish_Simplex_End(run);
  report.polish = polish.end;
  report.polish_steps = polish.steps;
  report.polish_fit_quality = 100 * polish.lowest_q;
  report.residual_sum_start = polish.start_sum;
  report.residual_sum_lowest = polish.lowest_sum;

  if (polish.end == Polish_End::Polished) {
    // The simplex's results block as ever, then the polished values with
    // the least-squares block.
    run.To_Fwhm();
    if (run.listing.Is_Open()) {
      run.listing.Write_Results(s, iteration, Reliability_Text(reliability), Narrow_Shape_Columns);
      run.listing.Write("Polished by least squares - ");
    }
    polish.lowest.Put(s);
    run.working_widths = true;
    const Real q = TForm5::Calcul_Chi2(s);
    Show_Fit_Quality(s, ui, q);
    Keep_Uncertainties_At_Minimum(run, polish);
    Results_End(run, polish.steps, q, Wide_Shape_Columns, true, {"Polished by least squares", {}, polish.held});
    return;
  }
  // The values are the simplex's: no least-squares step led to them (the
  // polish's trials were dropped).
  run.stepped = false;
  End_Notes notes;
  if (polish.end == Polish_End::Away_From_Minimum) {
    notes.panel = "Simplex ended away from a minimum";
    notes.warnings.push_back(Away_From_Minimum_Text(polish));
  } else if (polish.end == Polish_End::At_Minimum) {
    Keep_Uncertainties_At_Minimum(run, polish);
  }
  Results_End(run, iteration, reliability, Narrow_Shape_Columns, true, notes);
}

}  // namespace tessaly::refinement
