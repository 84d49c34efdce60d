#pragma once
// Cutting the fitted range (region of interest) out of the pattern.
#include "core/app_state.h"

namespace tessaly::TForm2 {

// Nb_Points_Range = round((Range_End - Range_Start) / Pattern_Step) + 1 points
// starting at pattern point round((Range_Start - Pattern_Start) / Pattern_Step)
// + 1; resizes Obs_Range, Calc_Range and Curve_Profile[0..Nb_Curves] to
// Nb_Points_Range + 1 and copies the observed intensities. Throws Float_Error
// for a zero step and Conversion_Error for a count or offset beyond 999,999;
// then nothing is changed.
void Stocke_Domaine(App_State& s);

}  // namespace tessaly::TForm2
