// tessaly-batch with pseudo-Voigt lines and a background refined with the
// curves, on patterns made here from known pseudo-Voigt doublets on sloping
// and curved backgrounds with counting noise: from the proposed starts,
// `run --guess auto --shape pv --background 3` finds every reflection and
// gives the true positions, areas and etas within their counting error,
// with Gauss-Newton and with Levenberg-Marquardt, at the minimum a textbook
// fit written in the test reaches. Quartz's "five fingers" are three
// doublets. The options' refusals.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "json_reader.h"
#include "support/pseudo_voigt_reference.h"

namespace tessaly::testing {
namespace {

// A pattern file of integer counts drawn from the Poisson law (seeded) about
// the model, over `n` points from `start` in steps of `step`; `data`
// receives the points as the reference fit takes them.
std::string Counted_Pattern(const Pv_Model& m, Real start, Real step, int n, unsigned seed, Pv_Data* data) {
  char line[96];
  std::snprintf(line, sizeof line, "%d   3.0    %.4Lf    4778\r\n0\r\ngenerated sample\r\n%.4Lf\r\n0.000\r\n0.000\r\n0.000\r\n",
                n, step, start);
  std::string t = line;
  std::mt19937_64 random(seed);
  data->start = start;
  data->end = start + (n - 1) * step;
  data->ratio = Cu_Ratio;
  for (int j = 0; j < n; ++j) {
    const Real x = start + j * step;
    std::poisson_distribution<long> count(static_cast<double>(Pv_Model_At(m, x, data->start, data->end, Cu_Ratio)));
    const long c = count(random);
    data->x.push_back(x);
    data->y.push_back(static_cast<Real>(c));
    t += std::to_string(c) + ((j % 8 == 7 || j == n - 1) ? "\r\n" : "   ");
  }
  return t;
}

Json Only_Json(const Run_Result& r) {
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_EQ(lines.size(), 1u) << r.out << r.err;
  const auto j = Json_Reader::Parse(lines.at(0));
  EXPECT_TRUE(j.has_value()) << lines.at(0);
  return j.value_or(Json{});
}

class Batch_Profiles : public Batch_Test {};

struct Profile_Case {
  const char* name;
  Pv_Model truth;
  Real start, step;
  int points;
};

// The counting error of a line's area: the counts under it within three
// FWHM of its two lines, each with the deviation sqrt(count), summed as the
// area is (times the step).
Real Area_Counting_Error(const Pv_Data& d, const Pv_Line& l) {
  const Real p2 = Pv_Alpha2(l.position, d.ratio);
  Real variance = 0;
  for (std::size_t j = 0; j < d.x.size(); ++j)
    if (d.x[j] > l.position - 3 * l.fwhm && d.x[j] < p2 + 3 * l.fwhm) variance += d.y[j];
  const Real step = d.x[1] - d.x[0];
  return std::sqrt(variance) * step;
}

// The rectangle sum of the true doublet over the range, as the program's
// area is taken.
Real True_Area(const Pv_Data& d, const Pv_Line& l) {
  Real sum = 0;
  for (const Real x : d.x) sum += Pv_Doublet_At(x, l, d.ratio);
  return sum * (d.x[1] - d.x[0]);
}

TEST_F(Batch_Profiles, ProposedStartsReachTheTruthAndTheTextbookMinimumWithBothMethods) {
  const Profile_Case cases[] = {
      {"one doublet, eta 0.2, sloping background", {{{30.2L, 900, 0.12L, 0.2L}}, {150, -40}}, 29, 0.01L, 251},
      {"two doublets, eta 0.5 and 0.8, curved background", {{{44.7L, 2500, 0.10L, 0.5L}, {45.6L, 1200, 0.14L, 0.8L}}, {200, 30, 25}}, 43.5L, 0.01L, 351},
      {"five fingers, eta 0.6, curved background", {{{67.74L, 1400, 0.07L, 0.6L}, {68.14L, 900, 0.075L, 0.6L}, {68.31L, 1600, 0.075L, 0.6L}}, {120, -15, 8}}, 66.8L, 0.01L, 241},
      {"a doublet at 110 degrees, eta 0.4", {{{110.1L, 700, 0.25L, 0.4L}}, {80, 10, -12}}, 108.5L, 0.02L, 181},
  };
  unsigned seed = 11;
  for (const Profile_Case& c : cases) {
    Pv_Data data;
    const std::string name = "p" + std::to_string(seed) + ".dat";
    Put_File(dir_ / name, Counted_Pattern(c.truth, c.start, c.step, c.points, seed++, &data));
    // The textbook minimum, from the truth with the background a little off.
    Pv_Model from = c.truth;
    from.background.resize(3, 0);
    from.background[0] += 5;
    const Pv_Model reference = Pv_Reference_Fit(data, from);
    const Real reference_sum = Pv_Sum_Of_Squares(data, reference);

    for (const char* method : {"gn", "lm"}) {
      const Run_Result r = Run_Batch({"run", "--guess", "auto", "--shape", "pv", "--background", "3", "--method", method,
                                      "--no-save", "--output-level", "none", "--json", name},
                                     dir_);
      ASSERT_EQ(r.status, 0) << c.name << " " << method << ": " << r.err;
      const Json o = Only_Json(r);
      SCOPED_TRACE(std::string(c.name) + ", " + method);
      EXPECT_EQ(o["outcome"].text, "converged");
      const Json& curves = o["curves"];
      ASSERT_EQ(curves.items.size(), c.truth.lines.size());
      const Json& bkg = o["background"];
      ASSERT_EQ(bkg["terms"].number, 3);
      EXPECT_TRUE(bkg["refined"].boolean);
      // The same minimum: residual sums of a few hundred squares of counting
      // noise agree to far below the noise's share.
      EXPECT_NEAR(static_cast<double>(o["statistics"]["residual_sum"].number), static_cast<double>(reference_sum),
                  1e-7 * static_cast<double>(reference_sum));
      for (std::size_t k = 0; k < curves.items.size(); ++k) {
        const Json& got = curves[k];
        const Pv_Line& truth = c.truth.lines[k];
        const Pv_Line& ref = reference.lines[k];
        EXPECT_EQ(got["shape"].text, "pV/pV");
        const Real sp = got["sigma_position"].number, se = got["sigma_eta"].number, sf = got["sigma_fwhm"].number;
        ASSERT_GT(sp, 0);
        ASSERT_GT(se, 0);
        // At the textbook's minimum, to a hundredth of the uncertainties.
        EXPECT_NEAR(static_cast<double>(got["position"].number), static_cast<double>(ref.position), 0.01 * static_cast<double>(sp));
        EXPECT_NEAR(static_cast<double>(got["eta"].number), static_cast<double>(ref.eta), 0.01 * static_cast<double>(se));
        EXPECT_NEAR(static_cast<double>(got["fwhm"].number), static_cast<double>(std::fabs(ref.fwhm)), 0.01 * static_cast<double>(sf));
        // The truth within four standard uncertainties, the area within
        // four counting errors.
        EXPECT_NEAR(static_cast<double>(got["position"].number), static_cast<double>(truth.position), 4 * static_cast<double>(sp));
        EXPECT_NEAR(static_cast<double>(got["eta"].number), static_cast<double>(truth.eta), 4 * static_cast<double>(se));
        EXPECT_NEAR(static_cast<double>(got["area"].number), static_cast<double>(True_Area(data, truth)),
                    4 * static_cast<double>(Area_Counting_Error(data, truth)));
      }
      for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(static_cast<double>(bkg["coefficients"][k].number), static_cast<double>(reference.background[k]),
                    0.01 * static_cast<double>(bkg["sigmas"][k].number));
    }
  }
}

// Counting weights with pseudo-Voigt lines and a background: both methods
// reach the minimum of the weighted sum (chi^2) that the textbook fit with
// the same weights, 1 / max(count, 1), reaches, and the uncertainties they
// report cover the truth.
TEST_F(Batch_Profiles, CountingWeightsReachTheWeightedTextbookMinimum) {
  const Pv_Model truth{{{44.7L, 2500, 0.10L, 0.5L}, {45.6L, 1200, 0.14L, 0.8L}}, {200, 30, 25}};
  Pv_Data data;
  Put_File(dir_ / "w.dat", Counted_Pattern(truth, 43.5L, 0.01L, 351, 23, &data));
  for (const Real y : data.y) data.w.push_back(1 / std::max<Real>(y, 1));
  Pv_Model from = truth;
  from.background[0] += 5;
  const Pv_Model reference = Pv_Reference_Fit(data, from);
  const Real reference_chi2 = Pv_Sum_Of_Squares(data, reference);
  // The weighted minimum is another point than the unweighted one: the
  // test would not tell the weights from their absence otherwise.
  Pv_Data unweighted = data;
  unweighted.w.clear();
  const Pv_Model plain = Pv_Reference_Fit(unweighted, from);
  ASSERT_GT(std::fabs(plain.lines[0].eta - reference.lines[0].eta), 1e-4L);

  for (const char* method : {"gn", "lm"}) {
    SCOPED_TRACE(method);
    const Run_Result r = Run_Batch({"run", "--guess", "auto", "--shape", "pv", "--background", "3", "--method", method,
                                    "--weights", "counts", "--no-save", "--output-level", "none", "--json", "w.dat"},
                                   dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json o = Only_Json(r);
    EXPECT_EQ(o["weighting"].text, "counts");
    EXPECT_EQ(o["outcome"].text, "converged");
    ASSERT_EQ(o["curves"].items.size(), 2u);
    // chi^2 of a few hundred points of counting noise: the same minimum to
    // far below its own spread (sqrt(2 N) of N).
    EXPECT_NEAR(static_cast<double>(o["statistics"]["chi2"].number), static_cast<double>(reference_chi2),
                1e-7 * static_cast<double>(reference_chi2));
    for (std::size_t k = 0; k < 2; ++k) {
      const Json& got = o["curves"][k];
      const Real sp = got["sigma_position"].number, se = got["sigma_eta"].number;
      ASSERT_GT(se, 0);
      EXPECT_NEAR(static_cast<double>(got["position"].number), static_cast<double>(reference.lines[k].position),
                  0.01 * static_cast<double>(sp));
      EXPECT_NEAR(static_cast<double>(got["eta"].number), static_cast<double>(reference.lines[k].eta),
                  0.01 * static_cast<double>(se));
      EXPECT_NEAR(static_cast<double>(got["eta"].number), static_cast<double>(truth.lines[k].eta), 4 * static_cast<double>(se));
    }
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(static_cast<double>(o["background"]["coefficients"][k].number),
                  static_cast<double>(reference.background[k]),
                  0.01 * static_cast<double>(o["background"]["sigmas"][k].number));
  }
}

// Three close doublets with Lorentzian tails on a background of 1000
// counts: the Gaussian proposal spends curves on the tails; with
// pseudo-Voigt lines and a background it proposes the three reflections.
TEST_F(Batch_Profiles, FiveFingersAreThreeDoublets) {
  const Pv_Model fingers{{{67.74L, 70000, 0.07L, 0.9L}, {68.14L, 45000, 0.075L, 0.9L}, {68.31L, 80000, 0.075L, 0.9L}},
                         {1000, -125, 67}};
  Pv_Data data;
  Put_File(dir_ / "fingers.dat", Counted_Pattern(fingers, 66.8L, 0.01L, 241, 1, &data));
  const Run_Result plain = Run_Batch({"guess", "fingers.dat", "--json"}, dir_);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_GT(Only_Json(plain)["curves"].items.size(), 3u) << "the designed proposal, fooled by the tails";

  const Run_Result r = Run_Batch({"guess", "fingers.dat", "--shape", "pv", "--background", "3", "--json"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json o = Only_Json(r);
  ASSERT_EQ(o["curves"].items.size(), 3u) << r.out;
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(static_cast<double>(o["curves"][k]["position"].number), static_cast<double>(fingers.lines[k].position), 0.01);
    EXPECT_EQ(o["curves"][k]["shape"].text, "pV/pV");
    EXPECT_GT(o["curves"][k]["eta"].number, 0.5);
  }
  // The file written holds the pseudo-Voigt curves and the background.
  const std::string kv = File_Bytes(dir_ / "fingers.KV3");
  EXPECT_NE(kv.find("\r\nP\r\nP\r\n0\r\n"), std::string::npos);
  EXPECT_NE(kv.find("Background terms: 3\r\nBackground refined: 1\r\n"), std::string::npos);
}

// model and run on an initial-values file take --background too; the JSON
// gives eta (null for other shapes) and the background; --table gets the
// columns of eta and of the background.
TEST_F(Batch_Profiles, ModelRunAndTableCarryEtaAndBackground) {
  Pv_Data data;
  Put_File(dir_ / "one.dat", Counted_Pattern({{{30.2L, 900, 0.12L, 0.3L}}, {150, -40}}, 29, 0.01L, 251, 5, &data));
  ASSERT_EQ(Run_Batch({"guess", "one.dat", "--shape", "pv", "--background", "1"}, dir_).status, 0);
  const Run_Result m = Run_Batch({"model", "one.KV1", "--background", "2", "--json"}, dir_);
  ASSERT_EQ(m.status, 0) << m.err;
  const Json mo = Only_Json(m);
  EXPECT_EQ(mo["background"]["terms"].number, 2);
  EXPECT_FALSE(mo["background"].Has("sigmas"));
  EXPECT_GT(mo["curves"][0]["eta"].number, 0);
  // Without the option the file's own background, one term.
  const Run_Result own = Run_Batch({"model", "one.KV1", "--json"}, dir_);
  EXPECT_EQ(Only_Json(own)["background"]["terms"].number, 1);
  const Run_Result none = Run_Batch({"model", "one.KV1", "--background", "0", "--json"}, dir_);
  EXPECT_FALSE(Only_Json(none).Has("background"));

  const Run_Result r = Run_Batch({"run", "one.KV1", "--background", "2", "--json", "--no-save", "--table", "t.csv"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json o = Only_Json(r);
  EXPECT_EQ(o["background"]["sigmas"].items.size(), 2u);
  EXPECT_GT(o["curves"][0]["sigma_eta"].number, 0);
  const std::vector<std::string> rows = Lines(File_Bytes(dir_ / "t.csv"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find(",Eta (Lorentzian fraction),u(Eta),"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(",Background terms,Background c0 (counts),"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find(",2,"), std::string::npos);

  // Without pseudo-Voigt curves or a background the table keeps its columns.
  ASSERT_EQ(Run_Batch({"guess", "one.dat", "--curves", "1", "--out-dir", "g"}, dir_).status, 0);
  ASSERT_EQ(Run_Batch({"run", "g/one.KV1", "--no-save", "--output-level", "none", "--table", "plain.csv"}, dir_).status, 0);
  EXPECT_FALSE(Only_Json(Run_Batch({"run", "g/one.KV1", "--no-save", "--output-level", "none", "--json"}, dir_))["curves"][0].Has("eta"));
  EXPECT_EQ(File_Bytes(dir_ / "plain.csv").find("Eta"), std::string::npos);
}

TEST_F(Batch_Profiles, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"run", "a.KV1", "--subtract-bkg", "--background", "3"}, "--subtract-bkg and --background together are meaningless"},
      {{"run", "a.KV1", "--shape", "pv"}, "--shape goes with --guess"},
      {{"guess", "a.dat", "--shape", "V"}, "--shape takes G, L or pv"},
      {{"guess", "a.dat", "--background", "7"}, "--background takes a number of terms from 0 to 6"},
      {{"guess", "a.dat", "--background", "-1"}, "--background takes a number of terms"},
      {{"plot", "a.KV1", "--format", "png", "--background", "2"}, "--background belongs to the run, model and guess"},
      {{"model", "a.KV1", "--shape", "pv"}, "--shape belongs to guess and run --guess"},
  };
  for (const auto& c : cases) {
    const Run_Result r = Run_Batch(c.args, dir_);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // --background 0 with --subtract-bkg asks for no background: taken.
  const Run_Result none = Run_Batch({"run", "a.KV1", "--subtract-bkg", "--background", "0"}, dir_);
  EXPECT_EQ(none.err.find("meaningless"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("a.KV1"), std::string::npos) << none.err;  // refused for the missing file instead
}

}  // namespace
}  // namespace tessaly::testing
