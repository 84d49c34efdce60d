#pragma once
// The background that "Calculate bkg" proposes, and its subtraction.
#include <span>

#include "core/app_state.h"

namespace tessaly::background {

// The background that "Calculate bkg" proposes before any hand editing:
// the curve through the starting anchors of p[1..n] (Initial_Anchors,
// Interpolate_Background). n + 1 elements, element 0 unused; empty below
// two points.
Real_Array Proposed_Background(std::span<const Real> p, Int n, bool simulated);

// "Subtract bkg": the pattern minus bkg[1..Nb_Points_Pattern], a result
// below 0 taken as 0.
void Subtract_Background(App_State& s, const Real_Array& bkg);

}  // namespace tessaly::background
