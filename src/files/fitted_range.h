#pragma once
// Cutting the fitted range (region of interest) out of the pattern.
#include "core/app_state.h"

namespace tessaly::TForm2 {

// The pattern points nearest to the two limits, o + 1 and e + 1 with
// o = round((Range_Start - Pattern_Start) / Pattern_Step) and e the same of
// Range_End, and those between them: Nb_Points_Range = e - o + 1, cut where
// the pattern ends. Resizes Obs_Range, Calc_Range and
// Curve_Profile[0..Nb_Curves] to Nb_Points_Range + 1 and copies the observed
// intensities.
//
// The limits then name the points cut out: Range_Start becomes the 2-theta
// of the first one and Range_End that of the last. Every computation places
// range point j at Range_Start + (j - 1) Pattern_Step, so a limit typed
// between two measured angles would otherwise shift every refined position
// by up to half a step. A limit that already names its point to within
// Same_Point_Share of a step keeps its value to the last bit, so that
// limits typed or saved on the pattern's angles give the same results as
// ever.
//
// Throws Float_Error for a zero step and Conversion_Error for a count or
// offset beyond the 32-bit range; then nothing is changed.
void Stocke_Domaine(App_State& s);

// How close to a pattern point (as a share of the step) a limit must lie to
// keep its own value: far below anything a user types or a file holds
// differently, far above the rounding of 80-bit sums (about 1e-16 of a
// step for angles up to 180 degrees and steps down to 0.001 degree).
inline constexpr Real Same_Point_Share = 1e-6L;

// The 2-theta of pattern point `index` (1-based), or `limit` itself when it
// names that point to within Same_Point_Share of a step.
Real Snapped_Limit(const App_State& s, Real limit, Int index);

}  // namespace tessaly::TForm2
