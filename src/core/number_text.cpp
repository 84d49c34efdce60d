#include "core/number_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "core/errors.h"

namespace tessaly {
namespace {

locale_t C_Locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// The decimal form of a >= 0 at 18 significant digits: the digits without
// their point ("350000000000000000" for 0.35) and the decimal exponent of the
// first one (-1). An 80-bit real carries 64 significant bits, so every
// decimal of up to 18 significant digits survives the trip to binary and
// back: the text a user typed or a file held comes back digit for digit here,
// and a typed 0.35 is judged as the half it is, whatever binary neighbour
// stands for it. glibc rounds this form correctly from the binary value.
struct Decimal_Form {
  std::string digits;
  int exponent = 0;
};

Decimal_Form Decimal_18(Real a) {
  // printf follows the process locale (Qt sets the user's at start-up):
  // print in the C locale so that the layout below is always the same.
  char text[64] = {};
  const locale_t previous = uselocale(C_Locale());
  std::snprintf(text, sizeof text, "%.17Le", a);  // d.ddddddddddddddddde+XX
  uselocale(previous);
  // An encoding that is no number at all (x87 pseudo-NaNs and unnormals,
  // which arithmetic never makes) prints as letters.
  if (!(text[0] >= '0' && text[0] <= '9') || text[18] < '0' || text[18] > '9' || text[19] != 'e')
    throw Float_Error("Invalid floating point operation: the value is not a number.");
  Decimal_Form f;
  f.digits.reserve(18);
  f.digits += text[0];
  f.digits.append(text + 2, 17);
  f.exponent = std::atoi(text + 20);
  return f;
}

// Adds one to a string of decimal digits.
void Increment(std::string& r) {
  for (std::size_t i = r.size(); i-- > 0;) {
    if (r[i] != '9') {
      ++r[i];
      return;
    }
    r[i] = '0';
  }
  r.insert(r.begin(), '1');
}

// The digits of a rounded half away from zero at weight 10^-q, as an integer
// digit string R with value R x 10^-q. `digits` holds the decimal form
// without its point; `point` is the number of digits before the point (zero
// or negative below 0.1).
std::string Round_At(const std::string& digits, int point, int q) {
  const long keep = static_cast<long>(point) + q;
  std::string r;
  char next = '0';
  if (keep > 0) {
    r = digits.substr(0, static_cast<std::size_t>(std::min<long>(keep, digits.size())));
    r.append(static_cast<std::size_t>(std::max<long>(0, keep - static_cast<long>(digits.size()))), '0');
    if (keep < static_cast<long>(digits.size())) next = digits[static_cast<std::size_t>(keep)];
  } else {
    r = "0";
    if (keep == 0) next = digits[0];
  }
  // The next digit decides alone: 5 is either a half of the decimal form
  // (away from zero) or more than a half.
  if (next >= '5') Increment(r);
  const std::size_t nz = r.find_first_not_of('0');
  return nz == std::string::npos ? std::string("0") : r.substr(nz);
}

}  // namespace

std::string Fixed_Text(Real v, int p, int d, std::string_view separator) {
  if (std::isnan(v)) throw Float_Error("Invalid floating point operation: the result is not a number.");
  if (std::isinf(v)) throw Float_Error("Floating point overflow: the result is infinite.");
  p = std::max(p, 1);
  d = std::max(d, 0);

  const Decimal_Form f = Decimal_18(std::fabs(v));
  const std::string& digits = f.digits;
  const int point = f.exponent + 1;  // digits before the point

  std::string r = "0";
  int q = d;
  int q_sig = 0;
  if (std::fabs(v) != 0) {
    q_sig = p - 1 - f.exponent;
    q = std::min(d, q_sig);
    r = Round_At(digits, point, q);
  }

  std::string out;
  if (r == "0") {
    out = "0";
    if (d > 0) out.append(separator).append(static_cast<std::size_t>(d), '0');
    return out;
  }
  if (std::signbit(v)) out = "-";

  const long int_digits = static_cast<long>(r.size()) - q;
  if (q < 0 || int_digits > p) {
    // Exponent form, p significant digits.
    std::string m = Round_At(digits, point, q_sig);
    const long e = static_cast<long>(m.size()) - q_sig - 1;
    m.erase(m.find_last_not_of('0') + 1);
    out += m[0];
    if (m.size() > 1) out.append(separator).append(m, 1);
    out += 'E';
    out += std::to_string(e);
    return out;
  }
  if (r.size() <= static_cast<std::size_t>(q)) r.insert(0, static_cast<std::size_t>(q) + 1 - r.size(), '0');
  out.append(r, 0, r.size() - static_cast<std::size_t>(q));
  if (d > 0) {
    out.append(separator);
    out.append(r, r.size() - static_cast<std::size_t>(q));
    out.append(static_cast<std::size_t>(d - q), '0');
  }
  return out;
}

Significant_Digits Round_Significant(Real v, int digits) {
  if (std::isnan(v)) throw Float_Error("Invalid floating point operation: the result is not a number.");
  if (std::isinf(v)) throw Float_Error("Floating point overflow: the result is infinite.");
  digits = std::clamp(digits, 1, 18);
  Significant_Digits out;
  if (v == 0) {
    out.digits.assign(static_cast<std::size_t>(digits), '0');
    return out;
  }
  const Decimal_Form f = Decimal_18(std::fabs(v));
  out.digits = Round_At(f.digits, f.exponent + 1, digits - 1 - f.exponent);
  out.exponent = f.exponent;
  if (out.digits.size() > static_cast<std::size_t>(digits)) {  // 9.99 -> 10.0
    out.digits.resize(static_cast<std::size_t>(digits));
    ++out.exponent;
  }
  return out;
}

Int Integer_Round(Real v) {
  // The fixed text at every significant digit an 80-bit real holds, no
  // decimals: the nearest whole number, halves judged as in Fixed_Text.
  // Below 999,999.5 this is the text of precision 6 digit for digit; the
  // wider precision lets counts and offsets of patterns up to ten million
  // points through.
  const std::string text = Fixed_Text(v, 18, 0);
  if (text.find('E') == std::string::npos) {
    const long long n = Read_Integer(text).value;
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<Int>(n);
  }
  throw Conversion_Error("'" + text + "' is not a valid integer value");
}

Int Pixel_Round(Real v) {
  if (std::isnan(v)) throw Float_Error("Invalid floating point operation: a pixel coordinate is not a number.");
  // Halves away from zero, as std::round, without the library call that a
  // redraw pays for every point: within the 32-bit range the whole part is
  // exact and v minus it is exact (both 64-bit significands).
  if (v >= static_cast<Real>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<Real>(INT32_MIN)) return INT32_MIN;
  long long whole = static_cast<long long>(v);  // towards zero
  const Real fraction = v - static_cast<Real>(whole);
  if (fraction >= 0.5L) ++whole;
  if (fraction <= -0.5L) --whole;
  return static_cast<Int>(std::clamp<long long>(whole, INT32_MIN, INT32_MAX));
}

namespace {

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

std::size_t Skip_Digits(std::string_view t, std::size_t i) {
  while (i < t.size() && Is_Digit(t[i])) ++i;
  return i;
}

}  // namespace

Number_Read Read_Number(std::string_view text, std::size_t pos, std::string_view separator) {
  Number_Read out;
  std::size_t i = std::min(pos, text.size());
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  out.end = i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t int_start = i;
  i = Skip_Digits(text, i);
  if (i == int_start) return out;  // no digits: empty run, value 0
  std::size_t end = i;
  std::string literal(text.substr(start, end - start));
  if (!separator.empty() && text.substr(i, separator.size()) == separator) {
    const std::size_t frac_start = i + separator.size();
    const std::size_t frac_end = Skip_Digits(text, frac_start);
    literal += '.';
    literal.append(text.substr(frac_start, frac_end - frac_start));
    end = i = frac_end;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exp_end = Skip_Digits(text, j);
    if (exp_end > j) {
      literal.append(text.substr(i, exp_end - i));
      end = exp_end;
    }
  }
  out.value = strtold_l(literal.c_str(), nullptr, C_Locale());  // +-HUGE_VALL on overflow
  out.end = end;
  out.empty = false;
  return out;
}

Integer_Read Read_Integer(std::string_view text, std::size_t pos) {
  Integer_Read out;
  std::size_t i = std::min(pos, text.size());
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  out.end = i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  long long value = 0;
  constexpr long long saturation = 1LL << 40;
  for (; i < text.size() && Is_Digit(text[i]); ++i)
    value = std::min(saturation, value * 10 + (text[i] - '0'));
  if (i == digits_start) return out;
  out.value = negative ? -value : value;
  out.end = i;
  out.empty = false;
  return out;
}

std::string_view Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

}  // namespace tessaly
