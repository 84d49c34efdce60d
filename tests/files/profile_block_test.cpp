// Pseudo-Voigt curves and a background in the initial-values file: the
// fixtures of both layouts read to their items and written back byte for
// byte, and every damaged profile block refused, naming its line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/app_state.h"
#include "core/errors.h"
#include "files/initial_values_text.h"
#include "files/results_file.h"

namespace tessaly {
namespace {

// Reads the fixture in binary mode so that its CRLF line ends reach the comparisons unchanged;
// every byte-for-byte check below depends on this.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TESSALY_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The state the fixtures were written from: two curves between 67 and 69
// degrees, the first pseudo-Voigt.
App_State Fixture_State(bool alpha1_only) {
  // The curve arrays are sized before anything is set, because the assignments below write through
  // index 1 and 2 directly.
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.File_Name = "/data/quartz.xrdml";
  s.Range_Start = 67;
  s.Range_End = 69;
  s.Nb_Curves = 2;
  s.Pos_Alpha1[1] = 67.8L, s.Int_Alpha1[1] = 1250, s.Fwhm_Alpha1[1] = 0.12L;
  s.Pos_Alpha1[2] = 68.2L, s.Int_Alpha1[2] = 400, s.Fwhm_Alpha1[2] = 0.15L;
  // The alpha1-only state also carries three background terms and an eta of 1, so that fixture
  // needs a profile block with both kinds of lines. The doublet state has an eta of 0.4375 and no
  // background.
  if (alpha1_only) {
    s.Shape_Code[1] = Shapes::Pseudo_Voigt_Alone, s.Eta[1] = 1;
    s.Shape_Code[2] = 5, s.Curve_Status[2] = Status_Fixed;
    s.Bkg_Terms = 3;
    s.Bkg_Coefficient = {120.5L, -7.25L, 0.3125L};
  } else {
    s.Shape_Code[1] = Shapes::Pseudo_Voigt_Doublet, s.Eta[1] = 0.4375L;
    s.Shape_Code[2] = 4, s.Curve_Status[2] = Status_Fixed_Pos;
  }
  return s;
}

TEST(Profile_Block, FixturesAreWrittenByteForByte) {
  // Same states and the same reliability text as the fixtures were made from. Any change to number
  // formatting, line ends or block order shows up here as a byte difference.
  EXPECT_EQ(Initial_Values_Text(Fixture_State(false), "98.765 %"), Fixture("pseudo_voigt_doublets.KV2"));
  EXPECT_EQ(Initial_Values_Text(Fixture_State(true), "98.765 %"), Fixture("pseudo_voigt_background.KV2"));
}

TEST(Profile_Block, FixturesReadToTheirItems) {
  // Each fixture is read once with each value of the second argument, and the items must come out
  // the same both times.
  for (const bool in_force : {false, true}) {
    const Saved_Initial_Values d = Read_Initial_Values_Text(Fixture("pseudo_voigt_doublets.KV2"), in_force);
    EXPECT_FALSE(d.alpha1_only);
    ASSERT_EQ(d.curves.size(), 2u);
    EXPECT_EQ(d.curves[0].alpha1, Saved_Shape::Pseudo_Voigt);
    EXPECT_EQ(d.curves[0].alpha2, Saved_Shape::Pseudo_Voigt);
    EXPECT_EQ(d.curves[0].eta, 0.4375L);
    EXPECT_EQ(d.curves[1].alpha2, Saved_Shape::Gaussian);
    EXPECT_EQ(d.curves[1].status, Status_Fixed_Pos);
    // The doublet fixture's block holds only an eta line, so no background terms are read.
    EXPECT_EQ(d.bkg_terms, 0);

    const Saved_Initial_Values b = Read_Initial_Values_Text(Fixture("pseudo_voigt_background.KV2"), in_force);
    EXPECT_TRUE(b.alpha1_only);
    EXPECT_EQ(b.curves[0].alpha1, Saved_Shape::Pseudo_Voigt);
    // With alpha1 only, the file has no alpha2 shape line for the curve, and the reader reports
    // Keep for it.
    EXPECT_EQ(b.curves[0].alpha2, Saved_Shape::Keep);
    EXPECT_EQ(b.curves[0].eta, 1);
    EXPECT_EQ(b.curves[1].alpha1, Saved_Shape::Lorentzian);
    EXPECT_EQ(b.bkg_terms, 3);
    EXPECT_TRUE(b.bkg_refined);
    EXPECT_EQ(b.bkg_coefficients, (std::vector<Real>{120.5L, -7.25L, 0.3125L}));
  }
}

// Gaussian and Lorentzian curves without a background write no block: the
// designed file, nothing after the reliability line.
TEST(Profile_Block, NoBlockWithoutPseudoVoigtOrBackground) {
  // Curve 1's shape code is moved off the pseudo-Voigt doublet, and the state has no background
  // terms. Nothing then needs a block, and the coefficient set below must be ignored.
  App_State s = Fixture_State(false);
  s.Shape_Code[1] = 2;
  s.Bkg_Coefficient = {5};  // not written without terms
  const std::string t = Initial_Values_Text(s, "98.765 %");
  // The last 32 bytes are CRLF (2), "Reliability factor: " (20), "98.765 %" (8) and CRLF (2). Any
  // block would have come after them.
  EXPECT_EQ(t.substr(t.size() - 32), "\r\nReliability factor: 98.765 %\r\n");
  EXPECT_EQ(t.find("profiles"), std::string::npos);
  // One term with Bkg_Refined false forces a block that holds only background lines. There is no
  // eta line, since no curve is pseudo-Voigt.
  s.Bkg_Terms = 1;
  s.Bkg_Refined = false;
  const std::string with = Initial_Values_Text(s, "98.765 %");
  EXPECT_NE(with.find("Reliability factor: 98.765 %\r\nBegin profiles\r\nBackground terms: 1\r\n"
                      "Background refined: 0\r\nBackground coefficient 0:  5.00000000000000E+0000\r\n"
                      "End profiles\r\n"),
            std::string::npos);
}

// Each damaged block, and each pseudo-Voigt curve the block does not
// complete, is refused naming the line at fault and its text.
TEST(Profile_Block, DamagedBlocksAreRefusedNamingTheLine) {
  const std::string head = Fixture("pseudo_voigt_background.KV2");
  // Lines 1 to 15 of the fixture, through the reliability line.
  const std::string through_reliability = head.substr(0, head.find("Begin profiles"));
  auto with_block = [&](const std::string& block) { return through_reliability + block; };
  // A valid opening of the block, giving curve 1 its one eta. The cases then add a faulty line
  // after it.
  const std::string eta = "Begin profiles\r\nEta of curve 1: 0.5\r\n";
  const struct {
    const char* name;
    std::string text;
    const char* said;
  } cases[] = {
      {"no block for a P curve", through_reliability, "line 8 (\"P\") makes curve 1 pseudo-Voigt, but the file holds no profile block"},
      {"no end", with_block(eta), "the profile block that begins on line 16 has no line \"End profiles\""},
      {"eta missing", with_block("Begin profiles\r\nEnd profiles\r\n"), "line 8 (\"P\") makes curve 1 pseudo-Voigt, but the profile block gives it no eta"},
      {"eta of a Lorentzian curve", with_block(eta + "Eta of curve 2: 0.5\r\nEnd profiles\r\n"), "line 18 (\"Eta of curve 2: 0.5\") gives an eta to a curve that is not pseudo-Voigt"},
      {"eta of no curve", with_block(eta + "Eta of curve 3: 0.5\r\nEnd profiles\r\n"), "line 18 (\"Eta of curve 3: 0.5\") names no curve"},
      {"eta twice", with_block(eta + "Eta of curve 1: 0.5\r\nEnd profiles\r\n"), "line 18 (\"Eta of curve 1: 0.5\") gives curve 1 a second eta"},
      {"eta above 1", with_block("Begin profiles\r\nEta of curve 1: 1.5\r\nEnd profiles\r\n"), "line 17 (\"Eta of curve 1: 1.5\") does not give an eta"},
      {"eta not a number", with_block("Begin profiles\r\nEta of curve 1: half\r\nEnd profiles\r\n"), "line 17 (\"Eta of curve 1: half\")"},
      {"eta with trailing text", with_block("Begin profiles\r\nEta of curve 1: 0.5x\r\nEnd profiles\r\n"), "line 17 (\"Eta of curve 1: 0.5x\")"},
      {"no colon", with_block("Begin profiles\r\nEta of curve 1 0.5\r\nEnd profiles\r\n"), "line 17 (\"Eta of curve 1 0.5\") is not"},
      {"unknown line", with_block(eta + "Shape: 3\r\nEnd profiles\r\n"), "line 18 (\"Shape: 3\") is no line of the profile block"},
      {"terms out of range", with_block(eta + "Background terms: 7\r\nEnd profiles\r\n"), "line 18 (\"Background terms: 7\") does not give a number of background terms"},
      {"refined line missing", with_block(eta + "Background terms: 1\r\nBackground coefficient 0: 3\r\nEnd profiles\r\n"), "line 19 (\"Background coefficient 0: 3\") comes before"},
      {"refined not 0 or 1", with_block(eta + "Background terms: 1\r\nBackground refined: yes\r\n"), "line 19 (\"Background refined: yes\") is not 1 (refined) or 0 (kept)"},
      {"coefficient missing", with_block(eta + "Background terms: 2\r\nBackground refined: 1\r\nBackground coefficient 0: 3\r\nEnd profiles\r\n"), "line 21 (\"End profiles\") ends the profile block before background coefficient 1"},
      {"coefficient out of order", with_block(eta + "Background terms: 2\r\nBackground refined: 1\r\nBackground coefficient 1: 3\r\n"), "line 20 (\"Background coefficient 1: 3\") is not \"Background coefficient 0: value\""},
      {"one coefficient too many", with_block(eta + "Background terms: 1\r\nBackground refined: 1\r\nBackground coefficient 0: 3\r\nBackground coefficient 1: 3\r\n"), "line 21 (\"Background coefficient 1: 3\") is one background coefficient more"},
      {"coefficient not a number", with_block(eta + "Background terms: 1\r\nBackground refined: 1\r\nBackground coefficient 0: inf\r\n"), "line 20 (\"Background coefficient 0: inf\") does not give a background coefficient"},
      {"eta after the background", with_block("Begin profiles\r\nBackground terms: 0\r\nBackground refined: 1\r\nEta of curve 1: 0.5\r\n"), "line 19 (\"Eta of curve 1: 0.5\") comes after the background lines"},
  };
  // Each case must throw File_Error, and its message must contain the expected fragment with the
  // line number and quoted text. A text that is accepted fails the case by name.
  for (const auto& c : cases) {
    try {
      Read_Initial_Values_Text(c.text, true);
      ADD_FAILURE() << c.name << ": taken";
    } catch (const File_Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// A doublet has one eta for both of its lines: P on one shape line only is
// refused; and a file with notes after its reliability line but no block
// still reads as designed.
TEST(Profile_Block, MixedDoubletRefusedAndNotesIgnored) {
  std::string t = Fixture("pseudo_voigt_doublets.KV2");
  std::string mixed = t;
  // Replacing only the first "P" with "G" gives one doublet both a pseudo-Voigt line and a
  // Gaussian line. That must be refused, since a doublet has a single eta.
  mixed.replace(mixed.find("P\r\nP\r\n"), 6, "G\r\nP\r\n");
  try {
    Read_Initial_Values_Text(mixed, false);
    ADD_FAILURE() << "mixed doublet taken";
  } catch (const File_Error& e) {
    EXPECT_NE(std::string(e.what()).find("line 8 (\"G\") and line 9 (\"P\") mix a pseudo-Voigt line"), std::string::npos)
        << e.what();
  }
  // Cutting the text before the block and making both lines of curve 1 non-pseudo-Voigt leaves a
  // file that needs no block.
  std::string plain = t.substr(0, t.find("Begin profiles"));
  plain.replace(plain.find("P\r\nP\r\n"), 6, "L\r\nG\r\n");
  // A note line after the reliability line is not taken as a damaged block. Curve 1 still reads
  // with its Lorentzian alpha1 shape.
  EXPECT_EQ(Read_Initial_Values_Text(plain + "refined on Monday\r\n", false).curves[0].alpha1, Saved_Shape::Lorentzian);
}

}  // namespace
}  // namespace tessaly
