#include "settings/general_options.h"

#include <algorithm>

namespace tessaly::General_Options {

void Set_Radiation(App_State& s, Int index) {
  const Radiation& r = Radiations.at(static_cast<std::size_t>(index));
  s.Lambda_Alpha1 = r.lambda_alpha1;
  s.Lambda_Alpha2 = r.lambda_alpha2;
  s.Lambda_Ratio = s.Lambda_Alpha2 / s.Lambda_Alpha1;
}

Real Clamp_Lower_Limit(const App_State& s, Real v) {
  if (v < s.Pattern_Start) v = s.Pattern_Start;
  if (v > s.Pattern_End) v = s.Pattern_End;
  if (v > s.Range_End) v = s.Range_End;
  return v;
}

Real Clamp_Upper_Limit(const App_State& s, Real v) {
  if (v < s.Pattern_Start) v = s.Pattern_Start;
  if (v > s.Pattern_End) v = s.Pattern_End;
  if (v < s.Range_Start) v = s.Range_Start;
  return v;
}

Int Clamp_Smoothing_Window(long long n) {
  return static_cast<Int>(std::clamp<long long>(n, 0, Max_Smoothing_Window));
}

}  // namespace tessaly::General_Options
