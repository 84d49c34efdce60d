/*
 * Maps the five anode radiations to the state's wavelengths and back, words what became of a
 * pattern file's anode, and clamps typed range limits and the smoothing window. Radiation_Index
 * recognizes the radiation in force only by an exact match of its K-alpha1 wavelength, so
 * Set_Radiation is the way to keep the state matching a table entry.
 */
#include "settings/general_options.h"

#include <algorithm>

namespace tessaly::General_Options {

void Set_Radiation(App_State& s, Int index) {
  // at() throws std::out_of_range for an index outside 0..4, before either wavelength changes.
  const Radiation& r = Radiations.at(static_cast<std::size_t>(index));
  s.Lambda_Alpha1 = r.lambda_alpha1;
  s.Lambda_Alpha2 = r.lambda_alpha2;
  s.Lambda_Ratio = s.Lambda_Alpha2 / s.Lambda_Alpha1;
}

Int Radiation_Index(const App_State& s) {
  for (std::size_t r = 0; r < Radiations.size(); ++r)
    if (Radiations[r].lambda_alpha1 == s.Lambda_Alpha1) return static_cast<Int>(r);
  // No table entry matches, for example after a wavelength set by other means: the index falls
  // back to 0, Cu.
  return 0;
}

Int Radiation_Of_Anode(std::string_view anode) {
  for (std::size_t r = 0; r < Radiations.size(); ++r)
    if (Radiations[r].name == anode) return static_cast<Int>(r);
  return -1;
}

void Take_Pattern_Anode(App_State& s) {
  const Int r = Radiation_Of_Anode(s.Pattern_Anode);
  if (!s.Pattern_Anode.empty() && r >= 0) Set_Radiation(s, r);
}

std::string Anode_Text(const App_State& s) {
  if (s.Pattern_Anode.empty()) return {};
  const std::string in_force(Radiations[static_cast<std::size_t>(Radiation_Index(s))].name);
  const Int r = Radiation_Of_Anode(s.Pattern_Anode);
  if (r < 0) {
    std::string known;
    for (std::size_t i = 0; i < Radiations.size(); ++i)
      known += std::string(i == 0 ? "" : i + 1 == Radiations.size() ? " and " : ", ") + std::string(Radiations[i].name);
    return "The pattern file names the anode " + s.Pattern_Anode +
           ", of which the program has no wavelengths (it knows " + known + "): the radiation in force is " +
           in_force + ".";
  }
  // A known anode can still differ from the radiation in force, for example when the anode was not
  // taken.
  if (in_force != s.Pattern_Anode)
    return "The pattern file names the anode " + s.Pattern_Anode + ": the radiation in force is " + in_force + ".";
  return "Radiation set to " + s.Pattern_Anode + ", the anode the pattern file names.";
}

Real Clamp_Lower_Limit(const App_State& s, Real v) {
  if (v < s.Pattern_Start) v = s.Pattern_Start;
  if (v > s.Pattern_End) v = s.Pattern_End;
  // The checks run in order, so the last wins: with Range_End below Pattern_Start the result is
  // Range_End.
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
  // Clamped as long long before narrowing, so a huge count cannot overflow Int: -3 gives 0, 40
  // gives 12.
  return static_cast<Int>(std::clamp<long long>(n, 0, Max_Smoothing_Window));
}

}  // namespace tessaly::General_Options
