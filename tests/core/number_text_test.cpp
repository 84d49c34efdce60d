#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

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
      // Decimal halves whose nearest 80-bit value lies just below the half:
      // the user reads the decimal, so they go away from zero too.
      {0.35L, 10, 1, "0.4"},
      {-0.35L, 10, 1, "-0.4"},
      {99.95L, 3, 1, "100.0"},
      {1.005L, 6, 2, "1.01"},
      {2.675L, 10, 2, "2.68"},
      {0.000035L, 6, 5, "0.00004"},
      // Just off a half, beyond the 18 digits the form keeps: still a half.
      // Within them: not a half.
      {0.34999999999999999999L, 10, 1, "0.4"},
      {0.34999999999999999L, 10, 1, "0.3"},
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

// An independent decimal reference for the fixed form: the value's 18-digit
// decimal form as an integer mantissa M (18 digits) times 10^(E - 17), rounded
// at 10^-q by integer division, the remainder against half the divisor.
// Only for results that stay in the fixed form.
std::optional<std::string> Reference_Fixed(Real v, int p, int d) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", std::fabs(v));
  std::uint64_t m = 0;
  for (const char* c = text; *c != 'e'; ++c)
    if (*c >= '0' && *c <= '9') m = m * 10 + static_cast<std::uint64_t>(*c - '0');
  const int e = std::atoi(std::strchr(text, 'e') + 1);
  const int q = std::min(d, p - 1 - e);
  const int drop = 17 - e - q;  // digits of M below 10^-q
  if (drop <= 0 || q < 0) return std::nullopt;  // outside the cases drawn below
  std::uint64_t r = 0;
  if (drop <= 19) {
    std::uint64_t divisor = 1;
    for (int i = 0; i < drop; ++i) divisor *= 10;
    r = m / divisor;
    if ((m % divisor) * 2 >= divisor) ++r;
  }
  std::string digits = std::to_string(r);
  if (digits.size() <= static_cast<std::size_t>(q)) digits.insert(0, static_cast<std::size_t>(q) + 1 - digits.size(), '0');
  const std::size_t int_digits = digits.size() - static_cast<std::size_t>(q);
  if (int_digits > static_cast<std::size_t>(p)) return std::nullopt;  // exponent form
  std::string out = (r != 0 && v < 0) ? "-" : "";
  out += digits.substr(0, int_digits);
  if (d > 0) out += "." + digits.substr(int_digits) + std::string(static_cast<std::size_t>(d - q), '0');
  return out;
}

TEST(FixedText, AgreesWithADecimalReferenceOnRandomValues) {
  // Values typed as short decimals (half of them ending in a 5 at the digit
  // where rounding happens) and arbitrary binary values, at random
  // precisions and decimals.
  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<int> p_dist(1, 10), d_dist(0, 6), shift_dist(0, 8), len_dist(1, 9);
  int compared = 0, halves = 0;
  for (int i = 0; i < 200000; ++i) {
    const int p = p_dist(rng), d = d_dist(rng);
    Real v;
    std::string typed;
    if (i % 2 == 0) {
      const int len = len_dist(rng);
      for (int k = 0; k < len; ++k) typed += static_cast<char>('0' + rng() % 10);
      if (rng() % 2) typed += '5';
      const int shift = std::min<int>(shift_dist(rng), static_cast<int>(typed.size()));
      typed.insert(typed.size() - static_cast<std::size_t>(shift), ".");
      if (rng() % 2) typed.insert(0, "-");
      v = Read_Number(typed).value;
    } else {
      v = std::ldexp(static_cast<Real>(rng()) / 0x1p64L, static_cast<int>(rng() % 60) - 20);
      if (rng() % 2) v = -v;
    }
    const std::optional<std::string> expected = Reference_Fixed(v, p, d);
    if (!expected) continue;
    ++compared;
    if (!typed.empty() && typed.back() == '5') ++halves;
    ASSERT_EQ(Fixed_Text(v, p, d), *expected) << "typed " << typed << " p " << p << " d " << d;
  }
  // The draw must reach the cases it is meant for.
  EXPECT_GT(compared, 100000);
  EXPECT_GT(halves, 20000);
}

TEST(FixedText, UsesTheSeparatorItIsGiven) {
  EXPECT_EQ(Fixed_Text(97.2154L, 7, 3, ","), "97,215");
  EXPECT_EQ(Fixed_Text(1234567, 6, 0, ","), "1,23457E6");
}

TEST(FixedText, RefusesValuesThatAreNotNumbers) {
  EXPECT_THROW(Fixed_Text(std::numeric_limits<Real>::quiet_NaN(), 6, 3), Float_Error);
  EXPECT_THROW(Fixed_Text(std::numeric_limits<Real>::infinity(), 6, 3), Float_Error);
}

TEST(RoundSignificant, HalvesOfTheDecimalFormGoAwayFromZero) {
  struct Case {
    Real value;
    int digits;
    const char* text;
    int exponent;
  } cases[] = {
      {0.35L, 1, "4", -1},
      {-0.35L, 1, "4", -1},  // the sign is the caller's
      {99.95L, 3, "100", 2},
      {1.540562L, 15, "154056200000000", 0},
      {25.5L, 15, "255000000000000", 1},
      {-0.05L, 15, "500000000000000", -2},
      {9.9999999999999995L, 15, "100000000000000", 1},   // a 15-digit half carries
      {1.2345678901234549L, 15, "123456789012345", 0},   // just below the half
      {0, 15, "000000000000000", 0},
      {std::numeric_limits<Real>::max(), 6, "118973", 4932},
  };
  for (const auto& c : cases) {
    const Significant_Digits r = Round_Significant(c.value, c.digits);
    EXPECT_EQ(r.digits, c.text) << static_cast<double>(c.value);
    EXPECT_EQ(r.exponent, c.exponent) << static_cast<double>(c.value);
  }
  EXPECT_THROW(Round_Significant(std::numeric_limits<Real>::infinity(), 15), Float_Error);
}

TEST(IntegerRound, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(Integer_Round(2.5L), 3);
  EXPECT_EQ(Integer_Round(-2.5L), -3);
  EXPECT_EQ(Integer_Round(500.9999999L), 501);
  EXPECT_EQ(Integer_Round(500.65L), 501);
  EXPECT_EQ(Integer_Round(-0.5L), -1);
  // A result that should be a whole half but lands two units of the last
  // binary place below it still reads as the half at 18 digits; 2^-50 below
  // it does not.
  EXPECT_EQ(Integer_Round(24.5L - 0x1p-58L), 25);
  EXPECT_EQ(Integer_Round(24.5L - 0x1p-50L), 24);
  EXPECT_EQ(Integer_Round(999999.4L), 999999);
}

// Counts and offsets of patterns up to the ten million points a pattern file
// may hold: the whole number is no longer formatted with six significant
// digits ("1E6"), and only what a 32-bit whole number cannot hold is refused.
TEST(IntegerRound, ReachesTheWholeThirtyTwoBitRange) {
  struct Case {
    Real value;
    long long rounded;
  };
  const Case cases[] = {
      {999999.5L, 1000000},     {-1e6L, -1000000},         {1000000.0L, 1000000},
      {1234567.5L, 1234568},    {-1234567.5L, -1234568},   {9999999.4999L, 9999999},
      {10000000.0L, 10000000},  {2147483647.4L, INT32_MAX}, {-2147483648.4L, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(Integer_Round(c.value), c.rounded) << static_cast<double>(c.value);
  EXPECT_THROW(Integer_Round(2147483647.5L), Conversion_Error);
  EXPECT_THROW(Integer_Round(-2147483648.5L), Conversion_Error);
  EXPECT_THROW(Integer_Round(1e30L), Conversion_Error);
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
