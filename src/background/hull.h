#pragma once
// The lower convex hull of a pattern, searched as the background's anchor
// points.
#include <span>
#include <vector>

#include "core/types.h"

namespace tessaly::background {

// The lower convex hull of the points (i, p[i]), i = 1..n (p[0] unused), from
// left to right, as the forward scan finds it: from the last anchor a, the
// next one is the first point j > a whose slope (p[j] - p[a]) / (j - a) is the
// lowest, so points on one hull edge all become anchors, in order. No
// intensity is expected below -10: once the line of the lowest slope so far
// has fallen to -10 (at t, rounded), no point beyond can lower it and the
// scan stops there. A stretch of a pattern (the fitted range) is searched by
// handing its values as p[1..n].
//
// The search gives exactly the anchors of that scan, slope for slope, but
// does not pay its quadratic cost on a convex pattern, where every point is
// an anchor and every scan runs to the end. The plain scan runs first within
// a budget of O(n) steps (measured patterns, with few anchors and scans cut
// by the -10 limit, finish there). Beyond it a tree over the points keeps,
// per node, the lowest intensity and the lower hull of its points; a node is
// skipped when all its points lie above the line of the current lowest slope
// by more than the roundings of the comparison could explain, and only the
// rest is scanned point by point. Each node's hull search starts from the
// vertex found last time there, so the anchors of a convex stretch cost
// O(log n) each: O(n log n) in all, O(n log^2 n) at worst per search path.
// Returns the anchor points, 1 first and n last (empty for n = 0).
std::vector<Int> Find_Anchor_Points(std::span<const Real> p, Int n);

// The same anchors by the tree alone, without first trying the plain scan
// within its budget (Find_Anchor_Points does that: it is faster when the
// hull has few anchors). For tests and measurements.
std::vector<Int> Find_Anchor_Points_With_Tree(std::span<const Real> p, Int n);

}  // namespace tessaly::background
