#pragma once
// The refinement started by "Run": Gauss-Newton least squares over the
// refined curves, with the nonlinear simplex as the fallback the user may
// accept after a singular matrix or a divergence. It reports through the
// Ui (status panel, prompts, fit quality, curve table, redraw), writes the
// calculation listing and, when asked, the results files. The windows and
// the batch front end both run it; everything it needs is in the App_State
// it is given.
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/ui.h"

namespace tessaly {

// How the least-squares iterations ended. The damped method ends at
// "Maximum precision" (Converged) or at the iteration limit, never by a
// divergence.
// Stopped: the user closed the program (or pressed Escape) during the run;
// the values of the last completed iteration are kept (see Calcul).
enum class Lsq_End { Converged, Iteration_Limit, Singular, Diverged, Stopped };

// How the simplex run ended ("Maximum precision", "Convergence",
// "Divergence", the iteration limit, or a stop asked by the user).
enum class Simplex_End { Maximum_Precision, Convergence, Divergence, Iteration_Limit, Stopped };

// What the least-squares polish from the simplex's end found (see
// Polish_Simplex_End). None: the simplex did not reach a normal end, so
// there was no end to test.
enum class Polish_End { None, At_Minimum, Polished, Away_From_Minimum };

struct Simplex_Report {
  Simplex_End end = Simplex_End::Iteration_Limit;
  Int iterations = 0;    // model evaluations
  Real fit_quality = 0;  // percent, of the point evaluated last

  // The test of the simplex's end point by damped least squares.
  Polish_End polish = Polish_End::None;
  Int polish_steps = 0;          // model evaluations of the damped steps, taken and refused
  Real polish_fit_quality = 0;   // percent, of the lowest point it reached
  Real residual_sum_start = 0;   // residual sum of squares at the simplex's end
  Real residual_sum_lowest = 0;  // and at the lowest point the polish reached
};

// What a refinement did, for the front ends that report it.
struct Refinement_Report {
  Int method = Method_Gauss_Newton;  // the least-squares method that ran
  Int weighting = Weighting_None;    // and the weights it ran with
  Lsq_End lsq_end = Lsq_End::Iteration_Limit;
  Int lsq_iterations = 0;
  Real lsq_fit_quality = 0;  // percent, of the last least-squares evaluation

  // The last normal matrix of the least-squares run (Nb_Params x Nb_Params,
  // element (r, c) at (c - 1) Nb_Params + r - 1, slot order of Lsq_Step),
  // the residual sum of squares at the final point (both with the weights
  // of the run: J^T W J and chi^2 = sum w (Obs - Calc)^2) and the number of
  // range points: what the standard uncertainties are computed from. Filled when
  // the run ended normally (converged or iteration limit). The matrix is
  // accumulated again at the final values, after the last increments; its
  // width slots are derivatives by the WORKING width (FWHM / 2 for a
  // Lorentzian K-alpha1 line, FWHM / (2 sqrt(ln 2)) for a Gaussian one), so
  // an uncertainty of a working width scales to the FWHM by the same factor.
  Int nb_params = 0;
  Int nb_points = 0;
  Real residual_sum = 0;
  std::vector<Real> normal_matrix;

  std::optional<Simplex_Report> simplex;  // when the simplex ran

  // At a normal end: the curves to check (Curve_Warnings texts), also shown
  // in the status panel and written after the listing's results block.
  std::vector<std::string> warnings;
};

// The curves are complete when every curve 1..Nb_Curves has |position|,
// |intensity| and |FWHM| above 1e-10; sets Nb_Filled_Curves.
bool Curve_Table_Complete(App_State& s);

namespace TForm5 {

// The least-squares refinement, and the simplex refinement after it when the
// user accepts it. Preconditions: a pattern is loaded, the range has points,
// the curve table is complete and ordered by status. Every exit leaves FWHMs
// (never working widths) in Fwhm_Alpha1 and the listing closed; an error
// also closes the status panel before it reaches the caller.
//
// A stop asked by the user (Escape, the main window closing) keeps the
// values of the last completed iteration: of least squares, or the lowest
// point the simplex has evaluated; the curve table, the fit quality and the
// plot show them, the listing ends with the stop line and their results
// block, and the status line says "Stopped after iteration N". A stop while
// a failure question waits, or before a first iteration, keeps the start
// values. A stopped run writes no results file.
Refinement_Report Calcul(App_State& s, Ui& ui);

}  // namespace TForm5
}  // namespace tessaly
