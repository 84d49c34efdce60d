// tessaly-batch on initial-values files that name instrument files: the
// scan it takes (--block), the resampling of an uneven file (--resample),
// the radiation an anode sets, and what stderr and the listing say of them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "batch/options.h"
#include "batch_fixture.h"
#include "json_reader.h"

namespace tessaly::testing {
namespace {

// One Gaussian peak at `centre` over 10..12 degrees, 101 counts a line.
std::string Counts(double centre) {
  std::string t;
  for (int i = 0; i < 101; ++i)
    t += std::to_string(100 + static_cast<int>(std::lround(1000 * std::exp(-std::pow((10 + 0.02 * i - centre) / 0.08, 2))))) +
         "\n";
  return t;
}

// Two scans of the same range, the peak at 11.0 in the first, 11.2 in the
// second, measured with a cobalt tube.
std::string Two_Scan_Uxd() {
  return "_FILEVERSION=1\n_SAMPLE='two scans'\n_ANODE='Co'\n"
         "_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=10.0\n_COUNTS\n" +
         Counts(11.0) + "_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=10.0\n_COUNTS\n" + Counts(11.2);
}

std::string Kv1(const fs::path& pattern, double position) {
  return pattern.string() + "\r\n10.1\r\n11.9\r\n1\r\n" + std::to_string(position) + "\r\n900\r\n0.15\r\nG\r\nG\r\n0\r\n" +
         "Reliability factor: 0\r\n";
}

class Batch_Formats : public Batch_Test {};

TEST_F(Batch_Formats, The_First_Scan_By_Default_Another_With_Block_And_Stderr_Says_Which) {
  Put_File(dir_ / "two.uxd", Two_Scan_Uxd());
  Put_File(dir_ / "two.KV1", Kv1(dir_ / "two.uxd", 11.05));

  const Run_Result first = Run_Batch({"run", "two.KV1", "--json", "--no-save", "--output-level", "none"}, dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("two.KV1: pattern " + (dir_ / "two.uxd").string() + ": scan 1 of 2, radiation Co from its anode"),
            std::string::npos)
      << first.err;
  const Run_Result second = Run_Batch({"run", "two.KV1", "--block", "2", "--radiation", "Co", "--json", "--no-save",
                                       "--output-level", "none"},
                                      dir_);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find(": scan 2 of 2\n"), std::string::npos) << second.err;
  // Each refinement finds the peak of its own scan (its K-alpha1 line, the
  // K-alpha2 line of a Co tube lying 0.03 degree above at 11 degrees).
  const auto position = [](const std::string& out) {
    const std::size_t at = out.find("\"position\":");
    return std::stod(out.substr(at + 11));
  };
  EXPECT_NEAR(position(first.out), 11.0, 0.05) << first.out;
  EXPECT_NEAR(position(second.out), 11.2, 0.05) << second.out;

  const Run_Result third = Run_Batch({"model", "two.KV1", "--block", "3"}, dir_);
  EXPECT_EQ(third.status, 2);
  EXPECT_NE(third.err.find("it holds 2 scans; scan 3 does not exist."), std::string::npos) << third.err;
}

// The scan asked for must exist, whatever the file holds: one scan of a
// foreign format, or the program's own layout.
TEST_F(Batch_Formats, A_Block_Beyond_A_One_Scan_File_Is_Refused) {
  Put_File(dir_ / "one.uxd", "_FILEVERSION=1\n_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=10.0\n_COUNTS\n" + Counts(11.0));
  Put_File(dir_ / "one.KV1", Kv1(dir_ / "one.uxd", 11.05));
  std::string own = "101   3.0    0.0200    4778\r\n0\r\nown\r\n10.0000\r\n0.000\r\n0.000\r\n0.000\r\n" + Counts(11.0);
  Put_File(dir_ / "own.dat", own);
  Put_File(dir_ / "own.KV1", Kv1(dir_ / "own.dat", 11.05));
  for (const char* kv : {"one.KV1", "own.KV1"}) {
    SCOPED_TRACE(kv);
    const Run_Result two = Run_Batch({"model", kv, "--block", "2"}, dir_);
    EXPECT_EQ(two.status, 2) << two.err;
    EXPECT_NE(two.err.find("it holds 1 scan; scan 2 does not exist."), std::string::npos) << two.err;
    const Run_Result one = Run_Batch({"run", kv, "--block", "1", "--output-level", "none", "--no-save"}, dir_);
    EXPECT_EQ(one.status, 0) << one.err;
  }
}

TEST_F(Batch_Formats, An_Uneven_File_Is_Refused_Unless_Resample_And_The_Listing_Says_So) {
  std::string xy;
  for (int i = 0; i < 101; ++i) {
    // every other angle 20 % of a step off, the 51st 30 %
    const double x = 10 + 0.02 * i + (i % 2 ? 0.004 : 0) + (i == 50 ? 0.006 : 0);
    xy += std::to_string(x) + " " + std::to_string(100 + 1000 * std::exp(-std::pow((x - 11) / 0.08, 2))) + "\n";
  }
  Put_File(dir_ / "uneven.xy", xy);
  Put_File(dir_ / "uneven.KV1", Kv1(dir_ / "uneven.xy", 11.0));

  const Run_Result refused = Run_Batch({"model", "uneven.KV1"}, dir_);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("the angles are not at a constant step. Point 51 lies at 11.0060"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--resample puts it onto a constant step of 0.02."), std::string::npos) << refused.err;

  const Run_Result taken = Run_Batch({"run", "uneven.KV1", "--resample", "--no-save", "--listing"}, dir_);
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_NE(taken.err.find("uneven.KV1: pattern " + (dir_ / "uneven.xy").string() + ": resampled to step 0.02\n"),
            std::string::npos)
      << taken.err;
  const std::string listing = File_Bytes(dir_ / "uneven.LST");
  EXPECT_NE(listing.find("File: " + (dir_ / "uneven.xy").string() + "  (resampled to step 0.02)\r\n"), std::string::npos)
      << listing.substr(0, 300);
}

// One G/G doublet at 31 degrees as a tube of the anode with K-alpha2 /
// K-alpha1 wavelength ratio `ratio` gives it, over 28..34 degrees in 0.02
// steps on 100 counts, in a UXD file that names the anode.
std::string Doublet_Uxd(const std::string& anode, Real ratio) {
  std::string t = "_FILEVERSION=1\n_SAMPLE='one doublet'\n_ANODE='" + anode +
                  "'\n_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=28.0\n_COUNTS\n";
  for (int i = 0; i < 301; ++i)
    t += std::to_string(std::lround(100 + Doublet(28 + 0.02L * i, {31, 1000, 0.15L}, ratio))) + "\n";
  return t;
}

// The K-alpha2 / K-alpha1 ratios of the tubes, from their wavelengths in
// angstrom.
constexpr Real Co_Ratio = 1.79285L / 1.788965L;
constexpr Real Fe_Ratio = 1.93998L / 1.936042L;

// Every way of loading a pattern takes the anode its file names, unless
// --radiation says otherwise: the proposal, the refinement, the K-alpha2
// positions and the listing all use that radiation. An anode the program
// has no wavelengths of is named in a warning (stderr and the JSON) with
// the radiation in force.
TEST_F(Batch_Formats, Every_Load_Takes_The_Anode_The_File_Names) {
  Put_File(dir_ / "co.uxd", Doublet_Uxd("Co", Co_Ratio));
  Put_File(dir_ / "ag.uxd", Doublet_Uxd("Ag", Cu_Ratio));
  Put_File(dir_ / "w.uxd", Doublet_Uxd("W", Cu_Ratio));
  Put_File(dir_ / "model.KV1", Initial_Values_Text("nowhere.xy", 28, 34, {{31.01L, 900, 0.17L}}));
  struct Case {
    std::vector<std::string> args;
    Real ratio;              // of the radiation the curves must take
    const char* listing;     // its "Radiation:" line, when a listing is written
    const char* said;        // in stderr
    const char* warning;     // in the JSON warnings, "" for none
  } cases[] = {
      {{"run", "--guess", "1", "co.uxd"}, Co_Ratio, "Radiation: Co", "radiation Co from its anode", ""},
      {{"guess", "co.uxd", "--out-dir", "g"}, Co_Ratio, nullptr, "radiation Co from its anode", ""},
      {{"run", "--model", "model.KV1", "co.uxd"}, Co_Ratio, "Radiation: Co", "radiation Co from its anode", ""},
      {{"run", "--guess", "1", "co.uxd", "--radiation", "Fe"}, Fe_Ratio, "Radiation: Fe",
       "anode Co, radiation Fe from --radiation", ""},
      {{"run", "--guess", "1", "ag.uxd"}, Cu_Ratio, "Radiation: Cu", "names the anode Ag",
       "The pattern file names the anode Ag, of which the program has no wavelengths (it knows Cu, Co, Fe, Mo "
       "and Cr): the radiation in force is Cu."},
      {{"run", "--model", "model.KV1", "w.uxd", "--radiation", "Co"}, Co_Ratio, "Radiation: Co",
       "names the anode W", "the radiation in force is Co."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    args.push_back("--json");
    const Run_Result r = Run_Batch(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = Json_Reader::Parse(Lines(r.out).at(0));
    ASSERT_TRUE(j) << r.out;
    const Json& curve = (*j)["curves"][0];
    // Refined or proposed, the curve is the doublet of the file, its
    // K-alpha2 line where Bragg's law puts it for that radiation.
    EXPECT_NEAR(static_cast<double>(curve["position"].number), 31, 0.15 / 4);
    EXPECT_NEAR(static_cast<double>(curve["position_alpha2"].number),
                static_cast<double>(Alpha2_Of(curve["position"].number, c.ratio)), 1e-12);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    const Json& warnings = (*j)["warnings"];
    bool warned = false;
    for (std::size_t i = 0; i < warnings.items.size(); ++i)
      warned = warned || (*c.warning && warnings[i].text.find(c.warning) != std::string::npos);
    EXPECT_EQ(warned, *c.warning != 0) << r.out;
    if (*c.warning) {
      EXPECT_NE(r.err.find(": warning: The pattern file names the anode "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    if (c.listing) {
      std::string pattern;
      for (const std::string& a : args)
        if (a.size() > 4 && a.substr(a.size() - 4) == ".uxd") pattern = a;
      const std::string base = pattern.substr(0, pattern.find('.'));
      const std::string lst = File_Bytes(dir_ / (base + ".LST"));
      EXPECT_NE(lst.find(std::string("\r\n") + c.listing + " Kalpha1+Kalpha2\r\n"), std::string::npos) << lst.substr(0, 400);
    }
  }
}

TEST(Batch_Format_Options, Block_And_Resample) {
  const auto d = batch::Parse_Command_Line({"run", "a.KV1"}, 1);
  ASSERT_TRUE(d.options);
  EXPECT_EQ(d.options->block, 1);
  EXPECT_FALSE(d.options->resample);
  EXPECT_FALSE(d.options->radiation_given);
  const auto o = batch::Parse_Command_Line({"model", "a.KV1", "--block=4", "--resample", "--radiation", "Mo"}, 1);
  ASSERT_TRUE(o.options) << o.error.message;
  EXPECT_EQ(o.options->block, 4);
  EXPECT_TRUE(o.options->resample);
  EXPECT_TRUE(o.options->radiation_given);
  for (const char* bad : {"0", "-1", "two", ""}) {
    const auto r = batch::Parse_Command_Line({"run", "a.KV1", "--block", bad}, 1);
    EXPECT_FALSE(r.options) << bad;
  }
  EXPECT_FALSE(batch::Parse_Command_Line({"run", "a.KV1", "--resample=yes"}, 1).options);
}

}  // namespace
}  // namespace tessaly::testing
