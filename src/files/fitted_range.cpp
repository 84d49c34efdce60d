#include "files/fitted_range.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/number_text.h"

namespace tessaly::TForm2 {

Real Snapped_Limit(const App_State& s, Real limit, Int index) {
  const Real angle = s.Pattern_Start + static_cast<Real>(index - 1) * s.Pattern_Step;
  if (std::fabs(limit - angle) <= Same_Point_Share * std::fabs(s.Pattern_Step)) return limit;
  return angle;
}

void Stocke_Domaine(App_State& s) {
  if (s.Pattern_Step == 0)
    throw Float_Error("Floating point division by zero: the pattern step is 0 (no pattern loaded).");

  // Each limit goes to its nearest pattern point by the integer rounding.
  // For limits on pattern points this is the count round((End - Start) /
  // step) + 1 to the bit; a limit between points takes its own nearest
  // point, never one a step beyond it as the rounding of the difference
  // could. Compute both before touching anything: a failure leaves the
  // range as it was.
  const Int offset = Integer_Round((s.Range_Start - s.Pattern_Start) / s.Pattern_Step);
  Int count = Integer_Round((s.Range_End - s.Pattern_Start) / s.Pattern_Step) - offset + 1;
  if (offset < 0 || count < 0 || offset > s.Nb_Points_Pattern)
    throw Error("The fitted range " + Fixed_Text(s.Range_Start, 6, 3) + " .. " +
                Fixed_Text(s.Range_End, 6, 3) + " lies outside the pattern.");

  // An upper limit up to half a step past the last point, or halfway
  // before it, rounds to a point beyond the pattern: keep the run inside.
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

  // The limits on the angles of the first and last points cut out.
  if (count > 0) {
    s.Range_Start = Snapped_Limit(s, s.Range_Start, offset + 1);
    s.Range_End = Snapped_Limit(s, s.Range_End, offset + count);
  }
}

}  // namespace tessaly::TForm2
