/*
 * Turns the pattern's hull points into background anchors, each point's intensity clamped at 0
 * and, for a measured pattern, raised by half its counting deviation.
 */
#include "background/anchors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "background/hull.h"

namespace tessaly::background {

namespace {

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

}  // namespace

std::vector<Bkg_Anchor> Initial_Anchors(const App_State& s) {
  return Initial_Anchors(s.Pattern_Intensity, s.Nb_Points_Pattern, s.Simulated_Pattern);
}

std::vector<Bkg_Anchor> Initial_Anchors(std::span<const Real> p, Int n, bool simulated) {
  const std::vector<Int> points = Find_Anchor_Points(p, n);
  std::vector<Bkg_Anchor> anchors;
  anchors.reserve(points.size());
  for (const Int i : points) {
    // A count of 16 becomes 16 + 4 / 2 = 18; a negative value becomes 0 and stays 0.
    Real v = std::max<Real>(p[At(i)], 0);
    // Counting statistics: a count v has the standard deviation sqrt(v).
    if (!simulated) v += std::sqrt(v) / 2;
    anchors.push_back({i, v});
  }
  return anchors;
}

}  // namespace tessaly::background
