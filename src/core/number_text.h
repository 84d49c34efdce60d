#pragma once
// Numbers to text and text to numbers, independent of the process locale.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tessaly {

// The fixed text of v with precision p and d decimals.
//  1. v is rounded to at most p significant digits and to at most d digits
//     after the point; the coarser of the two roundings applies. Halves are
//     rounded away from zero, judged on the decimal form of v at 18
//     significant digits (all an 80-bit real holds for sure), so a value
//     typed or read as 0.35 is the half it reads as: 0.4 at one decimal,
//     although its nearest binary value lies a trifle below 0.35.
//  2. A rounded value with more than p integer digits is written in exponent
//     form: mantissa of up to p significant digits, "E", decimal exponent
//     (1.23457E6).
//  3. Otherwise: optional minus sign, the integer digits (0 below 1) and,
//     when d > 0, the separator and exactly d digits.
// A value that rounds to zero carries no minus sign. Throws Float_Error for
// NaN and infinities: they are never shown as a result.
std::string Fixed_Text(Real v, int p, int d, std::string_view separator = ".");

// |v| rounded to `digits` significant decimal digits (1 to 18), halves away
// from zero judged as in Fixed_Text: exactly `digits` digits and the decimal
// exponent of the first one (99.95 at 3 digits: "100", exponent 2). Zero
// gives zeros and exponent 0. For texts in scientific form, such as the
// reals of the initial-values file. Throws Float_Error for NaN and
// infinities.
struct Significant_Digits {
  std::string digits;
  int exponent = 0;
};
Significant_Digits Round_Significant(Real v, int digits);

// Integer rounding: the fixed text with d = 0 read back as a whole number
// (nearest integer, halves away from zero, judged as in Fixed_Text). Throws
// Conversion_Error when the rounded value lies outside the 32-bit range.
Int Integer_Round(Real v);

// Pixel rounding: nearest integer, halves away from zero, no limit but the
// range of Int (beyond it the coordinate is clamped; it is off the picture
// either way). Throws Float_Error for NaN.
Int Pixel_Round(Real v);

// One number read from the start of text at position pos: the longest run
// that forms a decimal number (leading blanks, optional sign, digits,
// optional separator and digits, optional exponent E/e with optional sign
// and digits).
struct Number_Read {
  Real value = 0;       // 0 when the run is empty; +-inf when out of range
  std::size_t end = 0;  // index of the stop character (first one not taken)
  bool empty = true;    // no number at all
};
Number_Read Read_Number(std::string_view text, std::size_t pos = 0,
                        std::string_view separator = ".");

// The same for a whole number: leading blanks, optional sign, digits. The
// value saturates far outside the Int range so callers can refuse it.
struct Integer_Read {
  long long value = 0;
  std::size_t end = 0;
  bool empty = true;
};
Integer_Read Read_Integer(std::string_view text, std::size_t pos = 0);

// Removes blanks and control characters (every byte up to the space) from
// both ends, as the pattern reader trims its lines.
std::string_view Trim(std::string_view text);

}  // namespace tessaly
