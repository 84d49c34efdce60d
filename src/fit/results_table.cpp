/*
 * Builds a results table from the application state and an optional report of the last refinement,
 * and writes it as CSV or TSV text. Make_Results_Table evaluates a copy of the state on working
 * widths, counts the free parameters, and gathers the fit statistics, the values of each curve
 * and, when there is a report, their uncertainties. Results_Text writes a header row and one row
 * per curve. Each row repeats the context, statistics and background cells around the curve cells.
 * Results_Csv_Header and Results_Csv_Rows produce the same column layout behind columns the caller
 * supplies, always as CSV with a point. Every cell is first written with a point, and non-finite
 * numbers become empty cells.
 */
#include "fit/results_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/errors.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/uncertainties.h"
#include "settings/general_options.h"

namespace tessaly {

namespace {

// Turns infinities and NaN into an empty optional, so such a statistic is written as an empty cell
// instead of a number.
std::optional<Real> Finite(Real v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Rp is 100 times the sum of |O - C| over the sum of |O|: observations 10 and 20 with calculations
// 12 and 18 give 4 / 30, so 13.333 %. Rwp is 100 times the square root of the two weighted sums
// that the branch below accumulates. A statistic whose denominator stays zero is left empty.
Fit_Statistics Statistics_Of(const App_State& m, Real q, Int nb_params, Int weighting) {
  Fit_Statistics st;
  st.fit_quality = 100 * q;
  st.nb_points = m.Nb_Points_Range;
  st.nb_params = nb_params;
  st.weighting = weighting;
  const bool counts = weighting == Weighting_Counts;
  Real abs_sum = 0, obs_abs_sum = 0, weighted_sq = 0, weighted_obs = 0, sq = 0;
  for (Int j = 1; j <= m.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real o = m.Obs_Range[u];
    const Real r = o - m.Calc_Range[u];
    sq += r * r;
    abs_sum += std::fabs(r);
    obs_abs_sum += std::fabs(o);
    if (counts) {
      // The weights of the refinement at every point.
      const Real w = Point_Weight(weighting, o);
      weighted_sq += w * (r * r);
      weighted_obs += w * (o * o);
    } else if (o > 0) {
      // Counting statistics: the variance of a count is the count, so the
      // weight is 1/O and sum w O^2 is sum O.
      weighted_sq += r * r / o;
      weighted_obs += o;
    }
  }
  // Only a non-finite residual sum aborts the table; the other statistics simply stay empty when
  // they are not finite.
  if (!std::isfinite(sq)) throw Float_Error("the residual sum is not a finite number");
  st.residual_sum = sq;
  if (obs_abs_sum > 0) st.rp = Finite(100 * abs_sum / obs_abs_sum);
  if (weighted_obs > 0) st.rwp = Finite(100 * std::sqrt(weighted_sq / weighted_obs));
  // With N <= P there are no degrees of freedom, so S_res/(N-P) and chi2/(N-P) stay empty instead
  // of dividing by zero or by a negative count.
  if (st.nb_points > nb_params) st.residual_per_dof = Finite(sq / static_cast<Real>(st.nb_points - nb_params));
  if (counts) {
    st.chi2 = Finite(weighted_sq);
    if (st.nb_points > nb_params) st.reduced_chi2 = Finite(weighted_sq / static_cast<Real>(st.nb_points - nb_params));
  }
  return st;
}

// Swaps only the first '.', which is enough for texts from Table_Number, since they hold at most
// one point.
std::string Replace_Point(std::string t, std::string_view separator) {
  if (separator == ".") return t;
  const auto p = t.find('.');
  if (p != std::string::npos) t.replace(p, 1, separator);
  return t;
}

// The column names of a curve row; the Scherrer column names its constant
// and the width it divides by.
std::vector<std::string> Curve_Columns(Real scherrer_k) {
  return {"Curve",
          "Position (deg 2-theta)",
          "Intensity (counts)",
          "FWHM (deg 2-theta)",
          "Shape",
          "Status",
          "K-alpha2 position (deg 2-theta)",
          "Area (counts x deg)",
          "Contribution (%)",
          "Integral breadth (deg 2-theta)",
          "Scherrer size (nm; K = " + Exact_Text(scherrer_k) + " with the integral breadth)",
          "u(Position) (deg 2-theta)",
          "u(Intensity) (counts)",
          "u(FWHM) (deg 2-theta)"};
}

// The columns every row repeats: what the curves belong to.
std::vector<std::string> Context_Columns() {
  return {"Pattern", "Range start (deg 2-theta)", "Range end (deg 2-theta)", "Radiation",
          "K-alpha1 wavelength (angstrom)", "Method", "Date"};
}

// Must follow the order of Context_Columns. Cells 0, 3, 5 and 6 are texts, and Results_Text marks
// them as non-numeric by those indices.
std::vector<std::string> Context_Cells(const Results_Table& t, std::string_view date) {
  return {t.pattern, Table_Number(t.range_start), Table_Number(t.range_end), t.radiation,
          Table_Number(t.lambda_alpha1), t.method, std::string(date)};
}

// The statistics of the fit; under counting-statistics weighting the
// weighting itself (a text), chi^2 and chi^2/(N-P) follow.
constexpr std::size_t Weighting_Column = 7;
// Weighting_Column (7) is the index of "Weighting" within this list: it comes right after the
// seven fixed names and exists only under Weighting_Counts.
std::vector<std::string> Statistics_Columns(Int weighting) {
  std::vector<std::string> names{"Fit quality (%)", "Rp (%)", "Rwp (%)", "S_res", "S_res/(N-P)", "N", "P"};
  if (weighting == Weighting_Counts) names.insert(names.end(), {"Weighting", "chi2", "chi2/(N-P)"});
  return names;
}

std::vector<std::string> Eta_Columns() { return {"Eta (Lorentzian fraction)", "u(Eta)"}; }

std::string Coefficient_Name(Int k) { return "Background c" + std::to_string(k) + " (counts)"; }
std::string Coefficient_Sigma_Name(Int k) { return "u(Background c" + std::to_string(k) + ") (counts)"; }

std::vector<std::string> Background_Columns() {
  std::vector<std::string> c{"Background terms"};
  for (Int k = 0; k < Max_Bkg_Terms; ++k) c.push_back(Coefficient_Name(k));
  for (Int k = 0; k < Max_Bkg_Terms; ++k) c.push_back(Coefficient_Sigma_Name(k));
  return c;
}

// Always returns 1 + 2 Max_Bkg_Terms cells, with empty cells beyond the used terms, so every row
// lines up with Background_Columns whatever the number of terms.
std::vector<std::string> Background_Cells(const Background_Result& b) {
  std::vector<std::string> c{std::to_string(b.terms)};
  for (Int k = 0; k < Max_Bkg_Terms; ++k)
    c.push_back(k < b.terms ? Table_Number(b.coefficients[static_cast<std::size_t>(k)]) : std::string());
  for (Int k = 0; k < Max_Bkg_Terms; ++k)
    c.push_back(k < b.terms ? Table_Number(b.sigmas[static_cast<std::size_t>(k)]) : std::string());
  return c;
}

// Cells as numbers with the point; the caller swaps the separator.
std::vector<std::string> Curve_Cells(const Curve_Result& c) {
  return {std::to_string(c.curve),
          Table_Number(c.position),
          Table_Number(c.intensity),
          Table_Number(c.fwhm),
          Shape_Text(c.shape_code),
          Status_Text(c.status),
          Table_Number(c.position_alpha2),
          Table_Number(c.area),
          Table_Number(c.contribution),
          Table_Number(c.integral_breadth),
          Table_Number(c.scherrer_nm),
          Table_Number(c.sigma_position),
          Table_Number(c.sigma_intensity),
          Table_Number(c.sigma_fwhm)};
}

// The three extra cells appear under the same condition as the three extra names of
// Statistics_Columns, so header and rows stay aligned.
std::vector<std::string> Statistics_Cells(const Fit_Statistics& st) {
  std::vector<std::string> cells{Table_Number(st.fit_quality),  Table_Number(st.rp),
                                 Table_Number(st.rwp),          Table_Number(st.residual_sum),
                                 Table_Number(st.residual_per_dof), std::to_string(st.nb_points),
                                 std::to_string(st.nb_params)};
  if (st.weighting == Weighting_Counts)
    cells.insert(cells.end(), {"counting statistics", Table_Number(st.chi2), Table_Number(st.reduced_chi2)});
  return cells;
}

// CSV quotes each cell as needed, keeps the point and ends lines with CRLF. TSV turns tabs and
// line breaks inside a cell into spaces, swaps in the decimal separator only for cells that
// `numeric` marks, and ends lines with LF. `numeric` must have at least as many entries as
// `cells`.
std::string Row(const std::vector<std::string>& cells, Table_Format f, std::string_view decimal_separator,
                const std::vector<bool>* numeric = nullptr) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += f == Table_Format::Tsv ? "\t" : ",";
    if (f == Table_Format::Csv) {
      line += Csv_Cell(cells[i]);
    } else {
      std::string cell = cells[i];
      for (char& ch : cell)
        if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
      line += numeric && (*numeric)[i] ? Replace_Point(cell, decimal_separator) : cell;
    }
  }
  return line + (f == Table_Format::Csv ? "\r\n" : "\n");
}

}  // namespace

// True as soon as a background series is in use or any curve carries an eta.
bool Has_Profile_Columns(const Results_Table& t) {
  if (t.background.terms > 0) return true;
  for (const Curve_Result& c : t.curves)
    if (c.eta) return true;
  return false;
}

// Reads `s` without changing it. The uncertainties come only from `last_refinement`; without it
// they and the method stay empty.
Results_Table Make_Results_Table(const App_State& s, const Refinement_Report* last_refinement,
                                 Real scherrer_k) {
  // An empty range is rejected before any evaluation.
  if (s.Nb_Points_Range < 1) throw Float_Error("there is no point in the fitted range");
  // The refinements' evaluation works on working widths.
  App_State m = s;
  for (Int k = 1; k <= m.Nb_Curves; ++k) {
    const auto i = static_cast<std::size_t>(k);
    m.Fwhm_Alpha1[i] = Working_Width(m.Shape_Code[i], m.Fwhm_Alpha1[i]);
  }
  // The areas and contributions of the curves are read from `m` after this evaluation, not from
  // `s`.
  const Real q = TForm5::Calcul_Chi2(m);

  Results_Table t;
  t.scherrer_k = scherrer_k;
  t.lambda_alpha1 = s.Lambda_Alpha1;
  t.pattern = s.File_Name;
  t.range_start = s.Range_Start;
  t.range_end = s.Range_End;
  t.radiation = std::string(General_Options::Radiations[static_cast<std::size_t>(
      General_Options::Radiation_Index(s))].name);
  if (last_refinement) {
    t.method = last_refinement->method == Method_Levenberg_Marquardt ? "Levenberg-Marquardt" : "Gauss-Newton";
    if (last_refinement->simplex) t.method += " then simplex";
  }
  // Free parameters by status: position, intensity and width of a Variable
  // curve, intensity and width of a Fixed Pos. one.
  Int nb_params = 0;
  // For example, a Variable pseudo-Voigt curve counts 3 + 1 = 4, a Fixed Pos. L/L curve counts 2,
  // and a Fixed pseudo-Voigt curve counts 0.
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const Int status = s.Curve_Status[static_cast<std::size_t>(k)];
    nb_params += status == Status_Variable ? 3 : status == Status_Fixed_Pos ? 2 : 0;
    if (status != Status_Fixed && Shapes::Pseudo_Voigt(s.Shape_Code[static_cast<std::size_t>(k)])) ++nb_params;
  }
  // An out-of-range term count is held to 0..Max_Bkg_Terms before it is used as a parameter count
  // and a loop bound.
  const Int terms = std::clamp<Int>(s.Bkg_Terms, 0, Max_Bkg_Terms);
  if (s.Bkg_Refined) nb_params += terms;
  // The weighting of the last refinement is used when there is one, so the statistics match how
  // that fit was weighted, not the present setting.
  t.statistics = Statistics_Of(m, q, nb_params, last_refinement ? last_refinement->weighting : s.Weighting);

  std::vector<Curve_Uncertainty> sigmas;
  if (last_refinement) sigmas = Standard_Uncertainties(s, *last_refinement);

  t.background.terms = terms;
  t.background.refined = terms > 0 && s.Bkg_Refined;
  for (Int k = 0; k < terms; ++k) t.background.coefficients.push_back(s.Bkg_Coefficient.at(static_cast<std::size_t>(k)));
  // Without a report, each used term gets an empty uncertainty.
  t.background.sigmas.assign(static_cast<std::size_t>(terms), std::nullopt);
  if (last_refinement) t.background.sigmas = Background_Uncertainties(s, *last_refinement);

  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto i = static_cast<std::size_t>(k);
    Curve_Result c;
    c.curve = k;
    c.position = s.Pos_Alpha1[i];
    c.intensity = s.Int_Alpha1[i];
    c.fwhm = s.Fwhm_Alpha1[i];
    c.shape_code = s.Shape_Code[i];
    c.status = s.Curve_Status[i];
    // A K-alpha2 position that Alpha2_Position cannot compute (it throws Float_Error) is left
    // empty, and the row is still written.
    if (Shapes::Has_Alpha2(c.shape_code)) {
      try {
        c.position_alpha2 = Alpha2_Position(c.position, s.Lambda_Ratio);
      } catch (const Float_Error&) {
      }
    }
    c.area = m.Curve_Area[i];
    c.contribution = m.Rel_Contribution[i];
    if (Shapes::Pseudo_Voigt(c.shape_code)) c.eta = s.Eta.at(i);
    // A pseudo-Voigt curve's breadth depends on its eta. The Scherrer size is computed only when a
    // breadth could be found.
    c.integral_breadth = c.eta ? Integral_Breadth(c.shape_code, c.fwhm, *c.eta) : Integral_Breadth(c.shape_code, c.fwhm);
    if (c.integral_breadth)
      c.scherrer_nm = Scherrer_Size_Nm(scherrer_k, s.Lambda_Alpha1, c.position, *c.integral_breadth);
    // The uncertainties are indexed by curve number. A curve beyond the vector keeps empty
    // uncertainty cells.
    if (i < sigmas.size()) {
      c.sigma_position = sigmas[i].position;
      c.sigma_intensity = sigmas[i].intensity;
      c.sigma_fwhm = sigmas[i].fwhm;
      c.sigma_eta = sigmas[i].eta;
    }
    t.curves.push_back(c);
  }
  return t;
}

// Codes other than 1 to 6 and the two pseudo-Voigt codes are written as "?".
std::string Shape_Text(Int code) {
  switch (code) {
    case 1: return "L/L";
    case 2: return "L/G";
    case 3: return "G/L";
    case 4: return "G/G";
    case 5: return "L";
    case 6: return "G";
    case Shapes::Pseudo_Voigt_Doublet: return "pV/pV";
    case Shapes::Pseudo_Voigt_Alone: return "pV";
  }
  return "?";
}

// Any status other than the two fixed ones is written as "Variable".
std::string Status_Text(Int status) {
  switch (status) {
    case Status_Fixed: return "Fixed";
    case Status_Fixed_Pos: return "Fixed Pos.";
    default: return "Variable";
  }
}

// std::to_chars without a format gives the shortest text that reads back to the same value, so
// nothing is lost in the file.
std::string Exact_Text(Real v) {
  if (!std::isfinite(v)) return "";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

std::string Exact_Text(std::optional<Real> v) { return v ? Exact_Text(*v) : std::string(); }

// Quotes only when needed and doubles inner quotes: a"b,c becomes "a""b,c".
std::string Csv_Cell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The value is narrowed to double before printing. Digits are counted up to the exponent, skipping
// the sign, the point and the leading zeros, so 0.00125 counts 3.
std::string Table_Number(Real v) {
  const double d = static_cast<double>(v);
  if (!std::isfinite(d)) return "";
  char buffer[64];
  // The shorter of the plain and the exponent form; the plain form of a
  // large double shows more digits than it carries (2.1744885747635789e17
  // as 217448857476357888), and then the exponent form is taken.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::size_t digits = 0;
  bool leading = true;
  for (const char* c = buffer; c != r.ptr && *c != 'e'; ++c) {
    if (*c < '0' || *c > '9' || (leading && *c == '0')) continue;
    leading = false;
    ++digits;
  }
  if (digits > 17) r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  return std::string(buffer, r.ptr);
}

std::string Table_Number(std::optional<Real> v) { return v ? Table_Number(*v) : std::string(); }

// The column set depends on the table itself: eta columns appear when any curve has an eta, and
// background columns when there are terms. Two tables may therefore differ in their columns.
std::string Results_Text(const Results_Table& t, Table_Format format, std::string_view decimal_separator,
                         std::string_view date) {
  std::vector<std::string> header = Context_Columns();
  // The context columns come first, so the curve columns start at index 7.
  const std::size_t curve_first = header.size();
  for (auto& c : Curve_Columns(t.scherrer_k)) header.push_back(c);
  // A pseudo-Voigt curve adds its eta and u(eta) to every curve row, a
  // background series its terms and coefficients after the statistics.
  const bool eta = std::any_of(t.curves.begin(), t.curves.end(), [](const Curve_Result& c) { return c.eta.has_value(); });
  if (eta)
    for (auto& c : Eta_Columns()) header.push_back(c);
  const std::size_t statistics_first = header.size();
  for (auto& c : Statistics_Columns(t.statistics.weighting)) header.push_back(c);
  const bool background = t.background.terms > 0;
  if (background)
    for (auto& c : Background_Columns()) header.push_back(c);

  // Texts: the pattern, the radiation, the method, the date, a curve's
  // shape and status, the weighting; every other cell is a number.
  std::vector<bool> numeric(header.size(), true);
  // 0, 3, 5 and 6 are the pattern, radiation, method and date. Curve columns 4 and 5 are the shape
  // and status texts.
  for (const std::size_t i : {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{6}, curve_first + 4,
                              curve_first + 5})
    numeric[i] = false;
  if (t.statistics.weighting == Weighting_Counts) numeric[statistics_first + Weighting_Column] = false;

  const std::vector<std::string> context = Context_Cells(t, date);
  const std::vector<std::string> statistics = Statistics_Cells(t.statistics);
  const std::vector<std::string> background_cells = Background_Cells(t.background);
  // Each row is the shared context cells, then the curve's own cells, then the shared statistics
  // and background cells, in header order.
  auto row = [&](const std::vector<std::string>& curve) {
    std::vector<std::string> cells = context;
    cells.insert(cells.end(), curve.begin(), curve.end());
    cells.insert(cells.end(), statistics.begin(), statistics.end());
    if (background) cells.insert(cells.end(), background_cells.begin(), background_cells.end());
    return Row(cells, format, decimal_separator, &numeric);
  };
  std::string out = Row(header, format, decimal_separator);
  for (const Curve_Result& c : t.curves) {
    std::vector<std::string> cells = Curve_Cells(c);
    // The eta and u(eta) cells follow the curve cells, matching where Eta_Columns was placed in
    // the header. Empty values become empty cells.
    if (eta) cells.insert(cells.end(), {Table_Number(c.eta), Table_Number(c.sigma_eta)});
    out += row(cells);
  }
  // With no curves, one row is still written with empty curve cells, so the statistics of the fit
  // appear in the file.
  if (t.curves.empty()) out += row(std::vector<std::string>(statistics_first - curve_first));
  return out;
}

// One `profiles` flag adds both the eta and the background columns. Results_Csv_Rows must be given
// the same `profiles` flag, the same weighting as the table's statistics, and as many leading
// values as there are leading names.
std::string Results_Csv_Header(const std::vector<std::string>& leading_names, Real scherrer_k, Int weighting,
                               bool profiles) {
  std::vector<std::string> cells = leading_names;
  for (auto& c : Curve_Columns(scherrer_k)) cells.push_back(c);
  if (profiles)
    for (auto& c : Eta_Columns()) cells.push_back(c);
  for (auto& c : Statistics_Columns(weighting)) cells.push_back(c);
  if (profiles)
    for (auto& c : Background_Columns()) cells.push_back(c);
  return Row(cells, Table_Format::Csv, ".");
}

std::string Results_Csv_Rows(const std::vector<std::string>& leading_values, const Results_Table& t,
                             bool profiles) {
  // Unlike Results_Text, a table without curves writes no row here.
  std::string out;
  const auto statistics = Statistics_Cells(t.statistics);
  const auto background = Background_Cells(t.background);
  for (const Curve_Result& c : t.curves) {
    std::vector<std::string> cells = leading_values;
    for (auto& v : Curve_Cells(c)) cells.push_back(v);
    if (profiles) {
      cells.push_back(Table_Number(c.eta));
      cells.push_back(Table_Number(c.sigma_eta));
    }
    for (auto& v : statistics) cells.push_back(v);
    if (profiles)
      for (auto& v : background) cells.push_back(v);
    out += Row(cells, Table_Format::Csv, ".");
  }
  return out;
}

}  // namespace tessaly
