#pragma once
// Fit quality shown after every change of the pattern, range or curves.
#include "core/app_state.h"
#include "core/ui.h"

namespace tessaly::TForm5 {

// Recomputes Curve_Profile[1..Nb_Curves] and Calc_Range from the user-facing
// FWHMs, sets Fit_Quality (percent) and shows it with Ui::Show_Fit_Quality as
// fixed text 7/3 followed by "%". Throws Float_Error on an empty range, a
// zero denominator or a K-alpha2 line beyond 180 degrees.
void Reliab_Fact(App_State& s, Ui& ui);

}  // namespace tessaly::TForm5
