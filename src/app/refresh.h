#pragma once
// The refresh sequence that ends every change of the pattern, the fitted
// range or the curves: range extraction, fit quality, redraw.
#include "core/app_state.h"
#include "core/ui.h"

namespace tessaly {

// Extraction of the fitted range, then Refresh_Curves.
void Refresh_Sequence(App_State& s, Ui& ui);

// Fit quality of the current curves and redraw (the range is unchanged).
void Refresh_Curves(App_State& s, Ui& ui);

}  // namespace tessaly
