// The results files byte for byte: output names, the 23-character reals of
// the initial-values file, the shape lines by code, the columns of the fit
// file, CR LF, and files replaced whole or not at all.
#include "files/results_file.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/errors.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that CR LF endings reach the comparisons exactly as written.
std::string File_Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put_File(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Makes a uniquely named directory for one test. The destructor gives the owner full rights back
// before removing the tree, so a test that made part of it unwritable can still be cleaned up, and
// it ignores errors through the error_code overloads.
class Temp_Dir {
 public:
  Temp_Dir() {
    std::string tmpl = (fs::temp_directory_path() / "tessaly_results_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why it is given the string's
    // writable data.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Temp_Dir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Output_File_Name, FirstDotOfTheFileNamePartOnWindowsAndPosixPaths) {
  const struct {
    const char* file_name;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"D:\\xrd\\run.2\\sample.dat", ".KV3", "D:\\xrd\\run.2\\sample.KV3"},
      {"D:\\xrd\\run.2\\sample.dat", ".FIT", "D:\\xrd\\run.2\\sample.FIT"},
      {"C:\\data\\quartz.xy", ".KV3", "C:\\data\\quartz.KV3"},
      {"sample", ".KV3", "sample.KV3"},
      {"sample.dat", ".LST", "sample.LST"},
      {"/home/xrd/run.2/sample.dat", ".KV3", "/home/xrd/run.2/sample.KV3"},
      {"/home/xrd/run.2/sample", ".FIT", "/home/xrd/run.2/sample.FIT"},  // the folder's "." is not the name's
      {"/data/quartz.xy.gz", ".FIT", "/data/quartz.FIT"},                // the first "." of the name
      {"/data/quartz.", ".KV1", "/data/quartz.KV1"},
      {"D:\\xrd/mixed\\a.b/c", ".KV2", "D:\\xrd/mixed\\a.b/c.KV2"},
  };
  // The extension replaces everything from the first dot of the last name part, where both
  // backslash and slash end a part. "/data/quartz.xy.gz" becomes "/data/quartz.FIT".
  // "D:\xrd/mixed\a.b/c" has no dot after its last slash, so ".KV2" is appended.
  for (const auto& c : cases) EXPECT_EQ(Output_File_Name(c.file_name, c.extension), c.expected) << c.file_name;
}

// The layout is a sign or space, one digit, a point, 14 digits, E, an exponent sign and four
// exponent digits: 1+1+1+14+1+1+4 = 23 characters.
TEST(Initial_Values_Real_Text, TwentyThreeCharactersFifteenDigits) {
  const struct {
    Real value;
    const char* text;
  } cases[] = {
      {1.540562L, " 1.54056200000000E+0000"},
      {25.5L, " 2.55000000000000E+0001"},
      {-0.05L, "-5.00000000000000E-0002"},
      {0.0L, " 0.00000000000000E+0000"},
      {-0.0L, " 0.00000000000000E+0000"},  // zero carries no sign
      {1000.0L, " 1.00000000000000E+0003"},
      {30.0123456789L, " 3.00123456789000E+0001"},
      {123456789012345678.0L, " 1.23456789012346E+0017"},
      // Exact binary halves at the sixteenth digit go away from zero.
      {100000000000000.5L, " 1.00000000000001E+0014"},
      {-100000000000000.5L, "-1.00000000000001E+0014"},
      {999999999999999.5L, " 1.00000000000000E+0015"},  // the carry moves the exponent
      {0.1L, " 1.00000000000000E-0001"},
      {1e-300L, " 1.00000000000000E-0300"},
      {LDBL_MAX, " 1.18973149535723E+4932"},
      {std::numeric_limits<Real>::denorm_min(), " 3.64519953188247E-4951"},
  };
  for (const auto& c : cases) {
    const std::string t = Initial_Values_Real_Text(c.value);
    EXPECT_EQ(t, c.text);
    EXPECT_EQ(t.size(), 23u) << c.text;
  }
  // Values with no decimal form are refused with Float_Error instead of being written.
  EXPECT_THROW(Initial_Values_Real_Text(std::numeric_limits<Real>::quiet_NaN()), Float_Error);
  EXPECT_THROW(Initial_Values_Real_Text(-std::numeric_limits<Real>::infinity()), Float_Error);
}

// Two curves over a three-point range, one doublet (L/G, Variable), one
// K-alpha1 line alone (L, Fixed).
App_State Two_Curves(const std::string& file_name) {
  // Arrays are used from index 1, and index 0 of the per-point arrays is left unused. The range
  // 20.5 to 21.0 with step 0.25 holds three points: 20.5, 20.75 and 21.0.
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.File_Name = file_name;
  s.Pattern_Step = 0.25L;
  s.Range_Start = 20.5L;
  s.Range_End = 21.0L;
  s.Nb_Points_Range = 3;
  s.Nb_Curves = 2;
  s.Pos_Alpha1[1] = 20.75L, s.Int_Alpha1[1] = 1000, s.Fwhm_Alpha1[1] = 0.05L, s.Shape_Code[1] = 2;
  s.Curve_Status[1] = Status_Variable;
  s.Pos_Alpha1[2] = 30.5L, s.Int_Alpha1[2] = 250.25L, s.Fwhm_Alpha1[2] = 0.125L, s.Shape_Code[2] = 5;
  s.Curve_Status[2] = Status_Fixed;
  // Four entries cover indices 0 to 3. Curve_Profile[0] is the background row.
  s.Obs_Range = {0, 100, 2345.67L, 7.04L};
  s.Calc_Range = {0, 98.76L, 2345.64L, 0};
  s.Curve_Profile[0] = {0, 0, 0, 0};
  s.Curve_Profile[1] = {0, 60.04L, 1234.56L, 0};
  s.Curve_Profile[2] = {0, 38.72L, 1111.08L, 0};
  return s;
}

TEST(Initial_Values_Text, LayoutByHand) {
  const App_State s = Two_Curves("/data/run.2/sample.dat");
  const std::string expected =
      "/data/run.2/sample.dat\r\n"
      " 2.05000000000000E+0001\r\n"
      " 2.10000000000000E+0001\r\n"
      "2\r\n"
      " 2.07500000000000E+0001\r\n"
      " 1.00000000000000E+0003\r\n"
      " 5.00000000000000E-0002\r\n"
      "L\r\n"
      "G\r\n"
      "0\r\n"
      " 3.05000000000000E+0001\r\n"
      " 2.50250000000000E+0002\r\n"
      " 1.25000000000000E-0001\r\n"
      "L\r\n"
      "1\r\n"
      "Reliability factor: 97.512%\r\n";
  // After the name, range start, range end and curve count, each curve gives position, intensity,
  // FWHM, its shape lines and a status digit. Here Status_Variable is written as 0 and
  // Status_Fixed as 1. The reliability text is copied unchanged into the last line.
  EXPECT_EQ(Initial_Values_Text(s, "97.512%"), expected);
}

// The shape lines follow the code: both lines for a doublet, the K-alpha1
// line alone for codes 5 and 6, none for a code the table does not know.
TEST(Initial_Values_Text, ShapeLinesByCode) {
  const struct {
    Int code;
    const char* lines;
  } cases[] = {
      {1, "L\r\nL\r\n"}, {2, "L\r\nG\r\n"}, {3, "G\r\nL\r\n"}, {4, "G\r\nG\r\n"},
      {5, "L\r\n"},      {6, "G\r\n"},      {0, ""},           {9, ""},  // 7 and 8: pseudo-Voigt
  };
  for (const auto& c : cases) {
    // Only curve 1 is written. Its FWHM line, 0.05, marks where the shape lines begin.
    // Status_Fixed_Pos shows up as the "2" after them.
    App_State s = Two_Curves("p.dat");
    s.Nb_Curves = 1;
    s.Shape_Code[1] = c.code;
    s.Curve_Status[1] = Status_Fixed_Pos;
    const std::string t = Initial_Values_Text(s, "x %");
    const std::string curve_head = " 5.00000000000000E-0002\r\n";
    const std::size_t at = t.find(curve_head);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(t.substr(at + curve_head.size()), std::string(c.lines) + "2\r\nReliability factor: x %\r\n")
        << "code " << c.code;
  }
}

TEST(Fit_Text, ColumnsAndSpacingByHand) {
  const App_State s = Two_Curves("/data/run.2/sample.dat");
  const std::string expected =
      "/data/run.2/sample.dat\r\n"
      "2  elementary curves fitted\r\n"
      "Reliability factor: 97.512 %\r\n"
      "20.500   100.0   98.8   60.0      38.7   \r\n"
      "20.750   2345.7   2345.6   1234.6      1111.1   \r\n"
      "21.000   7.0   0.0   0.0      0.0   \r\n";
  // Each point line holds 2-theta to three decimals, then observed, calculated and each curve's
  // profile to one decimal, each followed by three spaces. Later curve columns get three more
  // spaces in front. Examples are 98.76 shown as 98.8 and 7.04 as 7.0. The background row is not
  // printed.
  EXPECT_EQ(Fit_Text(s, "97.512 %"), expected);
}

// Three curves and 401 range points: 404 lines, each point line with six
// numbers, the 2-theta of point j at Range_Start + (j - 1) x step.
TEST(Fit_Text, OneLinePerRangePoint) {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.File_Name = "f.dat";
  s.Nb_Curves = 3;
  s.Range_Start = 10;
  s.Pattern_Step = 0.02L;
  s.Nb_Points_Range = 401;
  // 402 entries cover indices 0 to 401.
  s.Obs_Range.assign(402, 5);
  s.Calc_Range.assign(402, 4);
  // Row 0 is the background and is filled so that every row covers the range, but it does not
  // appear in the output.
  for (Int k = 0; k <= 3; ++k) s.Curve_Profile[static_cast<std::size_t>(k)].assign(402, 1);
  const std::string t = Fit_Text(s, "50.000%");
  std::istringstream in(t);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_FALSE(line.empty());
    // getline strips only the LF, so each line still ending in CR shows every line closes with CR
    // LF.
    EXPECT_EQ(line.back(), '\r');
    if (lines > 3) {
      std::istringstream numbers(line);
      int count = 0;
      for (std::string w; numbers >> w;) ++count;
      EXPECT_EQ(count, 6) << line;
    }
    if (lines == 4) {
      EXPECT_EQ(line, "10.000   5.0   4.0   1.0      1.0      1.0   \r");
    }
    if (lines == 404) {
      EXPECT_EQ(line.substr(0, 9), "18.000   ");
    }
  }
  EXPECT_EQ(lines, 404);
}

TEST(Fit_Text, ProfilesThatDoNotCoverTheRangeAreRefused) {
  App_State s = Two_Curves("p.dat");
  // Curve 2 now ends before range point 3, and Fit_Text refuses it with File_Error.
  s.Curve_Profile[2].resize(2);
  EXPECT_THROW(Fit_Text(s, "x"), File_Error);
}

TEST(Results_Files, WithoutPatternOrWithALineBreakInThePathNothingIsWritten) {
  App_State s = Two_Curves("");
  // With an empty pattern name there is nothing to name the outputs after, so both writers throw.
  EXPECT_THROW(Write_Initial_Values_File(s, "No file selected"), File_Error);
  EXPECT_THROW(Write_Fit_File(s, "No file selected"), File_Error);
  s.File_Name = "odd\nname.dat";
  // The name is the first line of the initial-values text, so a line break in it is refused
  // already when the text is built.
  EXPECT_THROW(Initial_Values_Text(s, "x"), File_Error);
}

TEST(Results_Files, WritersNameTheFilesAfterThePattern) {
  Temp_Dir dir;
  App_State s = Two_Curves((dir.Path() / "sample.dat").string());
  Write_Initial_Values_File(s, "97.512 %");
  EXPECT_EQ(s.Out_Line, "2");
  // Output_Name holds the path just written. For this state the extension is .KV2, matching
  // Out_Line.
  EXPECT_EQ(s.Output_Name, (dir.Path() / "sample.KV2").string());
  Write_Fit_File(s, "97.512 %");
  EXPECT_EQ(s.Output_Name, (dir.Path() / "sample.FIT").string());
  EXPECT_EQ(File_Bytes(dir.Path() / "sample.KV2"), Initial_Values_Text(s, "97.512 %"));
  EXPECT_EQ(File_Bytes(dir.Path() / "sample.FIT"), Fit_Text(s, "97.512 %"));

  // Written again over the existing files without a question.
  s.Int_Alpha1[1] = 2000;
  // The existing file is replaced without error, and its bytes follow the new intensity.
  Write_Initial_Values_File(s, "1.000 %");
  EXPECT_EQ(File_Bytes(dir.Path() / "sample.KV2"), Initial_Values_Text(s, "1.000 %"));
}

// A file that cannot be replaced stays as it was, and nothing is left
// beside it.
TEST(Results_Files, AFailedWriteLeavesTheEarlierFileIntact) {
  Temp_Dir dir;
  App_State s = Two_Curves((dir.Path() / "sample.dat").string());
  // A directory with the output's name keeps the new file from taking its place.
  fs::create_directory(dir.Path() / "sample.KV2");  // in the way of the new file
  Put_File(dir.Path() / "sample.FIT", "earlier fit\r\n");
  EXPECT_THROW(Write_Initial_Values_File(s, "x"), File_Error);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "sample.KV2"));
  EXPECT_EQ(File_Bytes(dir.Path() / "sample.FIT"), "earlier fit\r\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++entries;
  // Only the blocking directory and sample.FIT remain, so no temporary file is left behind.
  EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace tessaly
