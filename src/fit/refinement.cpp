#include "fit/refinement.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/results_file.h"
#include "fit/curve_lines.h"
#include "fit/curve_warnings.h"
#include "fit/profile_model.h"
#include "fit/refinement_run.h"
#include "fit/reliability.h"
#include "plot/graphic.h"

namespace tessaly {

using refinement::Run;
using refinement::Stop_Signal;

bool Curve_Table_Complete(App_State& s) {
  // Strictly above 1e-10 in magnitude, negative values included.
  constexpr Real Smallest = 1e-10L;
  s.Nb_Filled_Curves = 0;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (u >= s.Pos_Alpha1.size() || u >= s.Int_Alpha1.size() || u >= s.Fwhm_Alpha1.size()) break;
    if (std::fabs(s.Pos_Alpha1[u]) > Smallest && std::fabs(s.Int_Alpha1[u]) > Smallest &&
        std::fabs(s.Fwhm_Alpha1[u]) > Smallest)
      ++s.Nb_Filled_Curves;
  }
  return s.Nb_Filled_Curves >= s.Nb_Curves;
}

namespace refinement {

void Run::To_Working_Widths() {
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    s.Fwhm_Alpha1[u] = Working_Width(s.Shape_Code[u], s.Fwhm_Alpha1[u]);
  }
  working_widths = true;
}

void Run::To_Fwhm() {
  if (!working_widths) return;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    // The model holds the square of the working width: a width refined to
    // below zero fits exactly as its magnitude does, and a FWHM is a
    // magnitude wherever it is shown, saved or reported.
    s.Fwhm_Alpha1[u] = std::fabs(Fwhm_From_Working_Width(s.Shape_Code[u], s.Fwhm_Alpha1[u]));
  }
  working_widths = false;
}

void Run::Derive_Alpha2() noexcept {
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    try {
      s.Pos_Alpha2[u] = Alpha2_Position(s.Pos_Alpha1[u], s.Lambda_Ratio);
    } catch (const Float_Error&) {
    }
    s.Int_Alpha2[u] = s.Int_Alpha1[u] / 2;
    s.Fwhm_Alpha2[u] = s.Fwhm_Alpha1[u];
  }
}

std::string Reliability_Text(Real q) { return Fixed_Text(100 * q, 7, 3) + " %"; }

void Show_Fit_Quality(App_State& s, Ui& ui, Real q) {
  s.Fit_Quality = 100 * q;
  ui.Show_Fit_Quality(Fixed_Text(s.Fit_Quality, 7, 3, ui.Decimal_Separator()) + "%");
}

static void Put_Back_Initial_Values(Run& run) {
  App_State& s = run.s;
  for (Int k = 1; k <= s.Nb_Curves && static_cast<std::size_t>(k) < run.Initial_Pos.size(); ++k) {
    const auto u = static_cast<std::size_t>(k);
    s.Pos_Alpha1[u] = run.Initial_Pos[u];
    s.Int_Alpha1[u] = run.Initial_Int[u];
    s.Fwhm_Alpha1[u] = run.Initial_Fwhm[u];
    s.Pos_Alpha2[u] = run.Initial_Pos2[u];
    s.Int_Alpha2[u] = run.Initial_Int2[u];
    s.Fwhm_Alpha2[u] = run.Initial_Fwhm2[u];
    if (u < run.Initial_Eta.size() && u < s.Eta.size()) s.Eta[u] = run.Initial_Eta[u];
  }
  if (!run.Initial_Pos.empty()) s.Bkg_Coefficient = run.Initial_Bkg;
  run.working_widths = false;
}

Extra_Increments Apply_Extra_Increments(Run& run, const Real* delta, const Real_Array& eta_from,
                                        const Real_Array& bkg_from) {
  App_State& s = run.s;
  Extra_Increments e;
  e.eta_small.fill(true);
  run.last_steps.eta.assign(static_cast<std::size_t>(s.Nb_Curves) + 1, 0);
  run.last_steps.background.assign(static_cast<std::size_t>(std::max<Int>(s.Bkg_Terms, 0)), 0);
  run.stepped = true;
  // An eta of 0.0005 changes a line by less than its rounding to the
  // thousandth of its height; a coefficient is in counts, as an intensity.
  constexpr Real Small_Eta = 0.0005L, Small_Coefficient = 0.5L;
  for (Int a = run.designed_params + 1; a <= run.Nb_Params; ++a) {
    const Slot_Description& d = run.layout[static_cast<std::size_t>(a)];
    const auto i = static_cast<std::size_t>(d.curve);
    const Real from = d.kind == Slot_Kind::Eta ? eta_from[i] : bkg_from[i];
    const Real next = Clamp_To_Slot(from + delta[a], d);
    const Real made = next - from;
    Slot_Value(s, d) = next;
    if (d.kind == Slot_Kind::Eta) {
      run.last_steps.eta[i] = made;
      e.eta_small[i] = std::fabs(made) < Small_Eta;
      if (next != from + delta[a]) e.eta_at_bound.push_back(d.curve);
    } else {
      run.last_steps.background[i] = made;
      e.background_small = e.background_small && std::fabs(made) < Small_Coefficient;
    }
  }
  return e;
}

void Write_Bound_Lines(Run& run, Int iteration, const Extra_Increments& e) {
  for (const Int k : e.eta_at_bound)
    run.listing.Write_Line("Iteration " + std::to_string(iteration) + ": eta of curve " + std::to_string(k) +
                           " at bound " + (run.s.Eta[static_cast<std::size_t>(k)] <= 0 ? "0" : "1"));
}

void Show_Start_Values(Run& run) {
  Put_Back_Initial_Values(run);
  if (run.s.Nb_Points_Range < 1) return;
  try {
    TForm5::Reliab_Fact(run.s, run.ui);
  } catch (const Error&) {
    // The start values cannot be rated: the read-out keeps its text.
  }
}

void Results_End(Run& run, Int iterations, Real q, int shape_width, bool fit_file, const End_Notes& notes) {
  App_State& s = run.s;
  Ui& ui = run.ui;
  run.To_Fwhm();
  // The curves to check: those the values show, and those the method
  // itself names, in curve order.
  std::vector<Curve_Warning> curve_warnings = Curve_Warnings(s);
  curve_warnings.insert(curve_warnings.end(), notes.curves.begin(), notes.curves.end());
  std::stable_sort(curve_warnings.begin(), curve_warnings.end(),
                   [](const Curve_Warning& a, const Curve_Warning& b) { return a.curve < b.curve; });
  std::vector<std::string> warnings = notes.warnings;
  for (const Curve_Warning& w : curve_warnings) warnings.push_back(w.text);
  for (const std::string& w : warnings) run.report.warnings.push_back(w);
  // The closing acknowledgement of the panel: what the notes say, then the
  // curves to check.
  std::string panel = notes.panel;
  if (const std::string check = Warnings_Panel_Text(curve_warnings); !check.empty())
    panel += (panel.empty() ? "" : " - ") + check;
  if (panel.empty()) ui.Close_Status_Panel();
  ui.Show_Curve_Table();
  run.table_refilled = true;
  run.Process_Messages();
  const std::string reliability = Reliability_Text(q);
  run.Derive_Alpha2();
  if (run.listing.Is_Open()) {
    run.listing.Write_Results(s, iterations, reliability, shape_width, run.stepped ? &run.last_steps : nullptr);
    for (const std::string& w : warnings) run.listing.Write_Line("Warning - " + w);
  }
  TForm6::Affichage_Graphique(s, ui);
  // The results files come last: a run that fails on the way replaces none.
  if (s.Save_Calc_Results) {
    Write_Initial_Values_File(s, reliability);
    if (fit_file) Write_Fit_File(s, reliability);
  }
  run.listing.Close();
  if (!panel.empty()) {
    ui.Show_Acknowledgement(panel);
    ui.Wait_For_Ok();
    s.User_Answer = u'N';
    ui.Close_Status_Panel();
  }
}

namespace {

constexpr char Lsq_Title[] = "Least Squares Method";
constexpr char Singular_Question[] = "Singular matrix - Program halted / Non linear simplex (Y)/N ?";
constexpr char Divergence_Question[] = "Divergence - Program halted / Non linear simplex (Y)/N ?";

// Increments below these limits (strictly) count as converged: degrees
// 2-theta for positions and working widths, counts for intensities.
constexpr Real Small_Position = 0.0005L;
constexpr Real Small_Width = 0.0005L;
constexpr Real Small_Intensity = 0.5L;

}  // namespace

Real Residual_Sum_Of_Squares(const App_State& s) {
  Real sum = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real r = s.Obs_Range[u] - s.Calc_Range[u];
    sum += Point_Weight(s.Weighting, s.Obs_Range[u]) * (r * r);
  }
  return sum;
}

namespace {

// Everything that must hold before anything is shown or written: a fitted
// range with points, arrays long enough, the status counts of the table.
void Check_Preconditions(const App_State& s) {
  if (s.Nb_Points_Range < 1)
    throw Float_Error(
        "Floating point division by zero: the fitted range holds no point (load a pattern and "
        "define the range before running a refinement).");
  curve_lines::Require_Model_Arrays(s);
  Int fixed = 0, fixed_pos = 0;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const Int st = s.Curve_Status[static_cast<std::size_t>(k)];
    if (st == Status_Fixed) ++fixed;
    if (st == Status_Fixed_Pos) ++fixed_pos;
  }
  if (fixed != s.Nb_Fixed_Curves || fixed_pos != s.Nb_Fixed_Pos_Curves)
    throw Error("The curve statuses and their counts disagree; change a status in the table to set them right.");
}

void Save_Initial_Values(Run& run) {
  App_State& s = run.s;
  const auto n = static_cast<std::size_t>(s.Nb_Curves) + 1;
  auto copy = [n](Real_Array& to, const Real_Array& from) {
    to.assign(n, 0);
    for (std::size_t u = 1; u < n && u < from.size(); ++u) to[u] = from[u];
  };
  copy(run.Initial_Pos, s.Pos_Alpha1);
  copy(run.Initial_Int, s.Int_Alpha1);
  copy(run.Initial_Fwhm, s.Fwhm_Alpha1);
  copy(run.Initial_Pos2, s.Pos_Alpha2);
  copy(run.Initial_Int2, s.Int_Alpha2);
  copy(run.Initial_Fwhm2, s.Fwhm_Alpha2);
  copy(run.Initial_Eta, s.Eta);
  run.Initial_Bkg = s.Bkg_Coefficient;
}

// What an aborted run (an error, or a stop asked by the user) leaves: FWHMs,
// never working widths; the values the curve table shows (the start values
// unless the table already shows this run's results), with their fit
// quality and plot; the listing ended by `fault_line`, which names what
// happened, and put in place (or, when even that cannot be written, dropped,
// so that an earlier listing stays whole); the panel closed; User_Answer at
// rest. Never throws: the run is already ending.
void Abort_Cleanup(Run& run, const std::string& fault_line) noexcept {
  App_State& s = run.s;
  if (run.table_refilled) {
    run.To_Fwhm();
    run.Derive_Alpha2();
  } else if (!run.Initial_Pos.empty()) {
    Put_Back_Initial_Values(run);
    if (s.Nb_Points_Range > 0) {
      try {
        TForm5::Reliab_Fact(s, run.ui);
        TForm6::Affichage_Graphique(s, run.ui);
      } catch (...) {
        // The start values could not be shown again: the screen keeps what
        // it showed.
      }
    }
  } else {
    run.To_Fwhm();
  }
  try {
    if (run.listing.Is_Open()) run.listing.Write_Line(fault_line);
    run.listing.Close();
  } catch (...) {
    run.listing.Abandon();
  }
  run.ui.Close_Status_Panel();
  s.User_Answer = u'N';
}

// What a stop asked by the user leaves: the values of the last completed
// iteration, when the run had one to keep, shown in the curve table, the fit
// quality and the plot, with their results block after the stop line of the
// listing; otherwise what an aborted run leaves. Every way out leaves FWHMs,
// the listing put in place, the panel closed and the status line saying
// where the run stopped. Never throws.
void Stop_Cleanup(Run& run) noexcept {
  App_State& s = run.s;
  Ui& ui = run.ui;
  const Int n = run.iterations_done;
  // A stop while the results are being put in place: the table shows them.
  const bool results_shown = run.table_refilled;
  const std::string stop_line = "Stopped by the user after iteration " + std::to_string(n);
  const bool simplex = run.report.simplex.has_value();
  if (simplex)
    run.report.simplex->end = Simplex_End::Stopped;
  else
    run.report.lsq_end = Lsq_End::Stopped;

  bool kept = false;
  if (run.keep_on_stop && !run.table_refilled && n > 0) {
    try {
      if (!run.working_widths) run.To_Working_Widths();
      const Real q = TForm5::Calcul_Chi2(s);
      run.To_Fwhm();
      run.Derive_Alpha2();
      Show_Fit_Quality(s, ui, q);
      ui.Show_Curve_Table();
      run.table_refilled = true;
      if (simplex) {
        run.report.simplex->iterations = n;
        run.report.simplex->fit_quality = 100 * q;
      } else {
        run.report.lsq_iterations = n;
        run.report.lsq_fit_quality = 100 * q;
      }
      if (run.listing.Is_Open()) {
        run.listing.Write_Line(stop_line);
        run.listing.Write_Results(s, n, Reliability_Text(q), simplex ? Narrow_Shape_Columns : Wide_Shape_Columns);
      }
      kept = true;
      TForm6::Affichage_Graphique(s, ui);
    } catch (...) {
      // The kept values cannot be rated or drawn: the start values, as
      // after any other fault, unless the table already shows the kept ones.
    }
  }
  if (kept) {
    try {
      run.listing.Close();
    } catch (...) {
      run.listing.Abandon();
    }
    ui.Close_Status_Panel();
    s.User_Answer = u'N';
  } else {
    Abort_Cleanup(run, stop_line);
  }
  try {
    ui.Show_Status("Stopped after iteration " + std::to_string(n) +
                   (kept || results_shown ? ": its values are kept." : ": the start values are kept."));
  } catch (...) {
  }
}

}  // namespace

void Keep_Uncertainty_Basis(Run& run, Int nb_params, bool work_at_final_values) {
  App_State& s = run.s;
  run.report.nb_params = nb_params;
  run.report.nb_points = s.Nb_Points_Range;
  run.report.residual_sum = Residual_Sum_Of_Squares(s);
  if (nb_params > 0 && s.Keep_Normal_Matrix) {
    if (!work_at_final_values) Accumulate_Normal_Equations(s, run.work);
    const auto nn = static_cast<std::size_t>(nb_params) * static_cast<std::size_t>(nb_params);
    run.report.normal_matrix.assign(run.work.Normal_Matrix.begin() + 1,
                                    run.work.Normal_Matrix.begin() + 1 + static_cast<std::ptrdiff_t>(nn));
  }
}

// The normal end of the least-squares run: converged or iteration limit.
void Lsq_Normal_End(Run& run, Real q, Int iterations, const End_Notes& notes) {
  // What the uncertainties are computed from, at the final values (working
  // widths are still in place and Calc_Range holds the final model).
  Keep_Uncertainty_Basis(run, run.Nb_Params, run.work_at_final_values);
  Results_End(run, iterations, q, Wide_Shape_Columns, true, notes);
}

bool Lsq_Singular_Exit(Run& run, Real q, Int iteration) {
  App_State& s = run.s;
  Ui& ui = run.ui;
  run.report.lsq_end = Lsq_End::Singular;
  run.report.lsq_iterations = iteration;
  run.report.lsq_fit_quality = 100 * q;
  // A stop while the question waits is a "No": the start values.
  run.keep_on_stop = false;
  const char answer = ui.Ask_Yes_No(Singular_Question);
  run.Check_Stop();
  run.listing.Write_Line("Singular matrix - Program halted");
  run.listing.Write_Line();
  s.User_Answer = u'N';
  run.To_Fwhm();
  ui.Close_Status_Panel();
  const bool simplex = answer != 'N' && answer != 'n';
  if (!simplex) Show_Start_Values(run);
  return simplex;
}

void Lsq_Converged_Exit(Run& run, Real q, Int iteration, const End_Notes& notes) {
  run.report.lsq_end = Lsq_End::Converged;
  run.ui.Show_Acknowledgement("Maximum precision");
  run.ui.Wait_For_Ok();
  run.Check_Stop();
  run.listing.Write("Maximum precision - ");
  run.s.User_Answer = u'N';
  Lsq_Normal_End(run, q, iteration, notes);
}

namespace {

// Least squares from the start of the run to one of its four ends. Returns
// whether the user wants the simplex method.
bool Least_Squares(Run& run) {
  App_State& s = run.s;
  Ui& ui = run.ui;
  Refinement_Report& report = run.report;
  report.method = s.Lsq_Method;
  report.weighting = s.Weighting;

  s.Nb_Refined_Curves = s.Nb_Curves - s.Nb_Fixed_Curves;
  s.Nb_Variable_Curves = s.Nb_Refined_Curves - s.Nb_Fixed_Pos_Curves;
  ui.Open_Status_Panel(Lsq_Title);
  run.Check_Stop();

  run.work.Size_For(s.Nb_Curves);
  if (s.Output_Level != Output_None) run.listing.Open_With_Header(s);
  Save_Initial_Values(run);
  if (run.listing.Is_Open()) run.listing.Write_Initial_Rows(s);
  run.Nb_Params = Lsq_Nb_Params(s);
  run.layout = Lsq_Slot_Layout(s);
  run.designed_params = Lsq_Designed_Params(s);
  run.To_Working_Widths();

  Real previous_q = TForm5::Calcul_Chi2(s);
  // From here the curves hold the values of the last completed iteration
  // whenever a stop can come (both methods).
  run.keep_on_stop = true;
  if (report.method == Method_Levenberg_Marquardt) return Damped_Least_Squares(run, previous_q);
  Real q = previous_q;
  const Int nrc = s.Nb_Refined_Curves;

  for (Int it = 1; it <= s.Max_Iter_Lsq; ++it) {
    ui.Show_Progress("Iteration: " + std::to_string(it));
    run.Check_Stop();

    // The step, with an eta that stands on a bound and would only leave it
    // held there (no such slot in a designed model).
    Accumulate_Normal_Equations(s, run.work);
    Hold_At_Bounds(s, run.layout, run.work);
    if (Solve_Normal_Equations(run.work) == Lsq_Outcome::Singular_Matrix) return Lsq_Singular_Exit(run, q, it);

    // Increments in the slot order of Lsq_Step; Fixed curves have no slot.
    // The etas and background coefficients first: a pseudo-Voigt curve's
    // increments are all small only when its eta's is too.
    const Real* delta = run.work.Normal_Rhs.data();
    const Extra_Increments extra = Apply_Extra_Increments(run, delta, s.Eta, s.Bkg_Coefficient);
    Int small = 0;
    for (Int k = 1; k <= s.Nb_Curves; ++k) {
      const auto u = static_cast<std::size_t>(k);
      const Lsq_Slots slot = Lsq_Curve_Slots(s, k);
      if (slot.intensity == 0) continue;
      const Real dp = slot.position ? delta[slot.position] : 0;
      const Real di = delta[slot.intensity], dw = delta[slot.width];
      s.Pos_Alpha1[u] += dp;
      s.Int_Alpha1[u] += di;
      s.Fwhm_Alpha1[u] += dw;
      if (std::fabs(dw) < Small_Width && std::fabs(dp) < Small_Position && std::fabs(di) < Small_Intensity &&
          extra.eta_small[u])
        ++small;
    }
    Write_Bound_Lines(run, it, extra);
    run.iterations_done = it;

    q = TForm5::Calcul_Chi2(s);
    refinement::Show_Fit_Quality(s, ui, q);
    report.lsq_iterations = it;
    report.lsq_fit_quality = 100 * q;

    if (small == nrc && extra.background_small) {
      Lsq_Converged_Exit(run, q, it);
      return false;
    }

    // The misfit share 1 - Q grew more than tenfold in one iteration.
    if (std::fabs(1 - q) > std::fabs(10 * (1 - previous_q))) {
      report.lsq_end = Lsq_End::Diverged;
      run.keep_on_stop = false;
      run.listing.Write_Line("Divergence - Program halted");
      run.listing.Write_Line();
      const char answer = ui.Ask_Yes_No(Divergence_Question);
      run.Check_Stop();
      const bool simplex = answer != 'N' && answer != 'n';
      // After "No" the panel keeps showing the question, without buttons.
      if (simplex) ui.Close_Status_Panel();
      run.To_Fwhm();
      s.User_Answer = u'N';
      if (!simplex) Show_Start_Values(run);
      return simplex;
    }
    previous_q = q;
  }

  report.lsq_end = Lsq_End::Iteration_Limit;
  report.lsq_iterations = std::max<Int>(s.Max_Iter_Lsq, 0);
  Lsq_Normal_End(run, q, report.lsq_iterations);
  return false;
}

}  // namespace
}  // namespace refinement

namespace TForm5 {

Refinement_Report Calcul(App_State& s, Ui& ui) {
  refinement::Check_Preconditions(s);

  Run run(s, ui);
  // The commands that would change what the run uses are unavailable until
  // it has ended, whichever way it ends.
  struct Running_Guard {
    Ui& ui;
    explicit Running_Guard(Ui& u) : ui(u) { ui.Set_Refinement_Running(true); }
    ~Running_Guard() { ui.Set_Refinement_Running(false); }
  } running(ui);

  try {
    if (refinement::Least_Squares(run)) {
      run.iterations_done = 0;
      refinement::Simplex_Refinement(run);
    } else {
      run.listing.Close();
    }
  } catch (const Stop_Signal&) {
    refinement::Stop_Cleanup(run);
    return run.report;
  } catch (const std::exception& e) {
    refinement::Abort_Cleanup(run, "Error - Program halted after iteration " + std::to_string(run.iterations_done) +
                                       ": " + e.what());
    throw;
  } catch (...) {
    refinement::Abort_Cleanup(run, "Error - Program halted after iteration " + std::to_string(run.iterations_done));
    throw;
  }
  s.User_Answer = u'N';
  return run.report;
}

}  // namespace TForm5
}  // namespace tessaly
