#pragma once
// The background curve through its anchors.
#include <vector>

#include "background/anchors.h"
#include "core/app_state.h"

namespace tessaly::background {

// The background at points 1..n from the anchors (x1 = 1 < .. < xN = n):
// the straight line through the first two anchors over x1..x2, then over each
// further stretch xk+1..xk+1 the cubic through (xk, yk) and (xk+1, yk+1)
// whose slopes at the ends are the chords of the stretch before and of its
// own, cut at 0. A stretch on which that cubic would leave the values of its
// two anchors (at any of its points) takes instead the monotone cubic through
// them, its end slopes limited as Fritsch and Carlson limit them, which stays
// between the two. bkg gets n + 1 elements, bkg[0] = 0.
void Interpolate_Background(const std::vector<Bkg_Anchor>& anchors, Int n, Real_Array& bkg);

}  // namespace tessaly::background
