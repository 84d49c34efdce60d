// tessaly-batch guess and run --guess on patterns written here from known
// G/G doublets (series_files.h): what is proposed, what is written, and the
// refinement that follows.
#include <cmath>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "json_reader.h"

namespace tessaly::testing {
namespace {

class Batch_Guess : public Batch_Test {
 protected:
  fs::path Five_Curve_Pattern(const std::string& name) {
    Put_File(dir_ / name, Pattern_Text(20, 0.02L, 301, Five_Peaks(), 15, 1));
    return dir_ / name;
  }
};

// The K-alpha1 positions of an initial-values file (six lines per curve
// after the pattern, the limits and the count).
std::vector<Real> Positions_In(const std::string& kv) {
  const std::vector<std::string> lines = Lines(kv);
  std::vector<Real> out;
  const int count = std::stoi(lines.at(3));
  for (int k = 0; k < count; ++k) out.push_back(std::strtold(lines.at(4 + 6 * k).c_str(), nullptr));
  return out;
}

TEST_F(Batch_Guess, Guess_Writes_Only_The_Initial_Values_File_With_Every_Peak) {
  const fs::path pattern = Five_Curve_Pattern("series.dat");
  const Run_Result r = Run_Batch({"guess", pattern.string(), "--out-dir", "out"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(pattern.string() + "\tproposed\t5\t", 0), 0u) << r.out;
  ASSERT_TRUE(fs::exists(dir_ / "out" / "series.KV5"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1) << "nothing else";
  const std::vector<Real> got = Positions_In(File_Bytes(dir_ / "out" / "series.KV5"));
  ASSERT_EQ(got.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_NEAR(static_cast<double>(got[k]), static_cast<double>(Five_Peaks()[k].position),
                static_cast<double>(Five_Peaks()[k].fwhm / 4));

  // The file is a starting model like any other: run refines it.
  const Run_Result run = Run_Batch({"run", (dir_ / "out" / "series.KV5").string(), "--output-level", "none"}, dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\tconverged\t"), std::string::npos) << run.out;
}

// --curves keeps the largest areas (height x FWHM: 300 and 264), --range
// the peaks inside it; JSON lists what was proposed.
TEST_F(Batch_Guess, Curves_And_Range_Choose_The_Peaks) {
  const fs::path pattern = Five_Curve_Pattern("series.dat");
  Run_Result r = Run_Batch({"guess", pattern.string(), "--curves", "2", "--json", "--out-dir", "a"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  auto json = Json_Reader::Parse(r.out);
  ASSERT_TRUE(json) << r.out;
  ASSERT_EQ((*json)["curves"].items.size(), 2u);
  EXPECT_NEAR(static_cast<double>((*json)["curves"][0]["position"].number), 21.90, 0.05);
  EXPECT_NEAR(static_cast<double>((*json)["curves"][1]["position"].number), 24.10, 0.05);
  EXPECT_EQ((*json)["curves"][0]["shape"].text, "G/G");
  EXPECT_EQ((*json)["curves"][0]["status"].text, "Variable");
  EXPECT_EQ((*json)["written"].text, "a/series.KV2");

  r = Run_Batch({"guess", "--range", "21", "23", pattern.string(), "--out-dir", "b"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Real> got = Positions_In(File_Bytes(dir_ / "b" / "series.KV1"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(static_cast<double>(got[0]), 21.90, 0.05);
}

// Proposal and refinement in one go reach the refinement of hand-typed
// starting values: the same minimum.
TEST_F(Batch_Guess, Run_Guess_Reaches_The_Refinement_Of_Typed_Starting_Values) {
  const fs::path kv = Five_Curve_Series_File("series.dat", "series.KV5");
  const Run_Result typed = Run_Batch({"run", kv.string(), "--json", "--out-dir", "typed"}, dir_);
  ASSERT_EQ(typed.status, 0) << typed.err;
  const Run_Result guessed =
      Run_Batch({"run", "--guess", "auto", (dir_ / "series.dat").string(), "--json", "--out-dir", "guessed"}, dir_);
  ASSERT_EQ(guessed.status, 0) << guessed.err;
  const auto a = Json_Reader::Parse(typed.out), b = Json_Reader::Parse(guessed.out);
  ASSERT_TRUE(a && b) << guessed.out;
  EXPECT_EQ((*b)["outcome"].text, "converged");
  ASSERT_EQ((*b)["curves"].items.size(), 5u);
  // Converged to the same point: the iterations stop on increments below
  // 1e-6 of a value, so positions agree to 1e-5 degree.
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_NEAR(static_cast<double>((*b)["curves"][k]["position"].number),
                static_cast<double>((*a)["curves"][k]["position"].number), 1e-5);
  EXPECT_NEAR(static_cast<double>((*b)["fit_quality"].number), static_cast<double>((*a)["fit_quality"].number), 1e-4);
  // The same outputs as run FILE.KVn: listing, initial values, fit file.
  EXPECT_TRUE(fs::exists(dir_ / "guessed" / "series.LST"));
  EXPECT_TRUE(fs::exists(dir_ / "guessed" / "series.KV5"));
  EXPECT_TRUE(fs::exists(dir_ / "guessed" / "series.FIT"));
}

// A proposal is a rough start: run --guess refines it with the damped
// method unless --method says otherwise; a saved initial-values file keeps
// the designed Gauss-Newton.
TEST_F(Batch_Guess, Run_Guess_Refines_With_The_Damped_Method_Unless_Told) {
  const fs::path kv = Five_Curve_Series_File("series.dat", "series.KV5");
  const std::string pattern = (dir_ / "series.dat").string();
  struct Case {
    std::vector<std::string> args;
    const char* method;
  };
  const Case cases[] = {
      {{"run", "--guess", "auto", pattern, "--json", "--no-save", "--output-level", "none"}, "Levenberg-Marquardt"},
      {{"run", "--guess", "auto", pattern, "--method", "gn", "--json", "--no-save", "--output-level", "none"},
       "Gauss-Newton"},
      {{"run", "--method", "gn", "--guess", "auto", pattern, "--json", "--no-save", "--output-level", "none"},
       "Gauss-Newton"},
      {{"run", kv.string(), "--json", "--no-save", "--output-level", "none"}, "Gauss-Newton"},
  };
  for (const Case& c : cases) {
    const Run_Result r = Run_Batch(c.args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = Json_Reader::Parse(r.out);
    ASSERT_TRUE(j) << r.out;
    EXPECT_EQ((*j)["method"].text, c.method) << c.args.size();
  }
}

TEST_F(Batch_Guess, A_Pattern_Without_Peaks_Writes_Nothing_And_Says_So) {
  Put_File(dir_ / "flat.dat", Pattern_Text(20, 0.02L, 301, {}, 15, 3));
  const Run_Result r = Run_Batch({"guess", (dir_ / "flat.dat").string()}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No peak stands above the noise"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "flat.KV1"));
}

TEST_F(Batch_Guess, Usage_Errors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"guess", "a.dat", "--curves", "7"}, {"guess", "a.dat", "--range", "3", "2"},
        {"guess", "a.dat", "--range", "3"}, {"run", "a.KV3", "--range", "1", "2"}, {"run", "--guess", "0", "a.dat"},
        {"model", "a.KV3", "--range", "1", "2"}, {"run", "a.KV3", "--curves", "2"}, {"guess"}}) {
    const Run_Result r = Run_Batch(args, dir_);
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 2 ? args[2] : "");
  }
}

}  // namespace
}  // namespace tessaly::testing
