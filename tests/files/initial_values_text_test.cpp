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
                           "40\n+100\n-0.05\nG\n L\t\n0\n";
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
  EXPECT_EQ(v.curves[1].alpha2, Saved_Shape::Lorentzian);
  EXPECT_EQ(v.curves[1].status, Status_Variable);
}

// A shape line is L or G, a status line 0, 1 or 2, a real line holds a
// number: anything else refuses the file, naming the line and its text. A
// corrupted shape read as the row's stored one changed the model without a
// word; an empty number read as 0 failed later with another message.
TEST(Read_Initial_Values_Text, StrictLines) {
  const struct {
    std::string rows;  // one doublet curve
    Int status;        // when taken
    const char* said;  // the refusal's line and text; empty when taken
  } cases[] = {
      {"25\n100\n0.1\nG\nG\n1\n", Status_Fixed, ""},
      {"25\n100\n0.1\nG\nG\n 1 \n", Status_Fixed, ""},
      {"25\n100\n0.1\nG\nG\n2\n", Status_Fixed_Pos, ""},
      {"25\n100\n0.1\nG\nG\n0\n", Status_Variable, ""},
      {"25\n100\n0.1\nG\nG\n3\n", 0, "line 10 (\"3\")"},
      {"25\n100\n0.1\nG\nG\n1.0\n", 0, "line 10 (\"1.0\")"},
      {"25\n100\n0.1\nG\nG\n-1\n", 0, "line 10 (\"-1\")"},
      {"25\n100\n0.1\nG\nG\nFixed\n", 0, "line 10 (\"Fixed\")"},
      {"25\n100\n0.1\nG\nG\n\n", 0, "line 10 (\"\")"},
      {"25\n100\n0.1\nP\nG\n0\n", 0, "line 8 (\"P\")"},
      {"25\n100\n0.1\nL\nLorentz\n0\n", 0, "line 9 (\"Lorentz\")"},
      {"25\n100\n0.1\nG\n\n0\n", 0, "line 9 (\"\")"},
      {"25\n\n0.1\nG\nG\n0\n", 0, "line 6 (\"\")"},
      {"abc\n100\n0.1\nG\nG\n0\n", 0, "line 5 (\"abc\")"},
      {"25\n100\nwide\nG\nG\n0\n", 0, "line 7 (\"wide\")"},
      {"25\n100\n-x\nG\nG\n0\n", 0, "line 7 (\"-x\")"},
  };
  for (const auto& c : cases) {
    try {
      const Saved_Initial_Values v = Read_Initial_Values_Text(File("1", c.rows + "Reliability factor: 1 %\n"), false);
      EXPECT_EQ(*c.said, '\0') << c.rows << " taken";
      EXPECT_EQ(v.curves[0].status, c.status) << c.rows;
    } catch (const File_Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.rows << ": " << e.what();
      EXPECT_NE(*c.said, '\0') << c.rows << ": " << e.what();
    }
  }
  // The range limits too.
  EXPECT_THROW(Read_Initial_Values_Text("/p.dat\n\n30\n1\n25\n100\n0.1\nG\nG\n0\n", false), File_Error);
  EXPECT_THROW(Read_Initial_Values_Text("/p.dat\n20\nend\n1\n25\n100\n0.1\nG\nG\n0\n", false), File_Error);
}

// The count of curve lines says the layout: five a curve (K-alpha1 lines
// alone, "Alpha 1") or six ("Alpha 1+2"), whatever the monochromatism in
// force, which a file read under the other setting used to shift.
TEST(Read_Initial_Values_Text, TheFileSaysItsLayout) {
  const std::string single = File("2", "25\n100\n0.1\nL\n1\n35\n200\n0.2\nG\n0\nReliability factor: 91.580 %\n");
  const std::string doublet =
      File("2", "25\n100\n0.1\nL\nG\n1\n35\n200\n0.2\nG\nL\n2\nReliability factor: 91.580 %\n\nfuture block\n");
  for (bool in_force : {false, true}) {
    const Saved_Initial_Values a = Read_Initial_Values_Text(single, in_force);
    EXPECT_TRUE(a.alpha1_only);
    EXPECT_EQ(a.curves[0].alpha1, Saved_Shape::Lorentzian);
    EXPECT_EQ(a.curves[0].alpha2, Saved_Shape::Keep);
    EXPECT_EQ(a.curves[0].status, Status_Fixed);
    EXPECT_EQ(a.curves[1].position, 35.0L);
    EXPECT_EQ(a.curves[1].alpha1, Saved_Shape::Gaussian);
    EXPECT_EQ(a.curves[1].status, Status_Variable);

    const Saved_Initial_Values b = Read_Initial_Values_Text(doublet, in_force);
    EXPECT_FALSE(b.alpha1_only);
    EXPECT_EQ(b.curves[0].alpha2, Saved_Shape::Gaussian);
    EXPECT_EQ(b.curves[1].position, 35.0L);
    EXPECT_EQ(b.curves[1].alpha2, Saved_Shape::Lorentzian);
    EXPECT_EQ(b.curves[1].status, Status_Fixed_Pos);
  }
  // Without a reliability line the curve lines run to the end (empty lines
  // at the end aside).
  EXPECT_TRUE(Read_Initial_Values_Text(File("1", "25\n100\n0.1\nL\n1\n\n\n"), false).alpha1_only);
  // A count of lines that fits neither layout: cut short, or one line too many.
  for (const std::string& rows : {std::string("25\n100"), std::string("25\n100\n0.1\nL\nG\n1\n0\n"),
                                  std::string("25\n100\n0.1\nL\n1\n35\n200\n0.2\nG\nL\n0\n")}) {
    try {
      Read_Initial_Values_Text(File("1", rows + "Reliability factor: 1 %\n"), false);
      ADD_FAILURE() << rows << " taken";
    } catch (const File_Error& e) {
      EXPECT_NE(std::string(e.what()).find("neither 5"), std::string::npos) << e.what();
    }
  }
}

TEST(Read_Initial_Values_Text, CountLine) {
  std::string six;
  for (int k = 0; k < 6; ++k) six += "25\n100\n0.1\nG\nG\n0\n";
  EXPECT_EQ(Read_Initial_Values_Text(File("3.7", six.substr(0, six.size() / 2)), false).nb_curves, 3);
  EXPECT_EQ(Read_Initial_Values_Text(File(" +6", six), false).nb_curves, 6);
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
      {File("1", "25\n-1e99999\n0.1\nG\n0\n"), "line 6"},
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
  const Saved_Initial_Values v =
      Read_Initial_Values_Text(File("1", "25.5" + junk + "\n100" + junk + "\n0.1\nG\n0\n"), false);
  EXPECT_EQ(v.curves[0].position, 25.5L);
  EXPECT_EQ(v.curves[0].intensity, 100.0L);
  EXPECT_EQ(v.curves[0].fwhm, 0.1L);
  EXPECT_THROW(Read_Initial_Values_Text(File("1", "25\n" + junk + "\n0.1\nG\n0\n"), false), File_Error);  // no number
  const std::string digits(100000, '7');
  EXPECT_THROW(Read_Initial_Values_Text(File("1", digits + "\n100\n0.1\nG\n0\n"), false), File_Error);  // beyond the reals
}

}  // namespace
}  // namespace tessaly
