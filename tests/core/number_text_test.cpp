#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"

namespace tessaly {
namespace {

struct Fixed_Case {
  Real value;
  int p, d;
  const char* text;
};

TEST(FixedText, FollowsTheCoarserRoundingHalvesAwayFromZero) {
  const Fixed_Case cases[] = {
      {25.4567L, 3, 3, "25.500"},   // precision cap wins
      {25.4567L, 6, 3, "25.457"},   // decimals win
      {250.25L, 10, 1, "250.3"},    // exact binary half, away from zero
      {-250.25L, 10, 1, "-250.3"},
      {0.125L, 6, 2, "0.13"},
      {100, 10, 1, "100.0"},
      {120.5L, 10, 1, "120.5"},
      {0.02L, 8, 4, "0.0200"},
      {10, 8, 4, "10.0000"},
      {30, 6, 3, "30.000"},
      {30.07629L, 6, 3, "30.076"},
      {12345.678L, 8, 1, "12345.7"},
      {6172.839L, 8, 1, "6172.8"},
      {10.37L, 3, 3, "10.400"},
      {10.37L, 6, 3, "10.370"},
      {0.0012345L, 3, 4, "0.0012"},  // p counts significant digits below 1
      {0.0012345L, 3, 6, "0.001230"},  // exactly d digits, zero-padded
      {97.21549L, 7, 3, "97.215"},
      {0, 7, 3, "0.000"},
      {-0.0001L, 6, 3, "0.000"},     // no minus on a zero result
      {-0.0625L, 6, 3, "-0.063"},     // exact binary half below 1
      {999.96L, 4, 1, "1000.0"},     // carry adds an integer digit, still <= p
      {5000, 6, 0, "5000"},
      {-200, 6, 0, "-200"},
      {0.4L, 6, 0, "0"},
      {0.5L, 6, 0, "1"},
      {1234567, 6, 0, "1.23457E6"},  // more integer digits than p
      {999999.5L, 6, 0, "1E6"},
      {-1234567, 6, 3, "-1.23457E6"},
      // Magnitudes whose full decimal expansion runs to hundreds or
      // thousands of digits.
      {1e100L, 6, 3, "1E100"},
      {-2.5e200L, 6, 3, "-2.5E200"},
      {std::numeric_limits<Real>::max(), 6, 0, "1.18973E4932"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fixed_Text(c.value, c.p, c.d), c.text) << "value " << static_cast<double>(c.value)
                                                       << " p " << c.p << " d " << c.d;
}

TEST(FixedText, UsesTheSeparatorItIsGiven) {
  EXPECT_EQ(Fixed_Text(97.2154L, 7, 3, ","), "97,215");
  EXPECT_EQ(Fixed_Text(1234567, 6, 0, ","), "1,23457E6");
}

TEST(FixedText, RefusesValuesThatAreNotNumbers) {
  EXPECT_THROW(Fixed_Text(std::numeric_limits<Real>::quiet_NaN(), 6, 3), Float_Error);
  EXPECT_THROW(Fixed_Text(std::numeric_limits<Real>::infinity(), 6, 3), Float_Error);
}

TEST(IntegerRound, RoundsHalvesAwayFromZeroBelowOneMillion) {
  EXPECT_EQ(Integer_Round(2.5L), 3);
  EXPECT_EQ(Integer_Round(-2.5L), -3);
  EXPECT_EQ(Integer_Round(500.9999999L), 501);
  EXPECT_EQ(Integer_Round(500.65L), 501);
  EXPECT_EQ(Integer_Round(999999.4L), 999999);
  EXPECT_THROW(Integer_Round(999999.5L), Conversion_Error);
  EXPECT_THROW(Integer_Round(-1e6L), Conversion_Error);
}

TEST(PixelRound, HasNoMillionLimit) {
  EXPECT_EQ(Pixel_Round(62.5L), 63);
  EXPECT_EQ(Pixel_Round(-62.5L), -63);
  EXPECT_EQ(Pixel_Round(-65000000.4L), -65000000);
  EXPECT_EQ(Pixel_Round(1e30L), INT32_MAX);
}

struct Read_Case {
  const char* text;
  Real value;
  std::size_t end;
  bool empty;
};

TEST(ReadNumber, TakesTheLongestLeadingNumber) {
  const Read_Case cases[] = {
      {"12.5abc", 12.5L, 4, false},
      {"  -3.25e2 x", -325, 9, false},
      {"1e", 1, 1, false},       // a bare E does not continue the number
      {"1e+", 1, 1, false},
      {"7.", 7, 2, false},
      {"+0.02    4778", 0.02L, 5, false},
      {"+0-0.02", 0, 2, false},  // a step written with a sign reads 0
      {".02", 0, 0, true},       // digits must come first
      {"abc", 0, 0, true},
      {"", 0, 0, true},
      {"-", 0, 0, true},
  };
  for (const auto& c : cases) {
    const Number_Read r = Read_Number(c.text);
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.end, c.end) << c.text;
    EXPECT_EQ(r.empty, c.empty) << c.text;
  }
}

TEST(ReadNumber, IgnoresTheProcessLocale) {
  // A locale that writes decimals with a comma must not change what files
  // say: the reader only knows the separator it is handed.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no comma locale installed";
  EXPECT_EQ(Read_Number("12.5abc").value, 12.5L);
  EXPECT_EQ(Fixed_Text(12.5L, 6, 3), "12.500");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ReadNumber, ReadsTheScreenSeparator) {
  const Number_Read r = Read_Number("30,5", 0, ",");
  EXPECT_EQ(r.value, 30.5L);
  EXPECT_EQ(r.end, 4u);
  EXPECT_EQ(Read_Number("30.5", 0, ",").value, 30);
}

TEST(ReadNumber, ReadsExtendedPrecision) {
  // 0.1 as a long double differs from 0.1 as a double.
  EXPECT_EQ(Read_Number("0.1").value, 0.1L);
  EXPECT_NE(Read_Number("0.1").value, static_cast<Real>(0.1));
}

TEST(ReadInteger, SignAndDigitsOnly) {
  EXPECT_EQ(Read_Integer("1001   3.0").value, 1001);
  EXPECT_EQ(Read_Integer("1001   3.0").end, 4u);
  EXPECT_EQ(Read_Integer("-5").value, -5);
  EXPECT_TRUE(Read_Integer("x").empty);
  EXPECT_GT(Read_Integer("99999999999999999999999").value, 1LL << 31);
}

TEST(Trim, RemovesBlanksAndControlsButNotHighBytes) {
  EXPECT_EQ(Trim(" \t\r 12 \r\n"), "12");
  EXPECT_EQ(Trim("\xE9t\xE9"), "\xE9t\xE9");
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace tessaly
