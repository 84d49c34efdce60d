#pragma once
// The anchors of a background: pattern points with the background's value
// there, the hull points of the pattern lifted by counting statistics.
#include <span>
#include <vector>

#include "core/app_state.h"

namespace tessaly::background {

// One anchor of the background: a pattern point and the background there.
// The point's 2-theta is Pattern_Start + (index - 1) Pattern_Step.
struct Bkg_Anchor {
  Int index = 0;       // pattern point, 1..Nb_Points_Pattern
  Real intensity = 0;  // background intensity at that point
  friend bool operator==(const Bkg_Anchor&, const Bkg_Anchor&) = default;
};

// The starting anchors of a background: the hull points of p[1..n] (p[0]
// unused; Find_Anchor_Points), each at its intensity (a negative one taken as
// 0) lifted by half its counting deviation, v + sqrt(v) / 2, unless the
// pattern is simulated.
std::vector<Bkg_Anchor> Initial_Anchors(std::span<const Real> p, Int n, bool simulated);
// The same for the loaded pattern of the state.
std::vector<Bkg_Anchor> Initial_Anchors(const App_State& s);

}  // namespace tessaly::background
