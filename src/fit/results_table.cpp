#include "fit/results_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/errors.h"
#include "fit/profile_model.h"
#include "fit/uncertainties.h"

namespace tessaly {

namespace {

std::optional<Real> Finite(Real v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

Fit_Statistics Statistics_Of(const App_State& m, Real q, Int nb_params) {
  Fit_Statistics st;
  st.fit_quality = 100 * q;
  st.nb_points = m.Nb_Points_Range;
  st.nb_params = nb_params;
  Real abs_sum = 0, obs_abs_sum = 0, weighted_sq = 0, weighted_obs = 0, sq = 0;
  for (Int j = 1; j <= m.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real o = m.Obs_Range[u];
    const Real r = o - m.Calc_Range[u];
    sq += r * r;
    abs_sum += std::fabs(r);
    obs_abs_sum += std::fabs(o);
    // Counting statistics: the variance of a count is the count, so the
    // weight is 1/O and sum w O^2 is sum O.
    if (o > 0) {
      weighted_sq += r * r / o;
      weighted_obs += o;
    }
  }
  if (!std::isfinite(sq)) throw Float_Error("the residual sum is not a finite number");
  st.residual_sum = sq;
  if (obs_abs_sum > 0) st.rp = Finite(100 * abs_sum / obs_abs_sum);
  if (weighted_obs > 0) st.rwp = Finite(100 * std::sqrt(weighted_sq / weighted_obs));
  if (st.nb_points > nb_params) st.residual_per_dof = Finite(sq / static_cast<Real>(st.nb_points - nb_params));
  return st;
}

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

std::vector<std::string> Statistics_Columns() {
  return {"Fit quality (%)", "Rp (%)", "Rwp (%)", "S_res", "S_res/(N-P)", "N", "P"};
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

std::vector<std::string> Background_Cells(const Background_Result& b) {
  std::vector<std::string> c{std::to_string(b.terms)};
  for (Int k = 0; k < Max_Bkg_Terms; ++k)
    c.push_back(k < b.terms ? Exact_Text(b.coefficients[static_cast<std::size_t>(k)]) : std::string());
  for (Int k = 0; k < Max_Bkg_Terms; ++k)
    c.push_back(k < b.terms ? Exact_Text(b.sigmas[static_cast<std::size_t>(k)]) : std::string());
  return c;
}

// Cells as numbers with the point; the caller swaps the separator.
std::vector<std::string> Curve_Cells(const Curve_Result& c) {
  return {std::to_string(c.curve),
          Exact_Text(c.position),
          Exact_Text(c.intensity),
          Exact_Text(c.fwhm),
          Shape_Text(c.shape_code),
          Status_Text(c.status),
          Exact_Text(c.position_alpha2),
          Exact_Text(c.area),
          Exact_Text(c.contribution),
          Exact_Text(c.integral_breadth),
          Exact_Text(c.scherrer_nm),
          Exact_Text(c.sigma_position),
          Exact_Text(c.sigma_intensity),
          Exact_Text(c.sigma_fwhm)};
}

std::vector<std::string> Statistics_Cells(const Fit_Statistics& st) {
  return {Exact_Text(st.fit_quality),      Exact_Text(st.rp),           Exact_Text(st.rwp),
          Exact_Text(st.residual_sum),     Exact_Text(st.residual_per_dof),
          std::to_string(st.nb_points),    std::to_string(st.nb_params)};
}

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

bool Has_Profile_Columns(const Results_Table& t) {
  if (t.background.terms > 0) return true;
  for (const Curve_Result& c : t.curves)
    if (c.eta) return true;
  return false;
}

Results_Table Make_Results_Table(const App_State& s, const Refinement_Report* last_refinement,
                                 Real scherrer_k) {
  if (s.Nb_Points_Range < 1) throw Float_Error("there is no point in the fitted range");
  // The refinements' evaluation works on working widths.
  App_State m = s;
  for (Int k = 1; k <= m.Nb_Curves; ++k) {
    const auto i = static_cast<std::size_t>(k);
    m.Fwhm_Alpha1[i] = Working_Width(m.Shape_Code[i], m.Fwhm_Alpha1[i]);
  }
  const Real q = TForm5::Calcul_Chi2(m);

  Results_Table t;
  t.scherrer_k = scherrer_k;
  t.lambda_alpha1 = s.Lambda_Alpha1;
  // Free parameters by status: position, intensity and width of a Variable
  // curve, intensity and width of a Fixed Pos. one.
  Int nb_params = 0;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const Int status = s.Curve_Status[static_cast<std::size_t>(k)];
    nb_params += status == Status_Variable ? 3 : status == Status_Fixed_Pos ? 2 : 0;
    if (status != Status_Fixed && Shapes::Pseudo_Voigt(s.Shape_Code[static_cast<std::size_t>(k)])) ++nb_params;
  }
  const Int terms = std::clamp<Int>(s.Bkg_Terms, 0, Max_Bkg_Terms);
  if (s.Bkg_Refined) nb_params += terms;
  t.statistics = Statistics_Of(m, q, nb_params);

  std::vector<Curve_Uncertainty> sigmas;
  if (last_refinement) sigmas = Standard_Uncertainties(s, *last_refinement);

  t.background.terms = terms;
  t.background.refined = terms > 0 && s.Bkg_Refined;
  for (Int k = 0; k < terms; ++k) t.background.coefficients.push_back(s.Bkg_Coefficient.at(static_cast<std::size_t>(k)));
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
    if (Shapes::Has_Alpha2(c.shape_code)) {
      try {
        c.position_alpha2 = Alpha2_Position(c.position, s.Lambda_Ratio);
      } catch (const Float_Error&) {
      }
    }
    c.area = m.Curve_Area[i];
    c.contribution = m.Rel_Contribution[i];
    if (Shapes::Pseudo_Voigt(c.shape_code)) c.eta = s.Eta.at(i);
    c.integral_breadth = c.eta ? Integral_Breadth(c.shape_code, c.fwhm, *c.eta) : Integral_Breadth(c.shape_code, c.fwhm);
    if (c.integral_breadth)
      c.scherrer_nm = Scherrer_Size_Nm(scherrer_k, s.Lambda_Alpha1, c.position, *c.integral_breadth);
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

std::string Status_Text(Int status) {
  switch (status) {
    case Status_Fixed: return "Fixed";
    case Status_Fixed_Pos: return "Fixed Pos.";
    default: return "Variable";
  }
}

std::string Exact_Text(Real v) {
  if (!std::isfinite(v)) return "";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

std::string Exact_Text(std::optional<Real> v) { return v ? Exact_Text(*v) : std::string(); }

std::string Csv_Cell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Results_Text(const Results_Table& t, Table_Format format, std::string_view decimal_separator) {
  const bool eta = std::any_of(t.curves.begin(), t.curves.end(), [](const Curve_Result& c) { return c.eta.has_value(); });
  std::vector<std::string> columns = Curve_Columns(t.scherrer_k);
  if (eta)
    for (auto& c : Eta_Columns()) columns.push_back(c);
  // Shape and status are the only texts of a curve row; every other cell
  // is a number.
  std::vector<bool> numeric(columns.size(), true);
  numeric[4] = numeric[5] = false;
  std::string out = Row(columns, format, decimal_separator);
  for (const Curve_Result& c : t.curves) {
    std::vector<std::string> cells = Curve_Cells(c);
    if (eta) {
      cells.push_back(Exact_Text(c.eta));
      cells.push_back(Exact_Text(c.sigma_eta));
    }
    out += Row(cells, format, decimal_separator, &numeric);
  }
  out += format == Table_Format::Csv ? "\r\n" : "\n";

  const std::vector<bool> number{false, true};
  const auto names = Statistics_Columns();
  const auto values = Statistics_Cells(t.statistics);
  for (std::size_t i = 0; i < names.size(); ++i)
    out += Row({names[i], values[i]}, format, decimal_separator, &number);
  out += Row({"K-alpha1 wavelength (angstrom)", Exact_Text(t.lambda_alpha1)}, format, decimal_separator, &number);
  const Background_Result& b = t.background;
  if (b.terms > 0) {
    out += Row({"Background terms", std::to_string(b.terms) + (b.refined ? "" : " (kept)")}, format,
               decimal_separator);
    for (Int k = 0; k < b.terms; ++k) {
      const auto u = static_cast<std::size_t>(k);
      out += Row({Coefficient_Name(k), Exact_Text(b.coefficients[u])}, format, decimal_separator, &number);
      out += Row({Coefficient_Sigma_Name(k), Exact_Text(b.sigmas[u])}, format, decimal_separator, &number);
    }
  }
  return out;
}

std::string Results_Csv_Header(const std::vector<std::string>& leading_names, Real scherrer_k, bool profiles) {
  std::vector<std::string> cells = leading_names;
  for (auto& c : Curve_Columns(scherrer_k)) cells.push_back(c);
  if (profiles)
    for (auto& c : Eta_Columns()) cells.push_back(c);
  for (auto& c : Statistics_Columns()) cells.push_back(c);
  if (profiles)
    for (auto& c : Background_Columns()) cells.push_back(c);
  return Row(cells, Table_Format::Csv, ".");
}

std::string Results_Csv_Rows(const std::vector<std::string>& leading_values, const Results_Table& t,
                             bool profiles) {
  std::string out;
  const auto statistics = Statistics_Cells(t.statistics);
  const auto background = Background_Cells(t.background);
  for (const Curve_Result& c : t.curves) {
    std::vector<std::string> cells = leading_values;
    for (auto& v : Curve_Cells(c)) cells.push_back(v);
    if (profiles) {
      cells.push_back(Exact_Text(c.eta));
      cells.push_back(Exact_Text(c.sigma_eta));
    }
    for (auto& v : statistics) cells.push_back(v);
    if (profiles)
      for (auto& v : background) cells.push_back(v);
    out += Row(cells, Table_Format::Csv, ".");
  }
  return out;
}

}  // namespace tessaly
