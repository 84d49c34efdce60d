// Number reading and number texts from arbitrary bytes. The first two bytes
// choose a precision (1 to 12) and a number of decimals (0 to 8); the rest is
// the text read. A fixed text must itself read back as a number spanning the
// whole text, and that number must give the same text again; integer
// rounding must agree with the fixed text at 6/0. The raw bytes are also
// taken as an 80-bit real, whatever its bit pattern.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/number_text.h"

namespace {

using namespace tessaly;

[[noreturn]] void Fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "number_text_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

void Check_Read(std::string_view text, std::string_view separator) {
  const Number_Read r = Read_Number(text, 0, separator);
  if (r.end > text.size()) Fault("the stop index lies past the text", std::string(text));
  if (r.empty && r.value != 0) Fault("an empty run has a value", std::string(text));
  if (std::isnan(r.value)) Fault("a number reads as NaN", std::string(text));
}

void Check_Text(Real v, int p, int d) {
  if (!std::isfinite(v)) return;
  const std::string t = Fixed_Text(v, p, d);
  const Number_Read back = Read_Number(t);
  if (back.empty || back.end != t.size()) Fault("a fixed text is not one whole number", t);
  if (Fixed_Text(back.value, p, d) != t) Fault("a fixed text read back gives another text", t);
  const Significant_Digits sig = Round_Significant(v, p);
  if (sig.digits.size() != static_cast<std::size_t>(p)) Fault("significant digits of the wrong length", t);
  if (v != 0 && sig.digits[0] == '0') Fault("significant digits with a leading zero", t);
  try {
    const Int n = Integer_Round(v);
    if (std::to_string(n) != Fixed_Text(v, 18, 0)) Fault("integer rounding differs from the 18/0 text", t);
    if (std::fabs(v) < 999999.5L && std::to_string(n) != Fixed_Text(v, 6, 0))
      Fault("integer rounding below a million differs from the 6/0 text", t);
  } catch (const Conversion_Error&) {
    const std::string whole = Fixed_Text(v, 18, 0);
    if (whole.find('E') == std::string::npos && std::stoll(whole) >= INT32_MIN && std::stoll(whole) <= INT32_MAX)
      Fault("integer rounding refused a whole number of the 32-bit range", t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int p = 1 + data[0] % 12;
  const int d = data[1] % 9;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  Check_Read(text, ".");
  Check_Read(text, ",");
  const Integer_Read i = Read_Integer(text);
  if (i.end > text.size() || (i.empty && i.value != 0)) Fault("integer reading", std::string(text));
  const std::string_view trimmed = Trim(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size())
    Fault("trimming leaves the text", std::string(text));

  Check_Text(Read_Number(text).value, p, d);

  // Any 80-bit pattern, including the encodings arithmetic never produces.
  if (text.size() >= sizeof(Real)) {
    Real raw = 0;
    std::memcpy(&raw, text.data(), 10);
    try {
      (void)Fixed_Text(raw, p, d);
      (void)Pixel_Round(raw);
    } catch (const Float_Error&) {
    }
  }
  return 0;
}
