// tessaly-batch run against the windows' path: the same refinement, driven
// here through the engine with a scripted screen, writes the same three
// files byte for byte; the JSON fields; several jobs write what one job
// writes; the uncertainties against a Jacobian taken by finite differences
// of the model written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>

#include "batch_fixture.h"
#include "core/app_state.h"
#include "fit/refinement.h"
#include "fit/reliability.h"
#include "fit/results_table.h"
#include "json_reader.h"
#include "settings/initial_values.h"
#include "support/fake_ui.h"

namespace tessaly::testing {
namespace {

// "Load previously saved initial values", then "Run" with "Save calculation
// results" ticked and "Yes" to every question, as a user does it.
Refinement_Report Windows_Path(App_State& s, Fake_Ui& ui, const fs::path& kv) {
  s.Size_Curve_Arrays_For_Six();
  s.Output_Level = Output_Maxi;
  s.Save_Calc_Results = true;
  Load_Initial_Values_File(s, kv.string());
  TForm5::Reliab_Fact(s, ui);
  EXPECT_TRUE(Curve_Table_Complete(s));
  return TForm5::Calcul(s, ui);
}

std::vector<std::string> Folder(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Batch_Test, RunWritesTheFilesOfTheWindowsBesideThePatternOrInTheOutputFolder) {
  Put_File(dir_ / "s.dat", Pattern_Text(20, 0.02L, 301, Five_Peaks(), 15, 11));
  const fs::path kv = dir_ / "start.KV5";
  Put_File(kv, Initial_Values_Text((dir_ / "s.dat").string(), 20, 26, Starting_Guess(Five_Peaks())));

  App_State s;
  Fake_Ui ui;
  const Refinement_Report report = Windows_Path(s, ui, kv);
  ASSERT_EQ(report.lsq_end, Lsq_End::Converged);
  ASSERT_FALSE(report.simplex);
  const char* exts[] = {".LST", ".KV5", ".FIT"};
  std::vector<std::string> expected;
  for (const char* e : exts) {
    expected.push_back(File_Bytes(dir_ / ("s" + std::string(e))));
    ASSERT_GT(expected.back().size(), 100u) << e;
    fs::remove(dir_ / ("s" + std::string(e)));
  }

  for (const bool out_dir : {false, true}) {
    SCOPED_TRACE(out_dir ? "--out-dir" : "beside the pattern");
    std::vector<std::string> args = {"run", kv.string()};
    if (out_dir) args.insert(args.end(), {"--out-dir", "results/x"});
    const Run_Result r = Run_Batch(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path where = out_dir ? dir_ / "results" / "x" : dir_;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(File_Bytes(where / ("s" + std::string(exts[i]))), expected[i]) << exts[i];
    // One tab-separated line: file, outcome, iterations, fit quality as shown.
    EXPECT_EQ(r.out, kv.string() + "\tconverged\t" + std::to_string(report.lsq_iterations) + "\t" +
                         ui.fit_quality_texts.back() + "\n");
  }
  EXPECT_EQ(Folder(dir_ / "results" / "x"), (std::vector<std::string>{"s.FIT", "s.KV5", "s.LST"}));

  // The refined file reads back: refining it again starts at the minimum.
  const Run_Result again = Run_Batch({"run", "s.KV5", "--json", "--no-save", "--output-level", "none"}, dir_);
  ASSERT_EQ(again.status, 0) << again.err;
  const auto j = Json_Reader::Parse(Lines(again.out).at(0));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["outcome"].text, "converged");
  EXPECT_LE((*j)["iterations"].number, 2);
}

// --method lm runs the damped method: the JSON names it and the listing
// says so; its refined curves are those of the windows with the same choice.
TEST_F(Batch_Test, MethodLmRunsTheDampedMethod) {
  const fs::path kv = Five_Curve_Series_File("m.dat", "m.KV5", 7);
  const Run_Result r = Run_Batch({"run", kv.string(), "--json", "--method", "lm", "--out-dir", "o"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The windows, afterwards: their results files replace the start file.
  App_State s;
  s.Lsq_Method = Method_Levenberg_Marquardt;
  Fake_Ui ui;
  const Refinement_Report report = Windows_Path(s, ui, kv);
  ASSERT_EQ(report.method, Method_Levenberg_Marquardt);
  ASSERT_EQ(report.lsq_end, Lsq_End::Converged);

  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["method"].text, "Levenberg-Marquardt");
  EXPECT_EQ((*j)["outcome"].text, "converged");
  EXPECT_EQ((*j)["iterations"].number, report.lsq_iterations);
  EXPECT_EQ((*j)["curves"][0]["position"].number, s.Pos_Alpha1[1]);
  std::ifstream listing(dir_ / "o" / "m.LST", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(listing), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("\r\nLevenberg-Marquardt method\r\n\r\nIteration 1: lambda 1.000E-03, step "), std::string::npos);
}

// --weights counts refines with counting-statistics weights as "Weighting"
// does in the windows: the same curves, uncertainties and statistics (chi2,
// reduced chi2, Rwp with the weights), the JSON and the listing name the
// weighting, the table has its three columns.
TEST_F(Batch_Test, WeightsCountsRefinesAsTheWindowsWeightingDoes) {
  const fs::path kv = Five_Curve_Series_File("w.dat", "w.KV5", 5);
  const Run_Result r = Run_Batch({"run", kv.string(), "--json", "--weights", "counts", "--out-dir", "o",
                                  "--table", "t.csv"},
                                 dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  App_State s;
  s.Weighting = Weighting_Counts;
  Fake_Ui ui;
  const Refinement_Report report = Windows_Path(s, ui, kv);
  ASSERT_EQ(report.lsq_end, Lsq_End::Converged);
  const Results_Table table = Make_Results_Table(s, &report);
  ASSERT_TRUE(table.statistics.chi2 && table.statistics.reduced_chi2);

  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["weighting"].text, "counts");
  const Json& st = (*j)["statistics"];
  EXPECT_EQ(st["chi2"].number, *table.statistics.chi2);
  EXPECT_EQ(st["reduced_chi2"].number, *table.statistics.reduced_chi2);
  EXPECT_EQ(st["rwp"].number, *table.statistics.rwp);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ((*j)["curves"][k]["position"].number, table.curves[k].position) << k;
    EXPECT_EQ((*j)["curves"][k]["sigma_position"].number, *table.curves[k].sigma_position) << k;
    EXPECT_EQ((*j)["curves"][k]["sigma_fwhm"].number, *table.curves[k].sigma_fwhm) << k;
  }
  const std::string listing = File_Bytes(dir_ / "o" / "w.LST");
  EXPECT_NE(listing.find("\r\nWeighting: counting statistics, w = 1/max(Obs, 1)\r\n"), std::string::npos);
  const std::string csv = File_Bytes(dir_ / "t.csv");
  EXPECT_NE(csv.find(",N,P,Weighting,chi2,chi2/(N-P)\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",counting statistics," + Table_Number(*table.statistics.chi2) + ","), std::string::npos);
}

TEST_F(Batch_Test, JsonCarriesTheReportOfTheRefinement) {
  const fs::path kv = Five_Curve_Series_File("j.dat", "start.KV5", 12);
  App_State s;
  Fake_Ui ui;
  const Refinement_Report report = Windows_Path(s, ui, kv);
  ASSERT_EQ(report.lsq_end, Lsq_End::Converged);

  const Run_Result r = Run_Batch({"run", kv.string(), "--json", "--out-dir", "o", "--scherrer", "0.9"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const auto j = Json_Reader::Parse(lines[0]);
  ASSERT_TRUE(j) << lines[0];
  EXPECT_EQ(j->order,
            (std::vector<std::string>{"file", "method", "weighting", "outcome", "iterations", "fit_quality", "simplex",
                                      "warnings", "curves", "statistics"}));
  EXPECT_TRUE((*j)["warnings"].items.empty());
  // The windows' results table of the same state holds the same numbers.
  const Results_Table table = Make_Results_Table(s, &report, 0.9L);
  EXPECT_EQ((*j)["file"].text, kv.string());
  EXPECT_EQ((*j)["method"].text, "Gauss-Newton");
  EXPECT_EQ((*j)["weighting"].text, "none");
  EXPECT_EQ((*j)["outcome"].text, "converged");
  EXPECT_EQ((*j)["iterations"].number, report.lsq_iterations);
  EXPECT_EQ((*j)["fit_quality"].number, report.lsq_fit_quality);  // the shortest decimal reads back exactly
  EXPECT_TRUE((*j)["statistics"]["chi2"].Is_Null());
  EXPECT_TRUE((*j)["statistics"]["reduced_chi2"].Is_Null());
  EXPECT_TRUE((*j)["simplex"].Is_Null());
  const Json& curves = (*j)["curves"];
  ASSERT_EQ(curves.items.size(), 5u);
  const auto truth = Five_Peaks();
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Json& c = curves[k];
    const auto i = k + 1;
    EXPECT_EQ(c.order, (std::vector<std::string>{"position", "intensity", "fwhm", "shape", "status",
                                                  "position_alpha2", "area", "contribution", "sigma_position",
                                                  "sigma_intensity", "sigma_fwhm", "integral_breadth",
                                                  "scherrer_nm", "scherrer_width"}));
    EXPECT_EQ(c["position"].number, s.Pos_Alpha1[i]);
    EXPECT_EQ(c["intensity"].number, s.Int_Alpha1[i]);
    EXPECT_EQ(c["fwhm"].number, s.Fwhm_Alpha1[i]);
    EXPECT_EQ(c["area"].number, table.curves[k].area);
    EXPECT_EQ(c["contribution"].number, table.curves[k].contribution);
    EXPECT_EQ(c["sigma_position"].number, *table.curves[k].sigma_position);
    EXPECT_EQ(c["scherrer_nm"].number, *table.curves[k].scherrer_nm);
    // The table evaluates the reported FWHMs again; the refinement's last
    // evaluation held working widths, whose round trip through the FWHM may
    // move the last bit: 1e-15 relative leaves room for a few such bits
    // through the sums of 1000 points.
    EXPECT_LE(std::fabs(c["area"].number / s.Curve_Area[i] - 1), 1e-15L);
    EXPECT_LE(std::fabs(c["contribution"].number / s.Rel_Contribution[i] - 1), 1e-15L);
    EXPECT_LE(std::fabs(c["position_alpha2"].number - Alpha2_Of(s.Pos_Alpha1[i], Cu_Ratio)), 1e-13L);
    // The refinement finds the peaks the pattern was made of, within a few
    // standard uncertainties (noise of +-7.5 counts).
    EXPECT_LE(std::fabs(c["position"].number - truth[k].position), 5 * c["sigma_position"].number);
    EXPECT_LE(std::fabs(c["intensity"].number - truth[k].height), 5 * c["sigma_intensity"].number);
    EXPECT_LE(std::fabs(c["fwhm"].number - truth[k].fwhm), 5 * c["sigma_fwhm"].number);
    EXPECT_GT(c["scherrer_nm"].number, 30);  // 0.16 to 0.22 degree lines near 22 degrees: 36 to 52 nm
    EXPECT_LT(c["scherrer_nm"].number, 60);
  }
}

// An RFC 4180 reader of its own: quoted cells with doubled quotes, CR LF
// rows, commas; enough to read the results table back.
std::vector<std::vector<std::string>> Read_Csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// What "Export results..." writes for the windows' state after the same
// refinement reads back to the numbers of the batch JSON: the table holds
// them as doubles (the JSON keeps the whole 80-bit value), to the bit. One
// row per curve, the statistics and what the curves belong to on each.
TEST_F(Batch_Test, ExportedCsvReadsBackToTheJsonNumbers) {
  const fs::path kv = Five_Curve_Series_File("c.dat", "start.KV5", 14);
  App_State s;
  Fake_Ui ui;
  const Refinement_Report report = Windows_Path(s, ui, kv);
  ASSERT_EQ(report.lsq_end, Lsq_End::Converged);
  const auto rows = Read_Csv(Results_Text(Make_Results_Table(s, &report), Table_Format::Csv, ".", "now"));

  const Run_Result r = Run_Batch({"run", kv.string(), "--json", "--no-save", "--scherrer", "1"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  const Json& curves = (*j)["curves"];
  ASSERT_EQ(rows.size(), 1 + 5u);  // header, curves
  const std::vector<std::string>& header = rows[0];
  auto column = [&](const std::string& name) {
    for (std::size_t c = 0; c < header.size(); ++c)
      if (header[c] == name) return c;
    ADD_FAILURE() << "no column " << name;
    return std::size_t{0};
  };
  const std::pair<const char*, const char*> keys[] = {
      {"Position (deg 2-theta)", "position"},
      {"Intensity (counts)", "intensity"},
      {"FWHM (deg 2-theta)", "fwhm"},
      {"K-alpha2 position (deg 2-theta)", "position_alpha2"},
      {"Area (counts x deg)", "area"},
      {"Contribution (%)", "contribution"},
      {"Integral breadth (deg 2-theta)", "integral_breadth"},
      {"Scherrer size (nm; K = 1 with the integral breadth)", "scherrer_nm"},
      {"u(Position) (deg 2-theta)", "sigma_position"},
      {"u(Intensity) (counts)", "sigma_intensity"},
      {"u(FWHM) (deg 2-theta)", "sigma_fwhm"}};
  const Json& st = (*j)["statistics"];
  const std::pair<const char*, const char*> statistics[] = {
      {"Fit quality (%)", "fit_quality"}, {"Rp (%)", "rp"}, {"Rwp (%)", "rwp"}, {"S_res", "residual_sum"},
      {"S_res/(N-P)", "residual_per_dof"}, {"N", "points"}, {"P", "parameters"}};
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const auto& row = rows[1 + k];
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(row[column("Pattern")], (dir_ / "c.dat").string());
    EXPECT_EQ(row[column("Range start (deg 2-theta)")], "20");
    EXPECT_EQ(row[column("Range end (deg 2-theta)")], "26");
    EXPECT_EQ(row[column("Radiation")], "Cu");
    EXPECT_EQ(row[column("Method")], (*j)["method"].text);
    EXPECT_EQ(row[column("Date")], "now");
    EXPECT_EQ(row[column("Curve")], std::to_string(k + 1));
    EXPECT_EQ(row[column("Shape")], curves[k]["shape"].text);
    EXPECT_EQ(row[column("Status")], curves[k]["status"].text);
    for (const auto& [name, key] : keys)
      EXPECT_EQ(std::strtod(row[column(name)].c_str(), nullptr), static_cast<double>(curves[k][key].number)) << key;
    for (const auto& [name, key] : statistics)
      EXPECT_EQ(std::strtod(row[column(name)].c_str(), nullptr), static_cast<double>(st[key].number)) << key;
  }
  // The fit quality of the table is the refinement's own, within the last
  // bits of the width round trip (see above).
  EXPECT_LE(std::fabs(st["fit_quality"].number - report.lsq_fit_quality), 1e-14L);
  EXPECT_EQ(st["points"].number, report.nb_points);
  EXPECT_EQ(st["parameters"].number, report.nb_params);
  EXPECT_LE(std::fabs(st["residual_sum"].number / report.residual_sum - 1), 1e-15L);
}

// A fitted range that ends 0.1 degree before the line's top: least squares
// finds the top outside the range. The JSON lists the same warnings as the
// windows show, stderr names them, and the exit status stays that of the
// run.
TEST_F(Batch_Test, JsonListsTheCurvesToCheck) {
  Put_File(dir_ / "w.dat", Pattern_Text(28, 0.02L, 301, {{30, 1000, 0.3L}}, 10, 7));
  const fs::path kv = dir_ / "w.KV1";
  Put_File(kv, Initial_Values_Text((dir_ / "w.dat").string(), 28, 29.9L, {{29.85L, 900, 0.3L}}));
  App_State s;
  Fake_Ui ui;
  const Refinement_Report report = Windows_Path(s, ui, kv);
  ASSERT_EQ(report.lsq_end, Lsq_End::Converged);
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].rfind("Curve 1: position 30.00", 0), 0u) << report.warnings[0];

  const Run_Result r = Run_Batch({"run", kv.string(), "--json", "--no-save", "--output-level", "none"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const auto j = Json_Reader::Parse(lines[0]);
  ASSERT_TRUE(j) << lines[0];
  const Json& w = (*j)["warnings"];
  ASSERT_EQ(w.items.size(), report.warnings.size());
  for (std::size_t i = 0; i < w.items.size(); ++i) {
    EXPECT_EQ(w[i].text, report.warnings[i]);
    EXPECT_NE(r.err.find("warning: " + report.warnings[i]), std::string::npos) << r.err;
  }
}

// Sigma from a Jacobian taken here by central differences of the doublet
// model in the user's parameters (position, height, FWHM), so both the
// normal matrix and the conversion of the working width are checked.
TEST_F(Batch_Test, UncertaintiesMatchAFiniteDifferenceJacobian) {
  std::vector<Real> observed;
  const fs::path kv = Five_Curve_Series_File("u.dat", "start.KV5", 13, &observed);
  const Run_Result r = Run_Batch({"run", kv.string(), "--json", "--no-save", "--output-level", "none"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  ASSERT_EQ((*j)["outcome"].text, "converged");
  const Json& curves = (*j)["curves"];
  std::vector<Peak> refined;
  for (const Json& c : curves.items) refined.push_back({c["position"].number, c["intensity"].number, c["fwhm"].number});

  const std::size_t n = observed.size(), p = 3 * refined.size();
  auto model = [&](const std::vector<Peak>& peaks, std::size_t j) {
    Real y = 0;
    for (const Peak& q : peaks) y += Doublet(20 + static_cast<Real>(j) * 0.02L, q, Cu_Ratio);
    return y;
  };
  // Central differences: truncation h^2 f''' / 6, rounding 1e-19 f / h; with
  // these steps both stay below 1e-9 of each derivative.
  std::vector<std::vector<Real>> jac(n, std::vector<Real>(p));
  for (std::size_t q = 0; q < p; ++q) {
    const Real h = q % 3 == 1 ? 1e-3L : 1e-6L;
    auto plus = refined, minus = refined;
    Real* a = q % 3 == 0 ? &plus[q / 3].position : q % 3 == 1 ? &plus[q / 3].height : &plus[q / 3].fwhm;
    Real* b = q % 3 == 0 ? &minus[q / 3].position : q % 3 == 1 ? &minus[q / 3].height : &minus[q / 3].fwhm;
    *a += h;
    *b -= h;
    for (std::size_t i = 0; i < n; ++i) jac[i][q] = (model(plus, i) - model(minus, i)) / (2 * h);
  }
  std::vector<std::vector<Real>> a(p, std::vector<Real>(p, 0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t r1 = 0; r1 < p; ++r1)
      for (std::size_t c1 = 0; c1 < p; ++c1) a[r1][c1] += jac[i][r1] * jac[i][c1];
  Real s_res = 0;
  for (std::size_t i = 0; i < n; ++i) s_res += (observed[i] - model(refined, i)) * (observed[i] - model(refined, i));
  // The noise is uniform on +-7.5: variance 225 / 12 = 18.75 per point.
  const Real variance = s_res / static_cast<Real>(n - p);
  EXPECT_NEAR(static_cast<double>(variance), 18.75, 18.75 * 0.25);

  // Cholesky A = L L^T, then the diagonal of A^-1 column by column.
  std::vector<std::vector<Real>> l(p, std::vector<Real>(p, 0));
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t k = 0; k <= i; ++k) {
      Real sum = a[i][k];
      for (std::size_t m = 0; m < k; ++m) sum -= l[i][m] * l[k][m];
      l[i][k] = i == k ? std::sqrt(sum) : sum / l[k][k];
    }
  for (std::size_t q = 0; q < p; ++q) {
    std::vector<Real> y(p, 0), x(p, 0);
    for (std::size_t i = 0; i < p; ++i) {
      Real sum = i == q ? 1 : 0;
      for (std::size_t m = 0; m < i; ++m) sum -= l[i][m] * y[m];
      y[i] = sum / l[i][i];
    }
    for (std::size_t i = p; i-- > 0;) {
      Real sum = y[i];
      for (std::size_t m = i + 1; m < p; ++m) sum -= l[m][i] * x[m];
      x[i] = sum / l[i][i];
    }
    const Real sigma = std::sqrt(variance * x[q]);
    const char* field = q % 3 == 0 ? "sigma_position" : q % 3 == 1 ? "sigma_intensity" : "sigma_fwhm";
    SCOPED_TRACE(std::string(field) + " of curve " + std::to_string(q / 3 + 1));
    // The program accumulates its matrix again at the final values, as here;
    // what is left is the differences' own error, below 1e-10 of each
    // sigma with these steps (seen: 5e-11), so 1e-9 relative.
    const Real got = curves[q / 3][field].number;
    EXPECT_LE(std::fabs(got / sigma - 1), 1e-9L) << got << " against " << sigma;
  }
}

// Several jobs write what one job writes: series of different patterns and
// two starting models of one pattern (same .LST and .FIT, written in the
// order given), stdout in input order.
TEST_F(Batch_Test, TwoJobsGiveTheBytesOfOne) {
  std::vector<std::string> args = {"run"};
  for (unsigned i = 0; i < 6; ++i) {
    const std::string base = "p" + std::to_string(i);
    Five_Curve_Series_File(base + ".dat", base + ".KV5", 20 + i);
    args.push_back(base + ".KV5");
  }
  // p0 again with four curves: it rewrites p0.LST and p0.FIT after p0.KV5 did.
  auto four = Starting_Guess(Five_Peaks());
  four.pop_back();
  Put_File(dir_ / "p0_four.KV4", Initial_Values_Text((dir_ / "p0.dat").string(), 20, 26, four));
  args.push_back("p0_four.KV4");
  args.push_back("--json");

  std::vector<std::string> outputs;
  std::vector<std::vector<std::string>> bytes;
  for (const char* jobs : {"1", "2", "3"}) {
    const fs::path out = dir_ / (std::string("out") + jobs);
    auto a = args;
    a.insert(a.end(), {"--jobs", jobs, "--out-dir", out.string()});
    const Run_Result r = Run_Batch(a, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    outputs.push_back(r.out);
    bytes.emplace_back();
    for (const std::string& name : Folder(out)) bytes.back().push_back(name + "\n" + File_Bytes(out / name));
  }
  ASSERT_EQ(bytes[0].size(), 6u * 3 + 1);  // six .LST, .KV5, .FIT, and p0.KV4
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
  EXPECT_EQ(bytes[1], bytes[0]);
  EXPECT_EQ(bytes[2], bytes[0]);
  // The shared listing is the four-curve one, given last.
  EXPECT_NE(File_Bytes(dir_ / "out2" / "p0.FIT").find("4  elementary curves fitted"), std::string::npos);
  const auto lines = Lines(outputs[0]);
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*Json_Reader::Parse(lines[i]))["file"].text, args[i + 1]);
}

// The ends of a refinement that are not a convergence, and the options that
// decide which files are written.
TEST_F(Batch_Test, OutcomesExitStatusAndWrittenFiles) {
  Put_File(dir_ / "d.dat", Pattern_Text(20, 0.02L, 301, Five_Peaks(), 15, 30));
  // Two curves on the same spot: their columns of the normal matrix are
  // equal, so the matrix is singular at the first iteration.
  Put_File(dir_ / "twin.KV2", Initial_Values_Text((dir_ / "d.dat").string(), 21, 23,
                                                   {{21.9L, 700, 0.2L}, {21.9L, 700, 0.2L}}));
  Put_File(dir_ / "one.KV5", Initial_Values_Text((dir_ / "d.dat").string(), 20, 26, Starting_Guess(Five_Peaks())));

  {  // No simplex: status 1, the listing ends on the event, no results files.
    const Run_Result r = Run_Batch({"run", "twin.KV2", "--simplex", "never", "--json", "--out-dir", "never"}, dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto j = Json_Reader::Parse(Lines(r.out).at(0));
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["outcome"].text, "singular");
    EXPECT_TRUE((*j)["simplex"].Is_Null());
    EXPECT_TRUE((*j)["curves"][0]["sigma_position"].Is_Null());
    EXPECT_NE(r.err.find("twin.KV2: refinement failed"), std::string::npos) << r.err;
    EXPECT_EQ(Folder(dir_ / "never"), std::vector<std::string>{"d.LST"});
    const std::string lst = File_Bytes(dir_ / "never" / "d.LST");
    EXPECT_NE(lst.find("Singular matrix - Program halted\r\n\r\n"), std::string::npos);
  }
  {  // The simplex takes over, as "Yes" does.
    const Run_Result r = Run_Batch({"run", "twin.KV2", "--json", "--out-dir", "auto"}, dir_);
    const auto j = Json_Reader::Parse(Lines(r.out).at(0));
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["outcome"].text, "singular");
    ASSERT_FALSE((*j)["simplex"].Is_Null());
    const Json& sx = (*j)["simplex"];
    EXPECT_EQ(sx.order, (std::vector<std::string>{"exit", "iterations", "fit_quality", "polish"}));
    const std::string exit = sx["exit"].text;
    EXPECT_TRUE(exit == "maximum precision" || exit == "convergence" || exit == "iteration limit" ||
                exit == "divergence")
        << exit;
    // A normal end of the simplex has its end tested by least squares.
    const bool away = !sx["polish"].Is_Null() && sx["polish"]["result"].text == "simplex ended away from a minimum";
    EXPECT_EQ(sx["polish"].Is_Null(), exit == "divergence");
    EXPECT_EQ(r.status, exit == "divergence" || away ? 1 : 0) << r.err;
    EXPECT_GT(sx["iterations"].number, 0);
    EXPECT_NE(File_Bytes(dir_ / "auto" / "d.LST").find("Non linear simplex method"), std::string::npos);
  }
  {  // The iteration limit is a normal end.
    const Run_Result r = Run_Batch({"run", "one.KV5", "--max-iter", "1", "--out-dir", "limit"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\t', r.out.find('\t') + 1)), "one.KV5\titeration limit");
    EXPECT_NE(File_Bytes(dir_ / "limit" / "d.LST").find("\r\nIterations performed: 1\r\n"), std::string::npos);
  }
  {  // --no-save --listing writes the listing only; --output-level none no listing.
    ASSERT_EQ(Run_Batch({"run", "one.KV5", "--no-save", "--listing", "--out-dir", "nosave"}, dir_).status, 0);
    EXPECT_EQ(Folder(dir_ / "nosave"), std::vector<std::string>{"d.LST"});
    ASSERT_EQ(Run_Batch({"run", "one.KV5", "--output-level", "none", "--out-dir", "nolst"}, dir_).status, 0);
    EXPECT_EQ(Folder(dir_ / "nolst"), (std::vector<std::string>{"d.FIT", "d.KV5"}));
    // Maxi and mini write the same listing.
    ASSERT_EQ(Run_Batch({"run", "one.KV5", "--output-level", "mini", "--out-dir", "mini"}, dir_).status, 0);
    EXPECT_EQ(File_Bytes(dir_ / "mini" / "d.LST"), File_Bytes(dir_ / "nosave" / "d.LST"));
  }
}

// --no-save writes no file at all: neither the results files nor the
// listing, beside the pattern or in an output folder, for initial-values
// files and for a series alike; --listing keeps the listing alone.
TEST_F(Batch_Test, NoSaveWritesNoFileAtAll) {
  Put_File(dir_ / "d.dat", Pattern_Text(20, 0.02L, 301, Five_Peaks(), 15, 30));
  Put_File(dir_ / "e.dat", Pattern_Text(20, 0.02L, 301, Five_Peaks(), 15, 31));
  Put_File(dir_ / "one.KV5", Initial_Values_Text((dir_ / "d.dat").string(), 20, 26, Starting_Guess(Five_Peaks())));
  const std::vector<std::string> before = Folder(dir_);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"run", "one.KV5", "--no-save"}},
               {{"run", "one.KV5", "--no-save", "--json", "--out-dir", "out"}},
               {{"run", "--model", "one.KV5", "d.dat", "e.dat", "--sequential", "--no-save"}},
               {{"run", "--guess", "auto", "d.dat", "--no-save", "--out-dir", "out"}}};
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Run_Result r = Run_Batch(c.args, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(Folder(dir_), before);
  }
  ASSERT_EQ(Run_Batch({"run", "one.KV5", "--no-save", "--listing"}, dir_).status, 0);
  std::vector<std::string> with_listing = before;
  with_listing.push_back("d.LST");
  std::sort(with_listing.begin(), with_listing.end());
  EXPECT_EQ(Folder(dir_), with_listing);
  EXPECT_NE(File_Bytes(dir_ / "d.LST").find("Iterations performed:"), std::string::npos);
  // A listing kept and none written cannot both hold.
  const Run_Result both = Run_Batch({"run", "one.KV5", "--no-save", "--listing", "--output-level", "none"}, dir_);
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--listing"), std::string::npos) << both.err;
}

// A reader that goes away (tessaly-batch run ... | head -1): the program is
// not killed in the middle of a file; it finishes those under way with whole
// files, leaves no temporary file behind and says so by its status. The JSON
// lines (about 2.5 KB each) overflow the pipe's buffer long before the 40th
// file, so a write fails whatever the timing.
TEST_F(Batch_Test, AClosedOutputStopsTheRunWithWholeFiles) {
  std::vector<std::string> args = {TESSALY_BATCH_EXE, "run"};
  for (unsigned i = 0; i < 40; ++i) {
    const std::string base = "c" + std::to_string(i);
    Five_Curve_Series_File(base + ".dat", base + ".KV5", 60 + i);
    args.push_back((dir_ / (base + ".KV5")).string());
  }
  args.insert(args.end(), {"--jobs", "2", "--json", "--out-dir", (dir_ / "out").string()});
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], 1);
    const int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char first = 0;
  ASSERT_EQ(read(pipe_fds[0], &first, 1), 1);  // the first result has come
  close(pipe_fds[0]);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(wstatus), 2);

  // Every file written is a whole one, by sets of three.
  std::size_t sets = 0;
  for (const std::string& name : Folder(dir_ / "out")) {
    const std::string bytes = File_Bytes(dir_ / "out" / name);
    const std::string ext = name.substr(name.find('.'));
    ASSERT_TRUE(ext == ".LST" || ext == ".KV5" || ext == ".FIT") << name;
    if (ext == ".LST") {
      EXPECT_NE(bytes.find("Position  Intensity   FWHM  Shape 1  Shape 2  Rel. Contr."), std::string::npos) << name;
      ++sets;
    }
    if (ext == ".KV5") {
      EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    }
    if (ext == ".FIT") {
      EXPECT_EQ(Lines(bytes).size(), 3u + 301);
    }
  }
  EXPECT_EQ(Folder(dir_ / "out").size(), 3 * sets);
  EXPECT_GE(sets, 1u);
}

// SIGINT or SIGTERM during a run left hidden temporary files beside the
// outputs. Now the files under way are finished whole, no new one starts,
// nothing hidden stays behind, and the exit status is 128 + the signal.
TEST_F(Batch_Test, AStopSignalFinishesTheFilesUnderWayAndLeavesNoTemporaries) {
  std::vector<std::string> args = {"run"};
  for (int f = 0; f < 24; ++f) {
    const std::string n = std::to_string(f);
    Five_Curve_Series_File("p" + n + ".dat", "p" + n + ".KV5", static_cast<unsigned>(f + 1));
    args.push_back("p" + n + ".KV5");
  }
  args.insert(args.end(), {"--jobs", "1"});
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string exe = TESSALY_BATCH_EXE;
      std::vector<char*> argv = {exe.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    // Wait for the first results, so that the signal comes with files
    // under way.
    for (int wait = 0; wait < 5000 && !fs::exists(dir_ / "p0.LST"); ++wait) usleep(1000);
    kill(pid, sig);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + sig);
    int kv_written = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name[0], '.') << name << " left behind";
      if (name.size() > 4 && name.substr(name.size() - 4) == ".KV5" && File_Bytes(e.path()).find("Reliability factor: ") != std::string::npos)
        ++kv_written;
    }
    EXPECT_EQ(kv_written, 24);  // every results file whole (the inputs included)
    EXPECT_FALSE(fs::exists(dir_ / "p23.LST")) << "the run went on to the last file";
    for (int f = 0; f < 24; ++f) fs::remove(dir_ / ("p" + std::to_string(f) + ".LST"));
  }
}

}  // namespace
}  // namespace tessaly::testing
