/*
 * Proposes a background by interpolating through the starting anchors of p[1..n], and subtracts a
 * given curve from the loaded pattern in place, results below 0 taken as 0.
 */
#include "background/subtraction.h"

#include <algorithm>
#include <cstddef>

#include "background/anchors.h"
#include "background/interpolation.h"

namespace tessaly::background {

namespace {

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

}  // namespace

Real_Array Proposed_Background(std::span<const Real> p, Int n, bool simulated) {
  Real_Array bkg;
  if (n < 2 || p.size() <= At(n)) return bkg;
  Interpolate_Background(Initial_Anchors(p, n, simulated), n, bkg);
  return bkg;
}

void Subtract_Background(App_State& s, const Real_Array& bkg) {
  // Only points covered by both the pattern and the curve change; an empty curve changes none.
  const Int n = std::min<Int>(s.Nb_Points_Pattern, static_cast<Int>(bkg.empty() ? 0 : bkg.size() - 1));
  for (Int i = 1; i <= n; ++i) {
    Real& v = s.Pattern_Intensity[At(i)];
    v -= bkg[At(i)];
    if (v < 0) v = 0;
  }
}

}  // namespace tessaly::background
