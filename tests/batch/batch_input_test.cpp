// tessaly-batch on bad command lines and bad files: exit status 2 with a
// message naming the cause, the good files of the same run still processed,
// nothing written for a refused file. And the model subcommand, checked
// against the curves computed here from their definition.
#include <gtest/gtest.h>

#include <cmath>

#include "batch_fixture.h"
#include "json_reader.h"
#include "support/fake_ui.h"
#include "core/app_state.h"
#include "files/results_file.h"
#include "fit/reliability.h"
#include "settings/initial_values.h"

namespace tessaly::testing {
namespace {

TEST_F(Batch_Test, BadCommandLinesStopBeforeAnyFileWithStatus2) {
  const fs::path kv = Five_Curve_Series_File("s.dat", "s.KV5");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "a subcommand is needed"},
      {{"refine", kv.string()}, "unknown subcommand \"refine\""},
      {{"run"}, "no initial-values file given"},
      {{"run", kv.string(), "--bogus"}, "unknown option --bogus"},
      {{"run", kv.string(), "--jobs", "0"}, "--jobs takes a whole number from 1"},
      {{"run", kv.string(), "--max-iter", "0"}, "--max-iter takes a whole number from 1"},
      {{"run", kv.string(), "--max-iter=-3"}, "--max-iter takes a whole number from 1"},
      {{"run", kv.string(), "--jobs"}, "option --jobs needs a value"},
      {{"run", kv.string(), "--radiation", "W"}, "--radiation takes Cu, Co, Fe, Mo or Cr"},
      {{"run", kv.string(), "--simplex", "maybe"}, "--simplex takes auto or never"},
      {{"run", kv.string(), "--method", "newton"}, "--method takes gn or lm"},
      {{"model", kv.string(), "--method", "lm"}, "--method belongs to the run subcommand"},
      {{"run", kv.string(), "--weights", "poisson"}, "--weights takes none or counts"},
      {{"guess", kv.string(), "--weights", "counts"}, "--weights belongs to the run and model subcommands"},
      {{"run", kv.string(), "--output-level", "all"}, "--output-level takes maxi, mini or none"},
      {{"run", kv.string(), "--scherrer", "0"}, "--scherrer takes a shape factor above 0"},
      {{"run", kv.string(), "--scherrer", "0.9x"}, "--scherrer takes a shape factor above 0"},
      {{"run", kv.string(), "--fit-file"}, "--fit-file belongs to the model subcommand"},
      {{"model", kv.string(), "--simplex", "never"}, "--simplex belongs to the run subcommand"},
      {{"run", kv.string(), "--json=yes"}, "--json takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Run_Result r = Run_Batch(c.args, dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos);
  }
  // Nothing was refined: no output file beside the pattern.
  EXPECT_FALSE(fs::exists(dir_ / "s.LST"));
  EXPECT_FALSE(fs::exists(dir_ / "s.FIT"));
}

TEST_F(Batch_Test, HelpEndsWithAWorkedExampleAndExitsZero) {
  const Run_Result r = Run_Batch({"--help"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* word : {"run", "model", "--radiation", "--alpha1-only", "--output-level", "--simplex",
                           "--no-save", "--max-iter", "--method", "--jobs", "--json", "--out-dir", "--scherrer",
                           "--fit-file", "--listing", "--weights", "NO instrumental correction", "Exit status",
                           "Example", "XRDML", "GSAS", "RIET7"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  EXPECT_NE(r.out.rfind("tessaly-batch run"), std::string::npos);
  EXPECT_GT(r.out.rfind("tessaly-batch run"), r.out.find("Example"));
  EXPECT_EQ(Run_Batch({"run", "x.KV3", "-h"}, dir_).status, 0);
}

// Every kind of bad file in one run, between two good ones: each bad one is
// named on stderr with its cause, gives an error object, and leaves no file;
// the good ones are processed and written; the run exits 2.
TEST_F(Batch_Test, BadFilesAreReportedAndTheOthersStillProcessed) {
  const fs::path good1 = Five_Curve_Series_File("a.dat", "a.KV5", 1);
  const fs::path good2 = Five_Curve_Series_File("b.dat", "b.KV5", 2);
  fs::create_directories(dir_ / "folder.KV3");
  Put_File(dir_ / "garbage.KV3", "this is\r\nnot an initial-values file\r\n");
  Put_File(dir_ / "count9.KV9", Initial_Values_Text((dir_ / "a.dat").string(), 20, 26,
                                                     std::vector<Peak>(9, Peak{21, 100, 0.2L})));
  Put_File(dir_ / "orphan.KV1",
           Initial_Values_Text((dir_ / "no_such_pattern.dat").string(), 20, 26, {{21, 100, 0.2L}}));
  // A curve table the refinement cannot start from (a FWHM of 0).
  Put_File(dir_ / "c.dat", File_Bytes(dir_ / "a.dat"));
  Put_File(dir_ / "c.KV1", Initial_Values_Text((dir_ / "c.dat").string(), 20, 26, {{21, 100, 0}}));
  const std::vector<std::string> bad = {"missing.KV5", "folder.KV3", "garbage.KV3",
                                        "count9.KV9",  "orphan.KV1", "c.KV1"};

  for (const std::string sub : {"model", "run"}) {
    SCOPED_TRACE(sub);
    const fs::path out = dir_ / ("out_" + sub);
    std::vector<std::string> args = {sub, good1.string()};
    for (const std::string& b : bad) args.push_back(b);
    args.insert(args.end(), {good2.string(), "--json", "--out-dir", out.string(), "--jobs", "2"});
    if (sub == "model") args.push_back("--fit-file");
    const Run_Result r = Run_Batch(args, dir_);
    EXPECT_EQ(r.status, 2) << r.err;

    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), bad.size() + 2) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto j = Json_Reader::Parse(lines[i]);
      ASSERT_TRUE(j) << lines[i];
      const bool is_good = i == 0 || i + 1 == lines.size();
      EXPECT_EQ((*j)["file"].text, is_good ? (i == 0 ? good1 : good2).string() : bad[i - 1]);
      EXPECT_EQ(j->Has("error"), !is_good) << lines[i];
      if (!is_good) {
        EXPECT_NE(r.err.find("tessaly-batch: " + bad[i - 1] + ": "), std::string::npos) << r.err;
        if (j->Has("error")) {
          EXPECT_FALSE((*j)["error"].text.empty());
        }
      }
    }
    // The causes a user needs to act on.
    EXPECT_NE(r.err.find("it is a folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no_such_pattern.dat"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.KV5"), std::string::npos) << r.err;
    if (sub == "run") {
      EXPECT_NE(r.err.find("Please fill initial data table completely"), std::string::npos);
    }

    // Only the good files' outputs, whole.
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    const std::vector<std::string> expected =
        sub == "model" ? std::vector<std::string>{"a.FIT", "b.FIT"}
                       : std::vector<std::string>{"a.FIT", "a.KV5", "a.LST", "b.FIT", "b.KV5", "b.LST"};
    EXPECT_EQ(written, expected);
  }
}

// The model subcommand against the curves written out here: fit quality
// S_calc / (S_calc + S_res) (calculated pattern's own mean), each curve's
// area as the rectangle sum over the range, its share of the total.
TEST_F(Batch_Test, ModelReportsTheStartingCurvesAsComputedFromTheirDefinition) {
  std::vector<Real> observed;
  const fs::path kv = Five_Curve_Series_File("m.dat", "m.KV5", 3, &observed);
  const Run_Result r = Run_Batch({"model", kv.string(), "--json", "--scherrer", "0.9"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  EXPECT_FALSE(j->Has("outcome"));
  EXPECT_FALSE(j->Has("simplex"));

  const auto guess = Starting_Guess(Five_Peaks());
  const std::size_t n = observed.size();
  ASSERT_EQ(n, 301u);
  std::vector<Real> calc(n, 0), area(guess.size(), 0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < guess.size(); ++k) {
      const Real y = Doublet(20 + static_cast<Real>(i) * 0.02L, guess[k], Cu_Ratio);
      calc[i] += y;
      area[k] += y * 0.02L;
    }
  Real mean = 0, s_calc = 0, s_res = 0, total = 0;
  for (Real c : calc) mean += c / static_cast<Real>(n);
  for (std::size_t i = 0; i < n; ++i) {
    s_calc += (calc[i] - mean) * (calc[i] - mean);
    s_res += (observed[i] - calc[i]) * (observed[i] - calc[i]);
  }
  for (Real a : area) total += a;
  // The program computes the same sums in another order and takes its x
  // from the range start and step it read: 1e-12 relative is about a
  // thousand roundings of the 1e-16 that the shortest decimal keeps.
  constexpr Real Rel = 1e-12L;
  EXPECT_NEAR(static_cast<double>((*j)["fit_quality"].number), static_cast<double>(100 * s_calc / (s_calc + s_res)),
              1e-9);
  const Json& curves = (*j)["curves"];
  ASSERT_EQ(curves.items.size(), guess.size());
  for (std::size_t k = 0; k < guess.size(); ++k) {
    SCOPED_TRACE(k);
    const Json& c = curves[k];
    EXPECT_EQ(c.order, (std::vector<std::string>{"position", "intensity", "fwhm", "shape", "status",
                                                  "position_alpha2", "area", "contribution",
                                                  "integral_breadth", "scherrer_nm", "scherrer_width"}));
    EXPECT_NEAR(static_cast<double>(c["position"].number), static_cast<double>(guess[k].position), 1e-15);
    EXPECT_EQ(c["shape"].text, "G/G");
    EXPECT_EQ(c["status"].text, "Variable");
    EXPECT_LE(std::fabs(c["position_alpha2"].number - Alpha2_Of(guess[k].position, Cu_Ratio)), 1e-15L);
    EXPECT_LE(std::fabs(c["area"].number / area[k] - 1), Rel);
    EXPECT_LE(std::fabs(c["contribution"].number / (100 * area[k] / total) - 1), Rel);
    // Gaussian line: area / height = F sqrt(pi / ln 2) / 2 (about 1.0645 F).
    const Real breadth = guess[k].fwhm * std::sqrt(Test_Pi / std::log(2.0L)) / 2;
    EXPECT_LE(std::fabs(c["integral_breadth"].number / breadth - 1), 1e-15L);
    // D = K lambda / (beta cos theta), beta in radians, lambda Cu K-alpha1 in nm.
    const Real size = 0.9L * 0.1540562L / (breadth * Test_Pi / 180 * std::cos(guess[k].position * Test_Pi / 360));
    EXPECT_LE(std::fabs(c["scherrer_nm"].number / size - 1), 1e-15L);
  }
}

// model --fit-file writes the same bytes as "Save" after loading the file in
// the windows: the fit file of the starting curves with the fit quality shown.
TEST_F(Batch_Test, ModelFitFileIsTheFitFileOfSave) {
  const fs::path kv = Five_Curve_Series_File("f.dat", "f.KV5", 4);
  const Run_Result r = Run_Batch({"model", kv.string(), "--fit-file", "--out-dir", "out"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 1u);

  App_State s;
  s.Size_Curve_Arrays_For_Six();
  Fake_Ui ui;
  Load_Initial_Values_File(s, kv.string());
  TForm5::Reliab_Fact(s, ui);
  Write_Fit_File(s, ui.fit_quality_texts.back());
  const std::string expected = File_Bytes(dir_ / "f.FIT");
  ASSERT_GT(expected.size(), 301u * 40);
  EXPECT_EQ(File_Bytes(dir_ / "out" / "f.FIT"), expected);
  EXPECT_NE(r.out.find("\tmodel\t" + ui.fit_quality_texts.back()), std::string::npos) << r.out;
}

// A file written under "Alpha 1" (five lines a curve) run without
// --alpha1-only was read line-shifted ("curve 2 has a width of 0"); a
// pattern with values beyond its count lost them without a word. Both now
// load, and say so on stderr and in the JSON "warnings"; the status stays 0.
TEST_F(Batch_Test, WhatALoadChangedOrLeftOutIsAWarning) {
  std::string pattern = Pattern_Text(20, 0.02L, 301, Five_Peaks(), 15, 1, nullptr);
  Put_File(dir_ / "p.dat", pattern);
  Put_File(dir_ / "extra.dat", pattern + "7 8\r\n");
  const std::string rows = "2\r\n 2.20000000000000E+0001\r\n 1.00000000000000E+0003\r\n 1.60000000000000E-0001\r\nL\r\n0\r\n"
                           " 2.40000000000000E+0001\r\n 8.00000000000000E+0002\r\n 2.00000000000000E-0001\r\nG\r\n0\r\n"
                           "Reliability factor: 50.000 %\r\n";
  Put_File(dir_ / "single.KV2", (dir_ / "p.dat").string() + "\r\n 2.00000000000000E+0001\r\n 2.60000000000000E+0001\r\n" + rows);
  Put_File(dir_ / "extra.KV2", (dir_ / "extra.dat").string() + "\r\n 2.00000000000000E+0001\r\n 2.60000000000000E+0001\r\n" + rows);
  const Run_Result r = Run_Batch({"model", "single.KV2", "extra.KV2", "--json"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  const struct {
    const char* file;
    std::vector<std::string> said;
  } expected[] = {
      {"single.KV2", {"\"Monochromatism\" is now \"Alpha 1\""}},
      {"extra.KV2", {"\"Monochromatism\" is now \"Alpha 1\"", "holds more than the 301 values"}},
  };
  for (std::size_t f = 0; f < 2; ++f) {
    SCOPED_TRACE(expected[f].file);
    const auto j = Json_Reader::Parse(lines[f]);
    ASSERT_TRUE(j) << lines[f];
    const Json& w = (*j)["warnings"];
    ASSERT_EQ(w.items.size(), expected[f].said.size()) << lines[f];
    for (std::size_t k = 0; k < w.items.size(); ++k) {
      EXPECT_NE(w[k].text.find(expected[f].said[k]), std::string::npos) << w[k].text;
      EXPECT_NE(r.err.find("tessaly-batch: " + std::string(expected[f].file) + ": warning: " + w[k].text),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ((*j)["curves"][0]["shape"].text, "L");
    EXPECT_EQ((*j)["curves"][1]["shape"].text, "G");
    EXPECT_EQ((*j)["curves"][1]["fwhm"].number, 0.2L);
  }
}

// run1/sample.dat and run2/sample.dat would both write out/sample.* under
// --out-dir, the second overwriting the first's results: refused before
// anything runs, both inputs named. Two inputs of the same pattern are no
// clash, nor are the same names without --out-dir.
TEST_F(Batch_Test, OutDirRefusesInputsThatWouldOverwriteEachOther) {
  fs::create_directories(dir_ / "run1");
  fs::create_directories(dir_ / "run2");
  Five_Curve_Series_File("run1/sample.dat", "run1/a.KV5");
  Five_Curve_Series_File("run2/sample.dat", "run2/b.KV5");
  fs::copy_file(dir_ / "run1" / "a.KV5", dir_ / "run1" / "c.KV5");
  const Run_Result r = Run_Batch({"model", "run1/a.KV5", "run2/b.KV5", "--out-dir", "out", "--fit-file"}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("run1/a.KV5 and run2/b.KV5"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  const Run_Result same = Run_Batch({"model", "run1/a.KV5", "run1/c.KV5", "--out-dir", "out"}, dir_);
  EXPECT_EQ(same.status, 0) << same.err;
  const Run_Result beside = Run_Batch({"model", "run1/a.KV5", "run2/b.KV5", "--fit-file"}, dir_);
  EXPECT_EQ(beside.status, 0) << beside.err;
}

}  // namespace
}  // namespace tessaly::testing
