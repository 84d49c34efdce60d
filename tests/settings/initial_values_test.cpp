// Taking an initial-values file back without any window: the pattern it
// names, the limits (brought inside the pattern), the count, the rows, the
// shapes, the statuses and the counts; save -> load -> save gives the same
// bytes; every bad file is refused with the state left exactly as it was.
#include "settings/initial_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/errors.h"
#include "files/fitted_range.h"
#include "files/pattern_file.h"
#include "files/results_file.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

std::string File_Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put_File(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A pattern file written out by hand: `n` points from `start` in steps of
// 0.1 degree, intensities 100, 101, 102, ...
std::string Pattern_File(int n, const char* start) {
  std::string t = std::to_string(n) + "   3.0    0.1000    4778\r\n0\r\nsample\r\n" + start +
                  "\r\n0.000\r\n0.000\r\n0.000\r\n";
  for (int i = 0; i < n; ++i) t += std::to_string(100 + i) + ".0   " + (i % 5 == 4 ? "\r\n" : "");
  return t + "\r\n";
}

// Bragg's law for the second wavelength, written out here: the K-alpha2
// 2-theta of a K-alpha1 line at `pos` degrees.
Real Alpha2_Of(Real pos, Real ratio) {
  const Real pi = 3.14159265358979323846264338327950288L;
  return std::asin(ratio * std::sin(pos * pi / 360)) * 360 / pi;
}

// Everything a refused load must leave as it was.
struct Snapshot {
  std::string file_name, sample;
  Int nb_points = 0, nb_points_range = 0, nb_curves = 0;
  Real pattern_start = 0, pattern_end = 0, range_start = 0, range_end = 0;
  Real_Array intensity, obs, pos1, int1, fwhm1, pos2, int2, fwhm2;
  Int_Array shapes, statuses;
  std::vector<Real_Array> profiles;
  Int fixed = 0, fixed_pos = 0, refined = 0, variable = 0;
  bool hide_calculated = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
Snapshot Take(const App_State& s) {
  return {s.File_Name,          s.Sample_Name,     s.Nb_Points_Pattern, s.Nb_Points_Range, s.Nb_Curves,
          s.Pattern_Start,      s.Pattern_End,     s.Range_Start,       s.Range_End,       s.Pattern_Intensity,
          s.Obs_Range,          s.Pos_Alpha1,      s.Int_Alpha1,        s.Fwhm_Alpha1,     s.Pos_Alpha2,
          s.Int_Alpha2,         s.Fwhm_Alpha2,     s.Shape_Code,        s.Curve_Status,    s.Curve_Profile,
          s.Nb_Fixed_Curves,    s.Nb_Fixed_Pos_Curves, s.Nb_Refined_Curves, s.Nb_Variable_Curves,
          s.Hide_Calculated};
}

class Initial_Values_Load : public ::testing::Test {
 protected:
  fs::path dir_;
  fs::path pattern_;  // 101 points, 20 to 30 degrees

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tessaly_kv_XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    pattern_ = dir_ / "run.2.dat";
    Put_File(pattern_, Pattern_File(101, "20.0000"));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The pattern loaded under the monochromatism given, fitted from 21.3 to
  // 29.7 degrees, with `curves` curves to be filled in.
  App_State On_Pattern(bool alpha1_only, Int curves) {
    App_State a;
    a.Size_Curve_Arrays_For_Six();
    a.Alpha1_Only = alpha1_only;
    TForm2::Charge_Fichier(a, pattern_.string());
    a.Range_Start = 21.3L;
    a.Range_End = 29.7L;
    a.Nb_Curves = curves;
    return a;
  }

  // A state as the program holds it after start-up and a first pattern: the
  // other pattern `first.dat` (50 points from 40 degrees), three curves.
  App_State Working_State() {
    Put_File(dir_ / "first.dat", Pattern_File(50, "40.0000"));
    App_State s;
    s.Size_Curve_Arrays_For_Six();
    TForm2::Charge_Fichier(s, (dir_ / "first.dat").string());
    TForm2::Stocke_Domaine(s);
    s.Pos_Alpha1[1] = 42, s.Int_Alpha1[1] = 10, s.Fwhm_Alpha1[1] = 0.2L;
    s.Curve_Status[2] = Status_Fixed;
    s.Nb_Fixed_Curves = 1, s.Nb_Refined_Curves = 2, s.Nb_Variable_Curves = 2;
    return s;
  }

  // Lines 1 to 4 for the test pattern, then `rows`.
  std::string Kv(const std::string& start, const std::string& end, const std::string& count, const std::string& rows) {
    return pattern_.string() + "\r\n" + start + "\r\n" + end + "\r\n" + count + "\r\n" + rows +
           "Reliability factor: 50.000%\r\n";
  }
  fs::path Put_Kv(const std::string& text, const char* name = "sample.KV3") {
    Put_File(dir_ / name, text);
    return dir_ / name;
  }
};

TEST_F(Initial_Values_Load, TakesPatternRangeAndTable) {
  App_State s = Working_State();
  const fs::path kv = Put_Kv(Kv(" 2.20000000000000E+0001", " 2.80000000000000E+0001", "3",
                                " 2.50000000000000E+0001\r\n 1.00000000000000E+0003\r\n 1.00000000000000E-0001\r\nL\r\nG\r\n0\r\n"
                                " 2.60000000000000E+0001\r\n 5.00000000000000E+0002\r\n 2.00000000000000E-0001\r\nG\r\nL\r\n2\r\n"
                                " 2.70000000000000E+0001\r\n 2.50000000000000E+0002\r\n 3.00000000000000E-0001\r\nL\r\nL\r\n1\r\n"));
  Load_Initial_Values_File(s, kv.string());

  EXPECT_EQ(s.File_Name, pattern_.string());
  EXPECT_EQ(s.Nb_Points_Pattern, 101);
  EXPECT_EQ(s.Pattern_Start, 20.0L);
  EXPECT_EQ(s.Range_Start, 22.0L);
  EXPECT_EQ(s.Range_End, 28.0L);
  // Range 22..28 at 0.1 degree: 61 points from pattern point 21 (intensity 120).
  ASSERT_EQ(s.Nb_Points_Range, 61);
  EXPECT_EQ(s.Obs_Range[1], 120.0L);
  EXPECT_EQ(s.Obs_Range[61], 180.0L);
  ASSERT_EQ(s.Nb_Curves, 3);
  const Real pos[] = {25, 26, 27}, inten[] = {1000, 500, 250}, fwhm[] = {0.1L, 0.2L, 0.3L};
  const Int codes[] = {2, 3, 1}, statuses[] = {Status_Variable, Status_Fixed_Pos, Status_Fixed};
  for (Int k = 1; k <= 3; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    EXPECT_EQ(s.Pos_Alpha1[i], pos[i - 1]);
    EXPECT_EQ(s.Int_Alpha1[i], inten[i - 1]);
    EXPECT_EQ(s.Fwhm_Alpha1[i], fwhm[i - 1]);
    // 80-bit reals carry 19 digits; the two evaluations of Bragg's law differ
    // only in rounding order, far below 1e-15 degree.
    EXPECT_NEAR(static_cast<double>(s.Pos_Alpha2[i] - Alpha2_Of(pos[i - 1], s.Lambda_Ratio)), 0.0, 1e-15);
    EXPECT_GT(s.Pos_Alpha2[i], s.Pos_Alpha1[i]);
    EXPECT_EQ(s.Int_Alpha2[i], inten[i - 1] / 2);
    EXPECT_EQ(s.Fwhm_Alpha2[i], fwhm[i - 1]);
    EXPECT_EQ(s.Shape_Code[i], codes[i - 1]);
    EXPECT_EQ(s.Curve_Status[i], statuses[i - 1]);
  }
  EXPECT_EQ(s.Nb_Fixed_Curves, 1);
  EXPECT_EQ(s.Nb_Fixed_Pos_Curves, 1);
  EXPECT_EQ(s.Nb_Refined_Curves, 2);
  EXPECT_EQ(s.Nb_Variable_Curves, 1);
  for (Int k = 0; k <= 3; ++k) EXPECT_EQ(s.Curve_Profile[static_cast<std::size_t>(k)].size(), 62u);
}

// A pattern named by a relative path is found beside the initial-values
// file, wherever the program was started; a name that is not there is read
// from the current folder, and one found nowhere is refused.
TEST_F(Initial_Values_Load, RelativePatternPathIsFoundBesideTheFile) {
  const std::string rows = "1\r\n 2.50000000000000E+0001\r\n 1.00000000000000E+0003\r\n 1.00000000000000E-0001\r\nG\r\nG\r\n0\r\n";
  const std::string tail = "\r\n 2.20000000000000E+0001\r\n 2.80000000000000E+0001\r\n" + rows;
  const fs::path kv = Put_Kv("run.2.dat" + tail, "beside.KV1");
  const fs::path here = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  App_State s = Working_State();
  Load_Initial_Values_File(s, kv.string());
  EXPECT_EQ(s.File_Name, (dir_ / "run.2.dat").string());
  EXPECT_EQ(s.Nb_Points_Pattern, 101);

  // Not beside the file, but in the current folder.
  fs::current_path(dir_.parent_path());
  const fs::path elsewhere = dir_ / "sub";
  fs::create_directory(elsewhere);
  const std::string from_cwd = (dir_.filename() / "run.2.dat").string();
  Put_File(elsewhere / "cwd.KV1", from_cwd + tail);
  App_State t = Working_State();
  Load_Initial_Values_File(t, (elsewhere / "cwd.KV1").string());
  EXPECT_EQ(t.File_Name, (dir_.parent_path() / from_cwd).string());  // the full path

  Put_File(elsewhere / "nowhere.KV1", "nowhere.dat" + tail);
  App_State u = Working_State();
  const Snapshot before = Take(u);
  EXPECT_THROW(Load_Initial_Values_File(u, (elsewhere / "nowhere.KV1").string()), File_Error);
  EXPECT_TRUE(Take(u) == before);
  fs::current_path(here);
}

// Save, start again with a fresh state (another count, so the count
// processing runs), load back, save again: the same bytes.
TEST_F(Initial_Values_Load, SaveLoadSaveGivesTheSameBytes) {
  for (bool alpha1_only : {false, true}) {
    App_State a = On_Pattern(alpha1_only, 4);
    const Real pos[] = {22.123456789012345L, 24.5L, 26.0001L, 28.9L};
    const Int status[] = {Status_Variable, Status_Variable, Status_Fixed_Pos, Status_Fixed};
    const Int doublet_codes[] = {1, 2, 3, 4}, single_codes[] = {5, 6, 5, 6};
    for (Int k = 1; k <= 4; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      a.Pos_Alpha1[i] = pos[i - 1];
      a.Int_Alpha1[i] = 1234.56789L * k;
      a.Fwhm_Alpha1[i] = 0.0123456789L * k;
      a.Shape_Code[i] = alpha1_only ? single_codes[i - 1] : doublet_codes[i - 1];
      a.Curve_Status[i] = status[i - 1];
    }
    TForm2::Stocke_Domaine(a);
    Write_Initial_Values_File(a, "97.512 %");
    const fs::path kv = dir_ / "run.KV4";
    ASSERT_EQ(a.Output_Name, kv.string());
    const std::string first = File_Bytes(kv);

    // Read under either monochromatism: the file's own layout, the setting
    // switched to it with a word, the same bytes written back.
    for (bool in_force : {false, true}) {
      App_State b;
      b.Size_Curve_Arrays_For_Six();
      b.Alpha1_Only = in_force;
      const TForm2::Load_Warnings warnings = Load_Initial_Values_File(b, kv.string());
      EXPECT_EQ(b.Alpha1_Only, alpha1_only);
      EXPECT_EQ(warnings.size(), in_force == alpha1_only ? 0u : 1u);
      if (in_force != alpha1_only && !warnings.empty()) {
        EXPECT_NE(warnings[0].find(alpha1_only ? "\"Alpha 1\" (five" : "\"Alpha 1+2\" (six"), std::string::npos)
            << warnings[0];
      }
      EXPECT_EQ(b.Nb_Curves, 4);
      EXPECT_EQ(b.Nb_Points_Range, 85);
      for (Int k = 1; k <= 4; ++k)
        EXPECT_EQ(b.Shape_Code[static_cast<std::size_t>(k)], a.Shape_Code[static_cast<std::size_t>(k)]);
      fs::remove(kv);
      Write_Initial_Values_File(b, "97.512 %");
      EXPECT_EQ(File_Bytes(kv), first) << (alpha1_only ? "Alpha 1" : "Alpha 1+2") << " read under "
                                       << (in_force ? "Alpha 1" : "Alpha 1+2");
    }
  }
}

// A state whose arrays were never sized (a front end without windows), or
// were cut to fewer curves than the file holds, gets room for them.
TEST_F(Initial_Values_Load, ArraysGetRoomForTheCurvesOfTheFile) {
  const std::string rows = "25\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n26\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n27\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n";
  const fs::path kv = Put_Kv(Kv("22", "28", "3", rows));
  App_State bare;  // Nb_Curves 3, no arrays at all
  Load_Initial_Values_File(bare, kv.string());
  EXPECT_EQ(bare.Pos_Alpha1.at(3), 27.0L);
  EXPECT_EQ(bare.Shape_Code.at(3), 4);

  App_State cut;
  cut.Size_Curve_Arrays_For_Six();
  cut.Nb_Curves = 1;
  for (auto* a : {&cut.Pos_Alpha1, &cut.Int_Alpha1, &cut.Fwhm_Alpha1, &cut.Pos_Alpha2, &cut.Int_Alpha2, &cut.Fwhm_Alpha2})
    a->resize(2);
  cut.Shape_Code.resize(2);
  cut.Curve_Status.resize(2);
  Load_Initial_Values_File(cut, kv.string());
  EXPECT_EQ(cut.Nb_Curves, 3);
  EXPECT_EQ(cut.Int_Alpha2.at(3), 50.0L);
}

// Saved limits outside the pattern read now come inside it; crossed limits
// are put in order and equal ones kept (one point), each change said.
TEST_F(Initial_Values_Load, LimitsAreBroughtInsideThePattern) {
  const struct {
    const char *start, *end;
    Real range_start, range_end;
    Int points;
    const char* said;  // in the warning; empty for none
  } cases[] = {
      {"22", "28", 22, 28, 61, ""},
      {"15", "28", 20, 28, 81, "outside"},
      {"22", "35", 22, 30, 81, "outside"},
      {"-5", "99", 20, 30, 101, "outside"},
      {"35", "40", 30, 30, 1, "outside"},  // both beyond the end: its last point
      {"28", "22", 22, 28, 61, "crossed"},
      {"25", "25", 25, 25, 1, ""},  // one point, as a range may be
      {"19.99999999999999", "30.00000000000001", 20, 30, 101, ""},  // the ends, written with 15 digits
  };
  for (const auto& c : cases) {
    App_State s = Working_State();
    const TForm2::Load_Warnings warnings =
        Load_Initial_Values_File(s, Put_Kv(Kv(c.start, c.end, "1", "25\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n")).string());
    EXPECT_EQ(s.Range_Start, c.range_start) << c.start << " " << c.end;
    EXPECT_EQ(s.Range_End, c.range_end) << c.start << " " << c.end;
    EXPECT_EQ(s.Nb_Points_Range, c.points) << c.start << " " << c.end;
    ASSERT_EQ(warnings.size(), *c.said ? 1u : 0u) << c.start << " " << c.end;
    if (*c.said) {
      EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
    }
  }
}

// Shapes: the lines set the row's two choices and the code follows from
// both (doublets) or from the K-alpha1 choice alone, as the file's layout
// says, whatever the row showed and the monochromatism in force.
TEST_F(Initial_Values_Load, ShapeCodesFromTheShapeLines) {
  const struct {
    bool alpha1_only;
    Int previous_code;
    const char* lines;
    Int code;
  } cases[] = {
      {false, 4, "L\r\nG\r\n", 2}, {false, 4, "g\r\nl\r\n", 3}, {false, 6, "L\r\nL\r\n", 1},
      {true, 4, "L\r\n", 5},         {true, 1, "G\r\n", 6},         {true, 3, "G\r\nL\r\n", 3},
      {false, 1, "L\r\n", 5},
  };
  for (const auto& c : cases) {
    App_State s = Working_State();
    s.Alpha1_Only = c.alpha1_only;
    s.Nb_Curves = 1;
    s.Shape_Code[1] = c.previous_code;
    Load_Initial_Values_File(s, Put_Kv(Kv("22", "28", "1", "25\r\n100\r\n0.1\r\n" + std::string(c.lines) + "0\r\n")).string());
    EXPECT_EQ(s.Shape_Code[1], c.code) << c.lines << " after code " << c.previous_code;
  }
}

// A file edited by hand with a Fixed curve first still gives the refinements
// the order Variable, Fixed Pos., Fixed that they count on.
TEST_F(Initial_Values_Load, CurvesComeInTheOrderOfTheirStatuses) {
  App_State s = Working_State();
  Load_Initial_Values_File(
      s, Put_Kv(Kv("22", "28", "3", "25\r\n1\r\n0.1\r\nG\r\nG\r\n1\r\n26\r\n2\r\n0.1\r\nG\r\nG\r\n2\r\n27\r\n3\r\n0.1\r\nL\r\nL\r\n0\r\n"))
             .string());
  EXPECT_EQ(s.Pos_Alpha1[1], 27.0L);
  EXPECT_EQ(s.Shape_Code[1], 1);
  EXPECT_EQ(s.Curve_Status[1], Status_Variable);
  EXPECT_EQ(s.Pos_Alpha1[2], 26.0L);
  EXPECT_EQ(s.Curve_Status[2], Status_Fixed_Pos);
  EXPECT_EQ(s.Pos_Alpha1[3], 25.0L);
  EXPECT_EQ(s.Curve_Status[3], Status_Fixed);
  EXPECT_EQ(s.Int_Alpha2[1], 1.5L);
  EXPECT_EQ(s.Nb_Refined_Curves, 2);
  EXPECT_EQ(s.Nb_Variable_Curves, 1);
}

// A two-curve "Alpha 1" result opened under "Alpha 1+2" (and the reverse)
// was read line-shifted: a width of 0 for curve 2, or another model without
// a word. Each is now read in its own layout; a long line after a number is
// read as before.
TEST_F(Initial_Values_Load, FilesAreReadInTheirOwnLayout) {
  const std::string long_tail(100000, '#');
  const struct {
    const char* name;
    bool alpha1_only;  // in force
    std::string rows;
    Int codes[2];
  } cases[] = {
      {"doublets under Alpha 1", true, "25\r\n100\r\n0.1\r\nL\r\nG\r\n0\r\n26\r\n200\r\n0.2\r\nG\r\nL\r\n2\r\n", {2, 3}},
      {"single lines under Alpha 1+2", false, "25\r\n100\r\n0.1\r\nL\r\n0\r\n26\r\n200\r\n0.2\r\nG\r\n2\r\n", {5, 6}},
      {"long line", false, "25" + long_tail + "\r\n100\r\n0.1\r\nL\r\nG\r\n0\r\n26\r\n200\r\n0.2\r\nG\r\nL\r\n2\r\n", {2, 3}},
  };
  for (const auto& c : cases) {
    App_State s = Working_State();
    s.Alpha1_Only = c.alpha1_only;
    ASSERT_NO_THROW(Load_Initial_Values_File(s, Put_Kv(Kv("22", "28", "2", c.rows)).string())) << c.name;
    EXPECT_EQ(s.Nb_Curves, 2) << c.name;
    EXPECT_EQ(s.Pos_Alpha1[1], 25.0L) << c.name;
    EXPECT_EQ(s.Pos_Alpha1[2], 26.0L) << c.name;
    EXPECT_EQ(s.Fwhm_Alpha1[2], 0.2L) << c.name;
    EXPECT_EQ(s.Shape_Code[1], c.codes[0]) << c.name;
    EXPECT_EQ(s.Shape_Code[2], c.codes[1]) << c.name;
    EXPECT_EQ(s.Curve_Status[2], Status_Fixed_Pos) << c.name;
    EXPECT_EQ(s.Alpha1_Only, c.codes[0] >= 5) << c.name;
  }
}

// A K-alpha1 line alone refined past the angle where its K-alpha2 line
// would leave 180 degrees has no K-alpha2 position; its saved file loads
// like any other (it was refused, even under "Alpha 1"). A doublet there
// is still refused: its second line does not exist.
TEST_F(Initial_Values_Load, ALoneKAlpha1LineBeyondTheKAlpha2Limit) {
  Put_File(pattern_, Pattern_File(101, "165.0000"));  // 165 to 175 degrees
  const Real ratio = Working_State().Lambda_Ratio;
  ASSERT_GT(ratio * std::sin(174 * 3.14159265358979323846L / 360), 1) << "174 degrees must lie beyond the K-alpha2 limit";
  App_State s = Working_State();
  Load_Initial_Values_File(s, Put_Kv(Kv("166", "175", "1", "174\r\n100\r\n0.1\r\nL\r\n0\r\n")).string());
  EXPECT_EQ(s.Shape_Code[1], 5);
  EXPECT_EQ(s.Pos_Alpha1[1], 174.0L);
  EXPECT_EQ(s.Nb_Curves, 1);
  App_State t = Working_State();
  EXPECT_THROW(Load_Initial_Values_File(t, Put_Kv(Kv("166", "175", "1", "174\r\n100\r\n0.1\r\nL\r\nL\r\n0\r\n")).string()),
               File_Error);
}

// Line 1 of every initial-values file written names the pattern by its full
// path, even when it was loaded through a relative name: the file then
// reads back from any folder.
TEST_F(Initial_Values_Load, WrittenFilesNameThePatternByItsFullPath) {
  const fs::path here = fs::current_path();
  fs::current_path(dir_.parent_path());
  const fs::path sub = dir_ / "sub" / "dir";
  fs::create_directories(sub);
  const std::string relative = (dir_.filename() / "run.2.dat").string();
  Put_File(sub / "start.KV1", relative + "\r\n22\r\n28\r\n1\r\n25\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\nReliability factor: 1 %\r\n");
  App_State s = Working_State();
  Load_Initial_Values_File(s, (fs::path(dir_.filename()) / "sub" / "dir" / "start.KV1").string());
  EXPECT_EQ(s.File_Name, pattern_.string());
  Write_Initial_Values_File(s, "1 %");
  const std::string written = File_Bytes(dir_ / "run.KV1");
  EXPECT_EQ(written.substr(0, written.find("\r\n")), pattern_.string());
  fs::current_path(fs::temp_directory_path());
  App_State t = Working_State();
  EXPECT_NO_THROW(Load_Initial_Values_File(t, (dir_ / "run.KV1").string()));
  fs::current_path(here);
}

// Every refusal names the initial-values file and the cause, and leaves the
// state exactly as it was.
TEST_F(Initial_Values_Load, RefusedFilesChangeNothing) {
  std::string junk;
  for (int i = 0; i < 4000; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
  fs::create_directory(dir_ / "folder.KV3");
  const std::string row = "25\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n";
  const struct {
    const char* name;
    std::string text;  // written to the file unless empty
    std::string path;  // the file to load; empty for the one written
    const char* cause;
  } cases[] = {
      {"truncated before the count", pattern_.string() + "\r\n22\r\n", "", "line 3 (\"\") holds no number"},
      {"empty file", "", (dir_ / "empty.KV3").string(), "names no pattern file"},
      {"binary junk", junk, "", ""},
      {"count 0", Kv("22", "28", "0", row), "", "1 to 6"},
      {"count 7", Kv("22", "28", "7", row), "", "1 to 6"},
      {"count -1", Kv("22", "28", "-1", row), "", "1 to 6"},
      {"100,000-character path", std::string(100000, 'p') + "\r\n22\r\n28\r\n1\r\n" + row, "", "pattern file"},
      {"100,000-digit number", Kv("22", "28", "1", std::string(100000, '9') + "\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n"), "", "line 5"},
      {"corrupted shape", Kv("22", "28", "1", "25\r\n100\r\n0.1\r\nP\r\nL\r\n0\r\n"), "", "line 8 (\"P\")"},
      {"bad status", Kv("22", "28", "1", "25\r\n100\r\n0.1\r\nL\r\nL\r\n3\r\n"), "", "line 10 (\"3\")"},
      {"empty number", Kv("22", "28", "1", "25\r\n\r\n0.1\r\nL\r\nL\r\n0\r\n"), "", "line 6"},
      {"lines fit neither layout", Kv("22", "28", "2", row), "", "neither 10"},
      {"folder", "", (dir_ / "folder.KV3").string(), "folder"},
      {"missing file", "", (dir_ / "absent.KV3").string(), "No such file"},
      {"pattern is a folder", dir_.string() + "\r\n22\r\n28\r\n1\r\n" + row, "", "folder"},
      {"missing pattern", (dir_ / "gone.dat").string() + "\r\n22\r\n28\r\n1\r\n" + row, "", "gone.dat"},
      {"no K-alpha2 line", Kv("22", "28", "1", "175\r\n100\r\n0.1\r\nG\r\nG\r\n0\r\n"), "", "K-alpha2"},
  };
  for (const auto& c : cases) {
    App_State s = Working_State();
    const Snapshot before = Take(s);
    std::string path = c.path;
    if (path.empty()) path = Put_Kv(c.text, "bad.KV1").string();
    if (c.path == (dir_ / "empty.KV3").string()) Put_File(path, "");
    try {
      Load_Initial_Values_File(s, path);
      ADD_FAILURE() << c.name << ": taken";
    } catch (const File_Error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("Cannot load initial values from \"" + path + "\": ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.cause), std::string::npos) << c.name << ": " << what;
    }
    EXPECT_TRUE(Take(s) == before) << c.name;
  }
}


// Pseudo-Voigt curves and a background through "Save" and "Load previously
// saved initial values": written under either monochromatism, read under
// either, the same curves, etas and coefficients come back and the same
// bytes are written again; the coefficients belong to the range taken.
TEST_F(Initial_Values_Load, PseudoVoigtAndBackgroundRoundTrip) {
  for (bool alpha1_only : {false, true}) {
    App_State a = On_Pattern(alpha1_only, 3);
    const Int pv = alpha1_only ? Shapes::Pseudo_Voigt_Alone : Shapes::Pseudo_Voigt_Doublet;
    const Int codes[] = {pv, alpha1_only ? 6 : 3, pv};
    const Real etas[] = {0.123456789012345L, 0.5L, 1};
    const Int status[] = {Status_Variable, Status_Fixed_Pos, Status_Fixed};
    for (Int k = 1; k <= 3; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      a.Pos_Alpha1[i] = 22 + 2.5L * k;
      a.Int_Alpha1[i] = 1234.56789L * k;
      a.Fwhm_Alpha1[i] = 0.0123456789L * k;
      a.Shape_Code[i] = codes[i - 1];
      a.Eta[i] = etas[i - 1];
      a.Curve_Status[i] = status[i - 1];
    }
    a.Bkg_Terms = 4;
    a.Bkg_Refined = alpha1_only;
    a.Bkg_Coefficient = {150.25L, -12.5L, 3.0625L, -0.1L};
    TForm2::Stocke_Domaine(a);
    Write_Initial_Values_File(a, "97.512 %");
    const fs::path kv = dir_ / "run.KV3";
    const std::string first = File_Bytes(kv);
    ASSERT_NE(first.find("Begin profiles"), std::string::npos);

    for (bool in_force : {false, true}) {
      App_State b;
      b.Size_Curve_Arrays_For_Six();
      b.Alpha1_Only = in_force;
      Load_Initial_Values_File(b, kv.string());
      EXPECT_EQ(b.Alpha1_Only, alpha1_only);
      for (Int k = 1; k <= 3; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        EXPECT_EQ(b.Shape_Code[i], a.Shape_Code[i]) << k;
        // 15 significant digits in the file.
        if (Shapes::Pseudo_Voigt(b.Shape_Code[i])) {
          EXPECT_NEAR(static_cast<double>(b.Eta[i]), static_cast<double>(a.Eta[i]), 1e-15) << k;
        }
      }
      EXPECT_EQ(b.Bkg_Terms, 4);
      EXPECT_EQ(b.Bkg_Refined, alpha1_only);
      ASSERT_EQ(b.Bkg_Coefficient.size(), 4u);
      EXPECT_EQ(b.Bkg_Coefficient[2], 3.0625L);
      EXPECT_EQ(b.Bkg_Range_Start, b.Range_Start);
      EXPECT_EQ(b.Bkg_Range_End, b.Range_End);
      fs::remove(kv);
      Write_Initial_Values_File(b, "97.512 %");
      EXPECT_EQ(File_Bytes(kv), first) << (alpha1_only ? "Alpha 1" : "Alpha 1+2") << " read under "
                                       << (in_force ? "Alpha 1" : "Alpha 1+2");
    }
  }
}

// A file without a profile block loads without a background, whatever the
// state had before.
TEST_F(Initial_Values_Load, AFileWithoutABlockHasNoBackground) {
  App_State s = Working_State();
  s.Bkg_Terms = 2;
  s.Bkg_Coefficient = {1, 2};
  Load_Initial_Values_File(s, Put_Kv(Kv("22", "28", "1", "25\r\n100\r\n0.1\r\nL\r\nG\r\n0\r\n")).string());
  EXPECT_EQ(s.Bkg_Terms, 0);
}

}  // namespace
}  // namespace tessaly
