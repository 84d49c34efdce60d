#include "files/fitted_range.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/number_text.h"

namespace tessaly::TForm2 {

void Stocke_Domaine(App_State& s) {
  if (s.Pattern_Step == 0)
    throw Float_Error("Floating point division by zero: the pattern step is 0 (no pattern loaded).");

  // Both whole numbers go through the integer rounding, so limits that fall
  // between pattern points snap to the nearest one. Compute them before
  // touching anything: a failure leaves the range as it was.
  Int count = Integer_Round((s.Range_End - s.Range_Start) / s.Pattern_Step + 1);
  const Int offset = Integer_Round((s.Range_Start - s.Pattern_Start) / s.Pattern_Step);
  if (offset < 0 || count < 0 || offset > s.Nb_Points_Pattern)
    throw Error("The fitted range " + Fixed_Text(s.Range_Start, 6, 3) + " .. " +
                Fixed_Text(s.Range_End, 6, 3) + " lies outside the pattern.");

  // When both limits fall halfway between points each rounding goes up and
  // the run would end one point past the pattern: keep it inside.
  const Int available = std::min<Int>(s.Nb_Points_Pattern, static_cast<Int>(s.Pattern_Intensity.size()) - 1);
  count = std::max<Int>(0, std::min(count, available - offset));

  const std::size_t length = static_cast<std::size_t>(count) + 1;
  s.Nb_Points_Range = count;
  s.Obs_Range.resize(length, 0);
  s.Calc_Range.resize(length, 0);
  if (s.Curve_Profile.size() < static_cast<std::size_t>(s.Nb_Curves) + 1)
    s.Curve_Profile.resize(static_cast<std::size_t>(s.Nb_Curves) + 1);
  for (Int k = 0; k <= s.Nb_Curves; ++k) s.Curve_Profile[static_cast<std::size_t>(k)].resize(length, 0);
  for (Int j = 1; j <= count; ++j) s.Obs_Range[static_cast<std::size_t>(j)] = s.Pattern_Intensity[static_cast<std::size_t>(offset + j)];
}

}  // namespace tessaly::TForm2
