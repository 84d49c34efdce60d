#pragma once
// The results table: every number a user takes away from a decomposition,
// computed once here for the windows ("Copy results", "Export results..."),
// the batch JSON and the batch CSV table alike. Front ends only format it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "fit/refinement.h"
#include "fit/uncertainties.h"

namespace tessaly {

// One elementary curve. Angles in degrees 2-theta, intensities in counts.
struct Curve_Result {
  Int curve = 0;  // 1..Nb_Curves
  Real position = 0, intensity = 0, fwhm = 0;
  Int shape_code = 0;
  Int status = Status_Variable;
  std::optional<Real> position_alpha2;   // none for a lone K-alpha1 line or beyond 180 degrees
  Real area = 0;                         // counts x degrees, rectangle sum over the range
  Real contribution = 0;                 // percent of the total area
  std::optional<Real> integral_breadth;  // of the K-alpha1 line, degrees 2-theta
  std::optional<Real> scherrer_nm;       // from the integral breadth
  std::optional<Real> sigma_position, sigma_intensity, sigma_fwhm;
  // Lorentzian fraction of a pseudo-Voigt curve and its uncertainty; none
  // for the other shapes.
  std::optional<Real> eta, sigma_eta;
};

// The background series refined with the curves (none: terms 0).
struct Background_Result {
  Int terms = 0;
  bool refined = false;
  std::vector<Real> coefficients;           // c_0 .. c_(terms - 1), counts
  std::vector<std::optional<Real>> sigmas;  // their standard uncertainties
};

// How well the calculated pattern C matches the observed pattern O over the
// N points of the fitted range, with P free parameters:
//   fit quality  100 S_calc / (S_calc + S_res), S_calc = sum (C - mean C)^2
//   Rp           100 sum |O - C| / sum |O|
//   Rwp          100 sqrt(sum w (O - C)^2 / sum w O^2), w = 1/O for O > 0,
//                points with O <= 0 left out (weight 0); under counting-
//                statistics weighting the weights of the refinement,
//                w = 1/max(O, 1) at every point
//   S_res        sum (O - C)^2
//   S_res / (N - P), none when N <= P;
// and under counting-statistics weighting only
//   chi^2        sum w (O - C)^2, w = 1/max(O, 1)
//   chi^2 / (N - P), the reduced chi^2 (about 1 for a model that fits to
//                the counting noise), none when N <= P.
// Rp and Rwp are none when their denominator is 0.
struct Fit_Statistics {
  Real fit_quality = 0;
  std::optional<Real> rp, rwp;
  Real residual_sum = 0;
  std::optional<Real> residual_per_dof;
  Int nb_points = 0;
  Int nb_params = 0;
  Int weighting = Weighting_None;
  std::optional<Real> chi2{}, reduced_chi2{};
};

struct Results_Table {
  std::vector<Curve_Result> curves;
  Background_Result background;
  Fit_Statistics statistics;
  Real scherrer_k = 1;
  Real lambda_alpha1 = 0;  // angstrom
  // What every curve of the table belongs to.
  std::string pattern;                   // the pattern file's path
  Real range_start = 0, range_end = 0;   // the fitted range, degrees 2-theta
  std::string radiation;                 // "Cu", "Co", "Fe", "Mo" or "Cr"
  // The refinement the curves are the result of ("Gauss-Newton",
  // "Levenberg-Marquardt", "... then simplex"); empty when they are not.
  std::string method;
};

// The table of the curves in `s` as they stand, the statistics under the
// weighting of `last_refinement` when it is given (else that of `s`). The
// calculated pattern,
// areas and contributions come from the refinements' model evaluation of the
// current curve values (on a copy; `s` is not changed), so a state a
// refinement just left gives the numbers that refinement ended with.
// P counts the free parameters the statuses leave (3 per Variable curve,
// 2 per Fixed Pos. curve, one more for the eta of either when it is
// pseudo-Voigt) and the terms of a refined background. The standard uncertainties come from
// `last_refinement` when it is given and its least squares converged (see
// Standard_Uncertainties); pass it only while the curves are still the ones
// that refinement left. Throws Float_Error when the model cannot be
// evaluated (no range, total area 0, K-alpha2 beyond 180 degrees).
Results_Table Make_Results_Table(const App_State& s, const Refinement_Report* last_refinement = nullptr,
                                 Real scherrer_k = Integral_Breadth_K);

// Shape and status as the curve table shows them: "L/L" .. "G", "pV/pV",
// "pV", "Variable", "Fixed", "Fixed Pos.".
std::string Shape_Text(Int shape_code);
std::string Status_Text(Int status);

// The shortest decimal text (point separator) that reads back to exactly v;
// the same digits as the batch JSON. Empty for none.
std::string Exact_Text(Real v);
std::string Exact_Text(std::optional<Real> v);

// Whether the table has columns beyond the Gaussian and Lorentzian ones: a
// pseudo-Voigt curve (its eta) or a background series.
bool Has_Profile_Columns(const Results_Table& t);

// A number as a table cell holds it: the shortest decimal that reads back to
// the value rounded to a double (17 significant digits at most), the
// precision spreadsheets and CSV readers keep. Empty for none.
std::string Table_Number(Real v);
std::string Table_Number(std::optional<Real> v);

// The whole table as one tidy table: a header row, then one row per curve
// (one row of empty curve cells when there is no curve), every row holding
// the pattern, the fitted range, the radiation and its K-alpha1
// wavelength, the method, `date` (when the table was taken), the curve's
// columns and the statistics of the fit (under counting-statistics
// weighting three more: the weighting, chi^2 and chi^2/(N-P)). With a
// pseudo-Voigt curve every curve's columns end with its eta and u(eta)
// (empty for a Gaussian or Lorentzian curve); with a background series the
// statistics are followed by its terms, c_0 .. c_5 and u(c_0) .. u(c_5)
// (empty beyond its terms, and the u's of a kept series). Without them the
// table is the plain one. Tsv: cells separated by tabs,
// numbers with `decimal_separator` (the clipboard, read by spreadsheets of
// the user's locale), lines ended by "\n". Csv: RFC 4180, commas, point
// decimals, lines ended by CR LF.
enum class Table_Format { Tsv, Csv };
std::string Results_Text(const Results_Table& t, Table_Format format, std::string_view decimal_separator = ".",
                         std::string_view date = "");

// Flat CSV for many patterns: one row per curve, the caller's leading
// columns first (such as the file name, its index in a series, the
// outcome), then the curve's columns, then the pattern's statistics on every
// row. Lines end with CR LF.
// The header names the Scherrer constant used; under counting-statistics
// weighting three more columns follow the statistics: the weighting, chi^2
// and chi^2/(N-P).
// With `profiles` every row also has the eta columns after the curve's
// and, after the statistics, the background's: its terms, then c_0 .. c_5
// and u(c_0) .. u(c_5) (empty beyond its terms), so that one header serves
// every pattern of a run.
std::string Results_Csv_Header(const std::vector<std::string>& leading_names,
                               Real scherrer_k = Integral_Breadth_K, Int weighting = Weighting_None,
                               bool profiles = false);
std::string Results_Csv_Rows(const std::vector<std::string>& leading_values, const Results_Table& t,
                             bool profiles = false);

// One CSV cell (RFC 4180): quoted, with doubled quotes, when it holds a
// comma, a quote, CR or LF.
std::string Csv_Cell(std::string_view text);

}  // namespace tessaly
