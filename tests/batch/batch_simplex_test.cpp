// The end of a simplex run in tessaly-batch: tested by damped least squares,
// polished when the polish settles (exit 0, written files of the polished
// values), a failure when it cannot (exit 1, a warning on stderr and in the
// JSON).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "fit/refinement_patterns.h"
#include "json_reader.h"

namespace tessaly::testing {
namespace {

// The program's own pattern format, intensities with twelve decimals so that
// the file holds the synthetic pattern to the last digits that matter.
std::string Own_Pattern_Text(const App_State& s) {
  char line[96];
  std::snprintf(line, sizeof line, "%d   3.0    %.4Lf    4778\r\n0\r\nsynthetic\r\n%.4Lf\r\n0.000\r\n0.000\r\n0.000\r\n",
                s.Nb_Points_Pattern, s.Pattern_Step, s.Pattern_Start);
  std::string t = line;
  for (Int i = 1; i <= s.Nb_Points_Pattern; ++i) {
    std::snprintf(line, sizeof line, "%.12Lf\r\n", s.Pattern_Intensity[static_cast<std::size_t>(i)]);
    t += line;
  }
  return t;
}

// An initial-values file of one Gaussian line without K-alpha2 line (shape
// G, five lines a curve: the "Alpha 1" layout).
std::string One_Line_Initial_Values(const std::string& pattern, Real start, Real end, Real pos, Real height,
                                    Real fwhm) {
  std::string t = pattern + "\r\n";
  char v[64];
  for (Real x : {start, end}) {
    std::snprintf(v, sizeof v, "%.14LE\r\n", x);
    t += v;
  }
  t += "1\r\n";
  for (Real x : {pos, height, fwhm}) {
    std::snprintf(v, sizeof v, "%.14LE\r\n", x);
    t += v;
  }
  return t + "G\r\n0\r\nReliability factor: 0 %\r\n";
}

// One Gaussian line at 30 degrees on 21 points, typed half a width too
// high: Gauss-Newton meets a singular matrix, the simplex stops short of
// the minimum, and the polish from its end reaches it.
TEST_F(Batch_Test, ASimplexEndIsPolishedByLeastSquares) {
  const App_State s = Synthetic_Pattern(29.8L, 0.02L, 21, {{6, 30.0L, 1000, 0.3L}});
  Put_File(dir_ / "g.dat", Own_Pattern_Text(s));
  Put_File(dir_ / "g.KV1", One_Line_Initial_Values((dir_ / "g.dat").string(), 29.8L, 30.2L, 30.15L, 1000, 0.3L));

  const Run_Result r = Run_Batch({"run", "g.KV1", "--alpha1-only", "--json", "--out-dir", "o"}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["outcome"].text, "singular");
  const Json& sx = (*j)["simplex"];
  EXPECT_EQ(sx.order, (std::vector<std::string>{"exit", "iterations", "fit_quality", "polish"}));
  EXPECT_EQ(sx["exit"].text, "maximum precision");
  EXPECT_EQ(sx["polish"]["result"].text, "polished by least squares");
  EXPECT_GT(sx["polish"]["fit_quality"].number, sx["fit_quality"].number);
  // The curves are the polished ones: the true line, to within what the 1%
  // ripple moves the minimum.
  EXPECT_NEAR(static_cast<double>((*j)["curves"][0]["position"].number), 30.0, 1e-3);
  EXPECT_NEAR(static_cast<double>((*j)["curves"][0]["fwhm"].number), 0.3, 1e-3);
  EXPECT_EQ((*j)["warnings"].items.size(), 0u);
  // Every results file of a normal end, the fit file included.
  EXPECT_TRUE(fs::exists(dir_ / "o" / "g.KV1"));
  EXPECT_TRUE(fs::exists(dir_ / "o" / "g.FIT"));
  EXPECT_NE(File_Bytes(dir_ / "o" / "g.LST").find("Polished by least squares - Iterations performed: "),
            std::string::npos);

  // The line of the text output names the polish after the simplex.
  const Run_Result text = Run_Batch({"run", "g.KV1", "--alpha1-only", "--no-save", "--output-level", "none"}, dir_);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\tsimplex maximum precision\t"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\tpolished by least squares\t"), std::string::npos) << text.out;
}

// A polish whose steps (the 8 model evaluations that --max-iter 1 allows
// one curve) still lower the residual sum: the simplex's end is kept and
// the run failed. The narrow line is typed beyond the range's end, far
// from the line at 30 (as in the windows' test of this end).
TEST_F(Batch_Test, ASimplexEndAwayFromAMinimumFailsTheRun) {
  const App_State s = Synthetic_Pattern(29.7L, 0.02L, 31, {{6, 30.0L, 1000, 0.3L}}, 0.05L);
  Put_File(dir_ / "a.dat", Own_Pattern_Text(s));
  Put_File(dir_ / "a.KV1", One_Line_Initial_Values((dir_ / "a.dat").string(), 29.7L, 30.3L, 30.5L, 1000, 0.1L));

  const Run_Result r = Run_Batch({"run", "a.KV1", "--alpha1-only", "--max-iter", "1", "--json", "--out-dir", "o"}, dir_);
  EXPECT_EQ(r.status, 1) << r.err;
  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  const Json& sx = (*j)["simplex"];
  EXPECT_EQ(sx["exit"].text, "maximum precision");
  EXPECT_EQ(sx["polish"]["result"].text, "simplex ended away from a minimum");
  EXPECT_EQ(sx["polish"]["steps"].number, 8);
  // The polish's warning, then the curve to check at the simplex's end.
  ASSERT_EQ((*j)["warnings"].items.size(), 2u);
  EXPECT_EQ((*j)["warnings"][1].text, "Curve 1: position 30.500 lies outside the fitted range 29.700 - 30.300");
  const std::string warning = (*j)["warnings"][0].text;
  EXPECT_EQ(warning.rfind("The simplex ended away from a minimum: ", 0), 0u) << warning;
  EXPECT_NE(r.err.find("a.KV1: warning: The simplex ended away from a minimum"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a.KV1: refinement failed: the simplex ended away from a minimum"), std::string::npos)
      << r.err;
  EXPECT_NE(File_Bytes(dir_ / "o" / "a.LST").find("Warning - The simplex ended away from a minimum: "),
            std::string::npos);
}

}  // namespace
}  // namespace tessaly::testing
