// The fitted range of tessaly-batch lies on the pattern's own angles, by
// --range, by an initial-values file and by a series model alike; and
// patterns of more than a million points are refined.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "core/number_text.h"
#include "json_reader.h"

namespace tessaly::testing {
namespace {

// One G/G doublet at 66.51 degrees on an instrument's step of 0.013 degree,
// without noise: the refined position is the true one only when every range
// point is placed at the angle its intensity was measured at.
constexpr Real Start = 60, Step = 0.013L;
constexpr int Points = 1001;
const Peak True_Peak{66.51L, 1000, 0.12L};

// The listing's "Angular range:" line of `lst`.
std::string Range_Line(const std::string& lst) {
  const auto at = lst.find("Angular range: ");
  if (at == std::string::npos) return "<none>";
  return lst.substr(at, lst.find("\r\n", at) - at);
}

// The angle of the pattern point nearest to `x`.
Real Point_At(Real x) { return Start + std::round((x - Start) / Step) * Step; }

// A limit on the command line, with more digits than it needs.
std::string Decimal(Real v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6Lf", v);
  return text;
}

// The refined position, from the JSON line of the run.
Real Refined_Position(const std::string& out) {
  const auto j = Json_Reader::Parse(Lines(out).at(0));
  if (!j) return -1;
  return (*j)["curves"][0]["position"].number;
}

// The value of a real line of an initial-values file, `line` from 1.
Real Real_Line(const std::string& kv, int line) {
  std::size_t at = 0;
  for (int i = 1; i < line; ++i) at = kv.find("\r\n", at) + 2;
  return std::strtold(kv.c_str() + at, nullptr);
}

// A refinement moves the curve to within this of the true position on a
// pattern without noise (its increments end below 0.0005 degree and shrink
// quadratically); a range placed off the measured angles moved it by the
// limit's distance from its point, up to half a step (0.0065 degree), here
// 0.004 or more.
constexpr Real Position_Tolerance = 2e-4L;

TEST_F(Batch_Test, EveryWayOfSettingTheRangePutsItOnThePatternAngles) {
  Put_File(dir_ / "p.dat", Pattern_Text(Start, Step, Points, {True_Peak}, 0, 1));
  // Limits 0.004 past a point and 0.0045 short of one.
  const Real lower = Point_At(66.0L) + 0.004L, upper = Point_At(67.0L) - 0.0045L;
  Put_File(dir_ / "m.KV1", Initial_Values_Text((dir_ / "p.dat").string(), lower, upper, {{66.55L, 900, 0.14L}}));

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"initial-values file", {"run", "m.KV1"}},
      {"series model", {"run", "--model", "m.KV1", "p.dat"}},
      {"--range", {"run", "--guess", "1", "p.dat", "--range", Decimal(lower), Decimal(upper)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "--output-level", "maxi", "--out-dir", "out"});
    const Run_Result r = Run_Batch(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(static_cast<double>(Refined_Position(r.out)), static_cast<double>(True_Peak.position),
                static_cast<double>(Position_Tolerance));
    const Real first = Point_At(lower), last = Point_At(upper);
    EXPECT_EQ(Range_Line(File_Bytes(dir_ / "out" / "p.LST")),
              "Angular range: " + Fixed_Text(first, 6, 3) + "  -  " + Fixed_Text(last, 6, 3));
    const std::string kv = File_Bytes(dir_ / "out" / "p.KV1");
    // 15 significant digits of 60-70 degrees.
    EXPECT_NEAR(static_cast<double>(Real_Line(kv, 2)), static_cast<double>(first), 1e-12);
    EXPECT_NEAR(static_cast<double>(Real_Line(kv, 3)), static_cast<double>(last), 1e-12);
    fs::remove_all(dir_ / "out");
  }
}

// A pattern of `n` points from 20 degrees by 0.0001 in the program's own
// format: one G/G doublet, written out near `peak.position` only (the rest
// of it lies far below the thousandth of a count the file holds), 0
// elsewhere.
std::string Long_Pattern_Text(int n, const Peak& peak) {
  std::string t = std::to_string(n) + "   3.0    0.0001    4778\r\n0\r\nlong\r\n20.0000\r\n0.000\r\n0.000\r\n0.000\r\n";
  t.reserve(t.size() + 4 * static_cast<std::size_t>(n));
  const int first = static_cast<int>((peak.position - 1.5L - 20) / 0.0001L);
  const int last = static_cast<int>((peak.position + 1.5L - 20) / 0.0001L);
  char value[32];
  for (int i = 0; i < n; ++i) {
    if (i < first || i > last) {
      t += "0\r\n";
      continue;
    }
    std::snprintf(value, sizeof value, "%.4Lf\r\n", Doublet(20 + i * 0.0001L, peak, Cu_Ratio));
    t += value;
  }
  return t;
}

// A pattern of 1,050,001 points (the documented limit is ten million) whose
// fitted range starts past point one million: refused before with "'1.015E6'
// is not a valid integer value".
TEST_F(Batch_Test, PatternsOfMoreThanAMillionPointsAreRefined) {
  const Peak peak{122.0L, 1000, 0.3L};
  Put_File(dir_ / "long.dat", Long_Pattern_Text(1050001, peak));
  Put_File(dir_ / "long.KV1",
           Initial_Values_Text((dir_ / "long.dat").string(), 121.5L, 122.5L, {{122.02L, 950, 0.28L}}));
  const Run_Result r = Run_Batch({"run", "long.KV1", "--json", "--no-save", "--output-level", "none"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = Json_Reader::Parse(Lines(r.out).at(0));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["outcome"].text, "converged");
  EXPECT_EQ((*j)["statistics"]["points"].number, 10001);
  // Without noise the refined position is the true one to far below this.
  EXPECT_NEAR(static_cast<double>((*j)["curves"][0]["position"].number), 122.0, 1e-4);
}

}  // namespace
}  // namespace tessaly::testing
