#pragma once
// What one refinement run (least squares, then possibly the simplex) keeps
// between its stages. Internal to src/fit.
#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/ui.h"
#include "fit/curve_warnings.h"
#include "fit/listing.h"
#include "fit/lsq_step.h"
#include "fit/refinement.h"

namespace tessaly::refinement {

// Thrown inside a run when the user asks it to stop; caught by Calcul,
// which ends the run with its cleanup. Not an error: nothing is shown.
struct Stop_Signal {};

struct Run {
  Run(App_State& state, Ui& screen) : s(state), ui(screen) {}

  App_State& s;
  Ui& ui;

  // The listing, open from the start of the least-squares run when the
  // output level asked for one at that moment (a later change of the level
  // neither opens nor drops it).
  Listing listing;

  // The curve values at the start of the run, user-facing FWHMs; the
  // simplex restarts from them and an aborted run puts them back. The
  // K-alpha2 copies serve the putting back only.
  Real_Array Initial_Pos, Initial_Int, Initial_Fwhm;
  Real_Array Initial_Pos2, Initial_Int2, Initial_Fwhm2;
  // The etas and background coefficients at the start, put back with the
  // rest.
  Real_Array Initial_Eta, Initial_Bkg;
  Int Nb_Params = 0;
  Lsq_Workspace work;
  // The slots of the run (Lsq_Slot_Layout at its start) and how many of
  // them are the designed positions, intensities and widths; the others
  // are etas and background coefficients.
  Slot_Layout layout;
  Int designed_params = 0;
  // The last increments of the etas and coefficients, for the listing;
  // `stepped` once a least-squares step has set them.
  Profile_Steps last_steps;
  bool stepped = false;
  // `work` already holds the normal equations at the final values (the
  // damped method stopped right after accumulating them there): the normal
  // end takes them as they are instead of accumulating them again.
  bool work_at_final_values = false;

  // Fwhm_Alpha1 holds working widths.
  bool working_widths = false;
  // The curve table of the settings window shows this run's results: an
  // aborted run then keeps them instead of putting the start values back.
  bool table_refilled = false;
  // Iterations finished in the stage under way, for the stop line.
  Int iterations_done = 0;
  // The curve arrays hold what a stop keeps: the values of the last
  // completed iteration (working widths while working_widths is set). Off
  // while a failure question waits: a stop then keeps the start values.
  bool keep_on_stop = false;

  Refinement_Report report;

  // Throws Stop_Signal when the user has asked to stop.
  void Check_Stop() const {
    if (ui.Stop_Requested()) throw Stop_Signal{};
  }
  void Process_Messages() {
    ui.Process_Messages();
    Check_Stop();
  }

  void To_Working_Widths();
  void To_Fwhm();
  // K-alpha2 values of every curve from its K-alpha1 values (Bragg's law,
  // half the intensity, the same FWHM). A curve without a K-alpha2 line
  // (codes 5 and 6 may lie beyond the limit of the second wavelength) keeps
  // its K-alpha2 position.
  void Derive_Alpha2() noexcept;
};

// The curve values of the start of the run back in place (FWHMs), with their
// fit quality and calculated pattern: what the curve table shows after a
// failed run, so that a later "Save" writes what the user sees.
void Show_Start_Values(Run& run);

// The end of a refinement that reached its results (least squares or
// simplex): the refined values, FWHMs again, in the curve table, the K-alpha2
// values derived, the listing's results block, the redraw, and only then the
// results files (when asked; the fit file only with `fit_file`) and the
// listing put in place; a curve to check is named in the panel and the
// listing. The status panel is closed at the start unless a warning is to
// be shown in it at the end.
// `notes` adds to what the curve warnings bring: `panel`, a text for the
// closing acknowledgement of the panel; `warnings`, reported, listed and
// shown as the curve warnings are, before them; and `curves`, curves the
// method itself names beside those Curve_Warnings finds in the values (a
// position the damped method held on an edge of the range), merged with
// them in curve order and named in the panel as they are.
struct End_Notes {
  std::string panel;
  std::vector<std::string> warnings;
  std::vector<Curve_Warning> curves;
};
void Results_End(Run& run, Int iterations, Real q, int shape_width, bool fit_file, const End_Notes& notes = {});

// "97.512 %": the reliability text of the listing and of the results files.
std::string Reliability_Text(Real q);
// "97.512%" with the locale's separator: the fit quality of the main window.
void Show_Fit_Quality(App_State& s, Ui& ui, Real q);

// The ends that both least-squares methods share. The residual sum of
// squares of Calc_Range against Obs_Range, in point order, each square
// times its point's weight (Point_Weight: 1 without weighting).
Real Residual_Sum_Of_Squares(const App_State& s);
// What the standard uncertainties are computed from (see
// Refinement_Report::normal_matrix), at the values in the curve arrays with
// their working widths, whose model Calc_Range holds: the residual sum
// there, and the normal matrix of nb_params slots, accumulated again unless
// run.work already holds it at these values. Float_Error when it is no
// finite numbers.
void Keep_Uncertainty_Basis(Run& run, Int nb_params, bool work_at_final_values);
// The normal end (converged or iteration limit) at the values in the curve
// arrays, whose model Calc_Range holds; q is their fit-quality ratio.
// `notes` go to Results_End.
void Lsq_Normal_End(Run& run, Real q, Int iterations, const End_Notes& notes = {});
// "Maximum precision" acknowledged, then the normal end.
void Lsq_Converged_Exit(Run& run, Real q, Int iteration, const End_Notes& notes = {});
// The singular-matrix question and what follows it; returns whether the
// user wants the simplex method.
bool Lsq_Singular_Exit(Run& run, Real q, Int iteration);

// The damped least-squares minimisation (Levenberg-Marquardt over the
// parameter vector of Lsq_Slot_Layout; see damped_refinement.cpp) that both
// the damped refinement and the test of a simplex's end run. It starts from
// the values in the state (working widths in place, Calc_Range their model,
// q0 their fit-quality ratio) and leaves the state at the best point it
// reached, with that point's model. What it shows, lists and counts is the
// caller's, through the hooks.
struct Damped_Hooks {
  // Model evaluations allowed (Damped_Evaluation_Limit).
  Int evaluation_limit = 0;
  // Before evaluation k (1, 2, ...): may throw Stop_Signal, and the
  // evaluations completed are then k - 1.
  std::function<void(Int k)> evaluation;
  // A trial lowered the residual sum: the state holds the new best point
  // and its model; q its fit-quality ratio, sum its residual sum of squares.
  std::function<void(Real q, Real sum)> taken;
  // A line of the listing for each trial.
  std::function<void(const std::string&)> line;
};
enum class Damped_End {
  Converged,         // one of the stops relative to the problem's scale
  Evaluation_Limit,  // the limit reached first
  Singular,          // parameters the data cannot tell apart, at the start
};
struct Damped_Outcome {
  Damped_End end = Damped_End::Converged;
  std::string why;  // the stop, as the listing names it
  Int evaluations = 0;
  Real q = 0;    // fit-quality ratio at the best point
  Real sum = 0;  // weighted residual sum of squares at the best point
  // run.work holds the normal equations at the best point.
  bool equations_at_best = false;
  // The curves whose position ends held on an edge of the fitted range.
  std::vector<Curve_Warning> held;
};
Damped_Outcome Damped_Minimise(Run& run, Real q0, const Damped_Hooks& hooks);
// 2 (P + 1) Max_Iter_Lsq model evaluations for P parameters (MINPACK's
// 200 (P + 1) at the start-up limit of 100); none for a limit below 1.
Int Damped_Evaluation_Limit(const App_State& s, Int nb_params);

// The damped least-squares refinement, from the start values whose
// fit-quality ratio is q0 (working widths in place, Calc_Range their
// model), to one of its ends. Returns whether the user wants the simplex
// method.
bool Damped_Least_Squares(Run& run, Real q0);

// What the increments of the slots beyond the designed ones did: whether
// each pseudo-Voigt curve's eta moved by less than the limit (by curve),
// whether every background coefficient did, and the curves whose eta a
// step put on a bound.
struct Extra_Increments {
  std::array<bool, Max_Curves + 1> eta_small{};
  bool background_small = true;
  std::vector<Int> eta_at_bound;
};
// Moves every slot of run.layout beyond the designed ones to its value in
// `eta_from` / `bkg_from` (copies of Eta and Bkg_Coefficient, or the arrays
// themselves) plus its increment delta[slot]; an eta that would leave 0..1
// is put on the bound. Records the increments made in run.last_steps.
Extra_Increments Apply_Extra_Increments(Run& run, const Real* delta, const Real_Array& eta_from,
                                        const Real_Array& bkg_from);
// The listing's line for each eta a step put on a bound.
void Write_Bound_Lines(Run& run, Int iteration, const Extra_Increments& e);

// The simplex refinement that follows a failed least-squares run when the
// user accepts it: restarts from the initial values, continues the listing
// and closes it. Keeps what it did in run.report.simplex from its start on.
void Simplex_Refinement(Run& run);

// The divergence test of the simplex run at a point of its parameter
// layout (working widths; element 0 unused), the initial values in `run`.
bool Simplex_Diverged(const Run& run, std::span<const Real> point);

// The curve values of every curve at one point of the parameter space
// (working widths while a run holds them).
struct Curve_Point {
  Real_Array pos, height, width, eta, background;
  void Take(const App_State& s);
  void Put(App_State& s) const;
};

// The test of the simplex's end by damped least squares (see
// simplex_polish.cpp). The state holds the end point, working widths in
// place, and its model; it holds them again on return (a stop asked on the
// way puts them back too before it goes on).
struct Polish_Outcome {
  Polish_End end = Polish_End::None;
  Int steps = 0;                       // model evaluations
  Real start_sum = 0, lowest_sum = 0;  // residual sums of squares
  Real lowest_q = 0;                   // fit-quality ratio at the lowest point
  Curve_Point lowest;                  // the lowest point, every curve
  // The curves whose position the polish held on an edge of the range at
  // the lowest point.
  std::vector<Curve_Warning> held;
};
Polish_Outcome Polish_Simplex_End(Run& run);

}  // namespace tessaly::refinement
