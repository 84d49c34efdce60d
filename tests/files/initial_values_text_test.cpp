// Reading the items of an initial-values file: line endings, number reading,
// shape and status lines, missing lines, and the refusals.
#include "files/initial_values_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/app_state.h"
#include "core/errors.h"

namespace tessaly {
namespace {

// Line 1 to 4 of a file for `count` curves, then `rest`.
std::string File(const std::string& count, const std::string& rest, const char* eol = "\r\n") {
  return std::string("/data/sample.dat") + eol + " 2.00000000000000E+0001" + eol + " 3.00000000000000E+0001" +
         eol + count + eol + rest;
}

TEST(Read_Initial_Values_Text, ADoubletCurveWrittenByTheProgram) {
  const std::string text = File("1",
                                " 2.50000000000000E+0001\r\n 1.23450000000000E+0003\r\n 5.00000000000000E-0002\r\n"
                                "L\r\nG\r\n2\r\nReliability factor: 97.512 %\r\n");
  const Saved_Initial_Values v = Read_Initial_Values_Text(text, false);
  EXPECT_EQ(v.pattern_path, "/data/sample.dat");
  EXPECT_EQ(v.range_start, 20.0L);
  EXPECT_EQ(v.range_end, 30.0L);
  ASSERT_EQ(v.nb_curves, 1);
  ASSERT_EQ(v.curves.size(), 1u);
  EXPECT_EQ(v.curves[0].position, 25.0L);
  EXPECT_EQ(v.curves[0].intensity, 1234.5L);
  EXPECT_EQ(v.curves[0].fwhm, 0.05L);
  EXPECT_EQ(v.curves[0].alpha1, Saved_Shape::Lorentzian);
  EXPECT_EQ(v.curves[0].alpha2, Saved_Shape::Gaussian);
  EXPECT_EQ(v.curves[0].status, Status_Fixed_Pos);
}

// LF alone, blanks and tabs around items, a path with non-ASCII bytes kept
// as they are, numbers followed by other text.
TEST(Read_Initial_Values_Text, LenientLinesAndBytesKept) {
  const std::string path = "/d\xC3\xA9j\xE0/run 2/sample.dat";  // UTF-8 and Latin-1 bytes
  const std::string text = "  " + path + "\t\n20.5 degrees\n  30\n 2 curves\n"
                           "25.0abc\n1e3\n.05\nl\ng\n1\n"
                           "40\n+100\n-0.05\nG\n\n0\n";
  const Saved_Initial_Values v = Read_Initial_Values_Text(text, false);
  EXPECT_EQ(v.pattern_path, path);
  EXPECT_EQ(v.range_start, 20.5L);
  EXPECT_EQ(v.range_end, 30.0L);
  ASSERT_EQ(v.nb_curves, 2);
  EXPECT_EQ(v.curves[0].position, 25.0L);
  EXPECT_EQ(v.curves[0].intensity, 1000.0L);
  EXPECT_EQ(v.curves[0].fwhm, 0.05L);  // written without its leading zero
  EXPECT_EQ(v.curves[0].alpha1, Saved_Shape::Lorentzian);
  EXPECT_EQ(v.curves[0].alpha2, Saved_Shape::Gaussian);
  EXPECT_EQ(v.curves[0].status, Status_Fixed);
  EXPECT_EQ(v.curves[1].intensity, 100.0L);
  EXPECT_EQ(v.curves[1].fwhm, 0.0L);  // a width that begins with a sign reads 0
  EXPECT_EQ(v.curves[1].alpha1, Saved_Shape::Gaussian);
  EXPECT_EQ(v.curves[1].alpha2, Saved_Shape::Keep);  // an empty shape line
  EXPECT_EQ(v.curves[1].status, Status_Variable);
}

TEST(Read_Initial_Values_Text, StatusLines) {
  const struct {
    const char* line;
    Int status;
  } cases[] = {{"1", Status_Fixed}, {" 1 ", Status_Fixed}, {"2", Status_Fixed_Pos}, {"0", Status_Variable},
               {"3", Status_Variable}, {"1.0", Status_Variable}, {"", Status_Variable}, {"12", Status_Variable},
               {"-1", Status_Variable}, {"Fixed", Status_Variable}};
  for (const auto& c : cases) {
    const Saved_Initial_Values v = Read_Initial_Values_Text(File("1", "25\n100\n0.1\nG\nG\n" + std::string(c.line) + "\n"), false);
    EXPECT_EQ(v.curves[0].status, c.status) << "'" << c.line << "'";
  }
}

// With a K-alpha1 line alone no K-alpha2 shape line is read; the file does
// not mark how many there are, so one written under the other choice is
// read with its lines shifted, and still gives a table.
TEST(Read_Initial_Values_Text, ShapeLinesFollowTheMonochromatismInForce) {
  const std::string single = File("2", "25\n100\n0.1\nL\n1\n35\n200\n0.2\nG\n0\n");
  const Saved_Initial_Values a = Read_Initial_Values_Text(single, true);
  EXPECT_EQ(a.curves[0].alpha1, Saved_Shape::Lorentzian);
  EXPECT_EQ(a.curves[0].status, Status_Fixed);
  EXPECT_EQ(a.curves[1].position, 35.0L);
  EXPECT_EQ(a.curves[1].alpha1, Saved_Shape::Gaussian);

  const Saved_Initial_Values b = Read_Initial_Values_Text(single, false);  // shifted from curve 1 on
  EXPECT_EQ(b.curves[0].alpha2, Saved_Shape::Keep);  // "1" is no shape
  EXPECT_EQ(b.curves[0].status, Status_Variable);    // "35" is no status
  EXPECT_EQ(b.curves[1].position, 200.0L);
  EXPECT_EQ(b.curves[1].intensity, 0.2L);
}

// A file that ends early: numbers read 0, shapes stay, statuses Variable.
TEST(Read_Initial_Values_Text, MissingLinesAtTheEnd) {
  const Saved_Initial_Values v = Read_Initial_Values_Text(File("3", "25\n100"), false);
  ASSERT_EQ(v.curves.size(), 3u);
  EXPECT_EQ(v.curves[0].intensity, 100.0L);
  EXPECT_EQ(v.curves[0].fwhm, 0.0L);
  EXPECT_EQ(v.curves[0].alpha1, Saved_Shape::Keep);
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(v.curves[k].position, 0.0L);
    EXPECT_EQ(v.curves[k].status, Status_Variable);
  }
}

TEST(Read_Initial_Values_Text, CountLine) {
  EXPECT_EQ(Read_Initial_Values_Text(File("3.7", ""), false).nb_curves, 3);
  EXPECT_EQ(Read_Initial_Values_Text(File(" +6", ""), false).nb_curves, 6);
  for (const char* bad : {"0", "7", "-1", "", "three", "99999999999999999999"}) {
    try {
      Read_Initial_Values_Text(File(bad, "25\n"), false);
      ADD_FAILURE() << "count '" << bad << "' taken";
    } catch (const File_Error& e) {
      EXPECT_NE(std::string(e.what()).find("1 to 6"), std::string::npos) << e.what();
    }
  }
}

TEST(Read_Initial_Values_Text, Refusals) {
  const struct {
    std::string text;
    const char* cause;
  } cases[] = {
      {"", "names no pattern file"},
      {"\r\n20\r\n30\r\n1\r\n", "names no pattern file"},
      {std::string("a\0b.dat\n20\n30\n1\n", 16), "NUL"},
      {"p.dat\n20\n30\n", "no number of curves"},  // truncated before the count
      {"p.dat\n1e99999\n30\n1\n", "line 2"},
      {File("1", "25\n-1e99999\n"), "line 6"},
      {std::string(Max_Initial_Values_Bytes + 1, 'x'), "another kind of file"},
  };
  for (const auto& c : cases) {
    try {
      Read_Initial_Values_Text(c.text, false);
      ADD_FAILURE() << "taken: " << c.cause;
    } catch (const File_Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
  }
}

// A line of 100,000 characters is read like any other: its leading number.
TEST(Read_Initial_Values_Text, VeryLongLines) {
  const std::string junk(100000, 'x');
  const Saved_Initial_Values v = Read_Initial_Values_Text(File("1", "25.5" + junk + "\n" + junk + "\n0.1\n"), false);
  EXPECT_EQ(v.curves[0].position, 25.5L);
  EXPECT_EQ(v.curves[0].intensity, 0.0L);
  EXPECT_EQ(v.curves[0].fwhm, 0.1L);
  const std::string digits(100000, '7');
  EXPECT_THROW(Read_Initial_Values_Text(File("1", digits + "\n"), false), File_Error);  // beyond the reals
}

}  // namespace
}  // namespace tessaly
