// The results table: its numbers against a second computation written out
// here from the closed forms of the lines, and its texts exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fit/refinement.h"
#include "fit/results_table.h"
#include "model_state.h"
#include "real_near.h"

namespace tessaly::testing {
namespace {

const Real Ln2 = std::log(2.0L);

// Two lone lines over 30..40 degrees in 0.01 steps: a Gaussian (code 6)
// and a Lorentzian (code 5), FWHMs as the user types them; the observed
// pattern is a fixed ripple above their sum, with a few zero and negative
// counts that Rwp leaves out.
struct Two_Lines {
  App_State s = Model_State(30, 0.01L, 1001, 2);
  std::vector<Real> calc, line1, line2;
  Two_Lines() {
    Set_Curve(s, 1, 6, 33.25L, 800, 0.3L, Status_Variable);
    Set_Curve(s, 2, 5, 36.5L, 500, 0.2L, Status_Fixed_Pos);
    calc.assign(1002, 0);
    line1.assign(1002, 0);
    line2.assign(1002, 0);
    for (Int j = 1; j <= 1001; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const Real x = Range_X(s, j);
      // Gaussian of FWHM F: I exp(-4 ln2 d^2 / F^2); Lorentzian: I / (1 + 4 d^2 / F^2).
      const Real d1 = x - 33.25L, d2 = x - 36.5L;
      line1[u] = 800 * std::exp(-4 * Ln2 * d1 * d1 / (0.3L * 0.3L));
      line2[u] = 500 / (1 + 4 * d2 * d2 / (0.2L * 0.2L));
      calc[u] = line1[u] + line2[u];
      const Real ripple = 5 * std::sin(static_cast<Real>(j));
      s.Obs_Range[u] = j % 97 == 0 ? -2.0L : j % 89 == 0 ? 0.0L : calc[u] + 10 + ripple;
    }
  }
};

TEST(Results_Table, StatisticsMatchTheirDefinitions) {
  Two_Lines f;
  const App_State before = f.s;
  const Results_Table t = Make_Results_Table(f.s);
  EXPECT_EQ(f.s.Calc_Range, before.Calc_Range) << "the state is not changed";

  Real mean = 0;
  for (Int j = 1; j <= 1001; ++j) mean += f.calc[static_cast<std::size_t>(j)];
  mean /= 1001;
  Real s_calc = 0, s_res = 0, abs_res = 0, abs_obs = 0, w_res = 0, w_obs = 0;
  for (Int j = 1; j <= 1001; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real o = f.s.Obs_Range[u], c = f.calc[u];
    s_calc += (c - mean) * (c - mean);
    s_res += (o - c) * (o - c);
    abs_res += std::fabs(o - c);
    abs_obs += std::fabs(o);
    if (o > 0) {
      w_res += (o - c) * (o - c) / o;
      w_obs += o;  // w O^2 with w = 1/O
    }
  }
  // The model's exponent cut-off and its evaluation order against the
  // plain formulas here: 1e-12 relative is far below any printed digit and
  // far above 80-bit rounding over 1001 terms.
  constexpr Real Rel = 1e-12L;
  const Fit_Statistics& st = t.statistics;
  EXPECT_REAL_NEAR(st.fit_quality, 100 * s_calc / (s_calc + s_res), Rel * 100);
  EXPECT_REAL_NEAR(st.residual_sum, s_res, Rel * s_res);
  ASSERT_TRUE(st.rp && st.rwp && st.residual_per_dof);
  EXPECT_REAL_NEAR(*st.rp, 100 * abs_res / abs_obs, Rel * 100);
  EXPECT_REAL_NEAR(*st.rwp, 100 * std::sqrt(w_res / w_obs), Rel * 100);
  EXPECT_EQ(st.nb_points, 1001);
  EXPECT_EQ(st.nb_params, 3 + 2);  // Variable: position, intensity, width; Fixed Pos.: no position
  EXPECT_REAL_NEAR(*st.residual_per_dof, s_res / (1001 - 5), Rel * s_res);

  // Areas: the rectangle sum of each line times the step; contributions
  // their shares of the total.
  Real a1 = 0, a2 = 0;
  for (Int j = 1; j <= 1001; ++j) {
    a1 += f.line1[static_cast<std::size_t>(j)] * 0.01L;
    a2 += f.line2[static_cast<std::size_t>(j)] * 0.01L;
  }
  ASSERT_EQ(t.curves.size(), 2u);
  EXPECT_REAL_NEAR(t.curves[0].area, a1, Rel * a1);
  EXPECT_REAL_NEAR(t.curves[1].area, a2, Rel * a2);
  EXPECT_REAL_NEAR(t.curves[0].contribution, 100 * a1 / (a1 + a2), Rel * 100);
  EXPECT_REAL_NEAR(t.curves[1].contribution, 100 * a2 / (a1 + a2), Rel * 100);
  EXPECT_FALSE(t.curves[0].position_alpha2) << "a lone line has no K-alpha2 position";
  EXPECT_FALSE(t.curves[0].sigma_position) << "no refinement given, no uncertainties";
}

// Under counting-statistics weights (the state's, or those a refinement ran
// with) Rwp takes the refinement's weights 1 / max(O, 1) at every point,
// and chi^2 and chi^2 / (N - P) appear; the unweighted statistics stay.
// The tidy table and the flat CSV gain three columns.
TEST(Results_Table, CountingWeightsGiveRwpAndChiSquaredWithTheirWeights) {
  Two_Lines f;
  Real chi2 = 0, w_obs = 0, s_res = 0;
  for (Int j = 1; j <= 1001; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real o = f.s.Obs_Range[u], c = f.calc[u];
    const Real w = 1 / std::max<Real>(o, 1);
    chi2 += w * (o - c) * (o - c);
    w_obs += w * o * o;
    s_res += (o - c) * (o - c);
  }
  constexpr Real Rel = 1e-12L;  // as above
  const Results_Table unweighted = Make_Results_Table(f.s);
  EXPECT_FALSE(unweighted.statistics.chi2);
  EXPECT_FALSE(unweighted.statistics.reduced_chi2);

  Refinement_Report counted;
  counted.weighting = Weighting_Counts;
  App_State weighted_state = f.s;
  weighted_state.Weighting = Weighting_Counts;
  for (const Results_Table& t : {Make_Results_Table(weighted_state), Make_Results_Table(f.s, &counted)}) {
    const Fit_Statistics& st = t.statistics;
    EXPECT_EQ(st.weighting, Weighting_Counts);
    ASSERT_TRUE(st.rwp && st.chi2 && st.reduced_chi2);
    EXPECT_REAL_NEAR(*st.rwp, 100 * std::sqrt(chi2 / w_obs), Rel * 100);
    EXPECT_REAL_NEAR(*st.chi2, chi2, Rel * chi2);
    EXPECT_REAL_NEAR(*st.reduced_chi2, chi2 / (1001 - 5), Rel * chi2);
    EXPECT_REAL_NEAR(st.residual_sum, s_res, Rel * s_res);
    EXPECT_EQ(st.rp, unweighted.statistics.rp);
    EXPECT_NE(st.rwp, unweighted.statistics.rwp);

    // The tidy table: three more columns at the end of the header and of
    // every curve's row; the weighting is a text, chi^2 numbers (with the
    // locale's separator on the clipboard).
    const std::string tail = ",S_res/(N-P),N,P,Weighting,chi2,chi2/(N-P)\r\n";
    const std::string cells = ",1001,5,counting statistics," + Table_Number(*st.chi2) + "," +
                              Table_Number(*st.reduced_chi2) + "\r\n";
    const std::string text = Results_Text(t, Table_Format::Csv);
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t end = text.find("\r\n", from) + 2;
      lines.push_back(text.substr(from, end - from));
      from = end;
    }
    ASSERT_EQ(lines.size(), 3u) << text;
    for (const std::string& line : lines) {
      const std::string& end = &line == &lines[0] ? tail : cells;
      ASSERT_GE(line.size(), end.size());
      EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
    }
    const std::string tsv = Results_Text(t, Table_Format::Tsv, ",");
    std::string comma_chi2 = Table_Number(*st.chi2);
    comma_chi2[comma_chi2.find('.')] = ',';
    EXPECT_NE(tsv.find("\t1001\t5\tcounting statistics\t" + comma_chi2 + "\t"), std::string::npos) << tsv;

    const std::string header = Results_Csv_Header({"File"}, 1, Weighting_Counts);
    ASSERT_GE(header.size(), tail.size());
    EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
    const std::string row = Results_Csv_Rows({"f"}, t);
    EXPECT_NE(row.find(cells), std::string::npos);
  }
  EXPECT_EQ(Results_Text(unweighted, Table_Format::Csv).find("chi2"), std::string::npos);
}

// Integral breadth beta = area / height of the whole line: F sqrt(pi / ln 2) / 2
// for a Gaussian, pi F / 2 for a Lorentzian; the size K lambda / (beta cos theta)
// with beta in radians, lambda in nm.
TEST(Results_Table, ScherrerSizeFromTheIntegralBreadthWithKOne) {
  Two_Lines f;
  const Results_Table t = Make_Results_Table(f.s);
  EXPECT_EQ(t.scherrer_k, 1);
  const Real lambda_nm = Cu_Lambda_Alpha1 / 10;
  struct Case {
    std::size_t row;
    Real breadth_deg, two_theta;
  } cases[] = {{0, 0.3L * std::sqrt(Pi / Ln2) / 2, 33.25L}, {1, Pi * 0.2L / 2, 36.5L}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const Curve_Result& r = t.curves[c.row];
    ASSERT_TRUE(r.integral_breadth && r.scherrer_nm);
    EXPECT_REAL_NEAR(*r.integral_breadth, c.breadth_deg, 1e-17L);  // a few ulps of a number near 0.3
    const Real expected = lambda_nm / (c.breadth_deg * Pi / 180 * std::cos(c.two_theta * Pi / 360));
    EXPECT_REAL_NEAR(*r.scherrer_nm, expected, 1e-14L * expected);
  }
  // Any other constant scales the size.
  const Results_Table k09 = Make_Results_Table(f.s, nullptr, 0.9L);
  EXPECT_REAL_NEAR(*k09.curves[0].scherrer_nm, 0.9L * *t.curves[0].scherrer_nm, 1e-15L * *t.curves[0].scherrer_nm);
}

TEST(Results_Table, DoubletsCarryTheirSecondPosition) {
  App_State s = Model_State(20, 0.02L, 501, 1);
  Set_Curve(s, 1, 4, 25, 100, 0.2L);
  for (Int j = 1; j <= 501; ++j) s.Obs_Range[static_cast<std::size_t>(j)] = 1;
  const Results_Table t = Make_Results_Table(s);
  ASSERT_TRUE(t.curves[0].position_alpha2);
  // Bragg: sin(theta2) = (lambda2 / lambda1) sin(theta1).
  const Real theta2 = std::asin(s.Lambda_Ratio * std::sin(25 * Pi / 360));
  EXPECT_REAL_NEAR(*t.curves[0].position_alpha2, theta2 * 360 / Pi, 1e-15L);
  EXPECT_EQ(t.curves[0].contribution, 100);
}

TEST(Results_Table, NothingToEvaluateIsAnError) {
  App_State s = Model_State(20, 0.02L, 11, 1);  // every curve parameter 0: total area 0
  EXPECT_THROW(Make_Results_Table(s), Float_Error);
  App_State empty;
  empty.Size_Curve_Arrays_For_Six();
  EXPECT_THROW(Make_Results_Table(empty), Float_Error);
}

TEST(Results_Table, TextsAndCsvQuoting) {
  struct Case {
    std::string in, csv;
  } cases[] = {{"plain", "plain"},
               {"a,b", "\"a,b\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"two\nlines", "\"two\nlines\""},
               {"cr\r", "\"cr\r\""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(Csv_Cell(c.in), c.csv) << c.in;

  EXPECT_EQ(Exact_Text(0.1L), "0.1");
  EXPECT_EQ(Exact_Text(-2.5L), "-2.5");
  EXPECT_EQ(Exact_Text(std::optional<Real>()), "");
  EXPECT_EQ(std::stold(Exact_Text(1.0L / 3)), 1.0L / 3);
}

// A strict reader of RFC 4180 text, as CSV readers take it: records of
// cells, quoted cells with doubled quotes, records ended by CR LF.
std::vector<std::vector<std::string>> Csv_Records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false, was_quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      EXPECT_TRUE(cell.empty() && !was_quoted) << "a quote inside an unquoted cell at " << i;
      quoted = was_quoted = true;
    } else if (c == ',') {
      cells.push_back(cell);
      cell.clear();
      was_quoted = false;
    } else if (c == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a CR without LF at " << i;
      cells.push_back(cell);
      records.push_back(cells);
      cells.clear();
      cell.clear();
      was_quoted = false;
      ++i;
    } else {
      EXPECT_NE(c, '\n') << "an LF without CR at " << i;
      cell += c;
    }
  }
  EXPECT_FALSE(quoted) << "an open quote at the end";
  EXPECT_TRUE(cells.empty() && cell.empty()) << "a record without its CR LF";
  return records;
}

// A table written by hand: two curves, the second a lone line without
// uncertainties.
Results_Table Hand_Table() {
  Results_Table t;
  t.scherrer_k = 1;
  t.lambda_alpha1 = 1.5L;
  t.pattern = "/data/run 7, quartz/scan \"A\".xy";
  t.range_start = 28;
  t.range_end = 36.5L;
  t.radiation = "Cu";
  t.method = "Gauss-Newton";
  Curve_Result c;
  c.curve = 1;
  c.position = 30.5L;
  c.intensity = 1000;
  c.fwhm = 0.25L;
  c.shape_code = 2;
  c.status = Status_Fixed_Pos;
  c.position_alpha2 = 30.625L;
  c.area = 250;
  c.contribution = 100;
  c.integral_breadth = 0.375L;
  c.scherrer_nm = 25;
  c.sigma_intensity = 1.5L;
  t.curves.push_back(c);
  Curve_Result d;
  d.curve = 2;
  d.position = 1.0L / 3;
  d.intensity = 2;
  d.fwhm = 0.125L;
  d.shape_code = 6;
  d.status = Status_Fixed;
  d.area = 0.75L;
  d.contribution = 0.5L;
  t.curves.push_back(d);
  t.statistics = {97.5L, 2.5L, 3.25L, 1200, 1.25L, 1001, 2};
  return t;
}

// One tidy table: one header, one row per curve, and on every row what the
// curves belong to and the statistics of the fit, so that CSV readers
// (pandas.read_csv, numpy.genfromtxt) take it as one table.
TEST(Results_Table, TsvAndCsvAreOneTidyTable) {
  const Results_Table t = Hand_Table();
  const std::string header =
      "Pattern\tRange start (deg 2-theta)\tRange end (deg 2-theta)\tRadiation\tK-alpha1 wavelength (angstrom)\t"
      "Method\tDate\t"
      "Curve\tPosition (deg 2-theta)\tIntensity (counts)\tFWHM (deg 2-theta)\tShape\tStatus\t"
      "K-alpha2 position (deg 2-theta)\tArea (counts x deg)\tContribution (%)\tIntegral breadth (deg 2-theta)\t"
      "Scherrer size (nm; K = 1 with the integral breadth)\tu(Position) (deg 2-theta)\tu(Intensity) (counts)\t"
      "u(FWHM) (deg 2-theta)\t"
      "Fit quality (%)\tRp (%)\tRwp (%)\tS_res\tS_res/(N-P)\tN\tP\n";
  const std::string context = "/data/run 7, quartz/scan \"A\".xy\t28\t36,5\tCu\t1,5\tGauss-Newton\t2025-03-14T09:26:53+01:00\t";
  const std::string statistics = "\t97,5\t2,5\t3,25\t1200\t1,25\t1001\t2\n";
  EXPECT_EQ(Results_Text(t, Table_Format::Tsv, ",", "2025-03-14T09:26:53+01:00"),
            header + context + "1\t30,5\t1000\t0,25\tL/G\tFixed Pos.\t30,625\t250\t100\t0,375\t25\t\t1,5\t" +
                statistics + context + "2\t0,3333333333333333\t2\t0,125\tG\tFixed\t\t0,75\t0,5\t\t\t\t\t" +
                statistics);

  const std::string csv = Results_Text(t, Table_Format::Csv, ".", "2025-03-14T09:26:53+01:00");
  const auto records = Csv_Records(csv);
  ASSERT_EQ(records.size(), 3u) << csv;
  std::string csv_header = header;
  for (char& ch : csv_header)
    if (ch == '\t') ch = ',';
  csv_header.replace(csv_header.size() - 1, 1, "\r\n");
  EXPECT_EQ(csv.substr(0, csv_header.size()), csv_header);
  for (const auto& r : records) EXPECT_EQ(r.size(), records[0].size());
  // The path keeps its comma and quotes; numbers carry the point.
  EXPECT_EQ(records[1][0], t.pattern);
  EXPECT_EQ(records[2][0], t.pattern);
  EXPECT_EQ(records[2][8], "0.3333333333333333");
  EXPECT_EQ(records[2][6], "2025-03-14T09:26:53+01:00");
  EXPECT_EQ(records[1][records[1].size() - 7], "97.5");
  // Every cell of a numeric column is empty or wholly a number.
  for (std::size_t c = 0; c < records[0].size(); ++c) {
    const std::string& name = records[0][c];
    if (name == "Pattern" || name == "Radiation" || name == "Method" || name == "Date" || name == "Shape" ||
        name == "Status")
      continue;
    for (std::size_t r = 1; r < records.size(); ++r) {
      const std::string& cell = records[r][c];
      if (cell.empty()) continue;
      char* end = nullptr;
      std::strtod(cell.c_str(), &end);
      EXPECT_EQ(end, cell.c_str() + cell.size()) << name << ": " << cell;
    }
  }

  // Without any curve the statistics still have their row.
  Results_Table none = t;
  none.curves.clear();
  const auto lone = Csv_Records(Results_Text(none, Table_Format::Csv));
  ASSERT_EQ(lone.size(), 2u);
  EXPECT_EQ(lone[1].size(), lone[0].size());
  EXPECT_EQ(lone[1][7], "");
  EXPECT_EQ(lone[1][lone[1].size() - 7], "97.5");

  // The flat form of the batch: leading columns, the curve, the statistics on the row.
  EXPECT_EQ(Results_Csv_Header({"File", "Index"}, 0.9L).substr(0, 22), "File,Index,Curve,Posit");
  EXPECT_NE(Results_Csv_Header({"File"}, 0.9L).find("K = 0.9 with"), std::string::npos);
  Results_Table first = t;
  first.curves.resize(1);
  EXPECT_EQ(Results_Csv_Rows({"a,b.KV2", "3"}, first),
            "\"a,b.KV2\",3,1,30.5,1000,0.25,L/G,Fixed Pos.,30.625,250,100,0.375,25,,1.5,,97.5,2.5,3.25,1200,1.25,"
            "1001,2\r\n");
}

// A table cell holds the digits of the value as a double: at most 17
// significant digits, reading back to the double nearest the 80-bit value.
TEST(Results_Table, TableNumbersCarryTheDigitsOfADouble) {
  struct Case {
    Real value;
    const char* text;
  } cases[] = {{30.5L, "30.5"}, {0.1L, "0.1"}, {1.0L / 3, "0.3333333333333333"}, {2.0L / 3, "0.6666666666666666"},
               {-2.5L, "-2.5"},  {1200, "1200"}, {1e-5L, "1e-05"},              {37.650123456789012345678L, "37.65012345678901"}};
  for (const Case& c : cases) EXPECT_EQ(Table_Number(c.value), c.text);
  EXPECT_EQ(Table_Number(std::optional<Real>()), "");
  EXPECT_EQ(Table_Number(std::numeric_limits<Real>::infinity()), "");
  // Values of every magnitude: the digits before the exponent are at most 17.
  Real v = 1.0L / 7;
  for (int i = 0; i < 200; ++i, v *= -3.7L) {
    const std::string text = Table_Number(v);
    std::string digits;
    for (const char ch : text.substr(0, text.find('e')))
      if (ch >= '0' && ch <= '9') digits += ch;
    digits.erase(0, digits.find_first_not_of('0'));
    EXPECT_LE(digits.size(), 17u) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), static_cast<double>(v)) << text;
  }
}

}  // namespace
}  // namespace tessaly::testing
