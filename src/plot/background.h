#pragma once
// Background of the measured pattern: anchors on its lower convex hull,
// a smooth curve through them, hand editing with the mouse and subtraction.
#include <functional>
#include <span>
#include <vector>

#include "core/app_state.h"
#include "core/ui.h"

namespace tessaly::TForm6 {

// One anchor of the background: a pattern point and the background there.
struct Bkg_Anchor {
  Int index = 0;       // pattern point, 1..Nb_Points_Pattern
  Real intensity = 0;  // background intensity at that point
  friend bool operator==(const Bkg_Anchor&, const Bkg_Anchor&) = default;
};

// The lower convex hull of the points (i, p[i]), i = 1..n (p[0] unused), from
// left to right, as the forward scan finds it: from the last anchor a, the
// next one is the first point j > a whose slope (p[j] - p[a]) / (j - a) is the
// lowest, so points on one hull edge all become anchors, in order. No
// intensity is expected below -10: once the line of the lowest slope so far
// has fallen to -10 (at t, rounded), no point beyond can lower it and the
// scan stops there.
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

// The starting anchors of an editing: the hull points of the pattern, each
// at its intensity (a negative one taken as 0) lifted by half its counting
// deviation, v + sqrt(v) / 2, unless the pattern is simulated.
std::vector<Bkg_Anchor> Initial_Anchors(const App_State& s);
// The same for intensities p[1..n] (p[0] unused) of a pattern, simulated or
// measured.
std::vector<Bkg_Anchor> Initial_Anchors(std::span<const Real> p, Int n, bool simulated);

// The background that "Calculate bkg" proposes before any hand editing:
// the curve through the starting anchors of p[1..n]. n + 1 elements,
// element 0 unused; empty below two points.
Real_Array Proposed_Background(std::span<const Real> p, Int n, bool simulated);

// The background at points 1..n from the anchors (x1 = 1 < .. < xN = n):
// the straight line through the first two anchors over x1..x2, then over each
// further stretch xk+1..xk+1 the cubic through (xk, yk) and (xk+1, yk+1)
// whose slopes at the ends are the chords of the stretch before and of its
// own, cut at 0. bkg gets n + 1 elements, bkg[0] = 0.
void Interpolate_Background(const std::vector<Bkg_Anchor>& anchors, Int n, Real_Array& bkg);

// "Subtract bkg": the pattern minus bkg[1..Nb_Points_Pattern], a result
// below 0 taken as 0.
void Subtract_Background(App_State& s, const Real_Array& bkg);

// Click handling of the editing, on the click at Click_X, Click_Y (pixels
// of the picture, read through the scales of the last redraw). Both return
// true when the click reached the plot's clickable 2-theta range (the pattern
// limits rounded to whole degrees), which asks for a full redraw.
// Left: adds an anchor at the clicked point and intensity, unless the point
// lies outside the pattern or already carries an anchor.
// Right: removes the anchor nearest to the clicked point (an exact tie goes
// right), never the first or the last one nor one off the plotted axis.
bool Left_Click(const App_State& s, std::vector<Bkg_Anchor>& anchors);
bool Right_Click(const App_State& s, std::vector<Bkg_Anchor>& anchors);

// Background editing over the whole pattern (the caller has made the fitted
// range the pattern): proposes the hull anchors, then, pass after pass,
// draws them as red squares with the red background curve over the plot and
// blocks on Ui::Wait_For_Event until a window event arrives; handles a
// pending left click before a pending right one. Stop_Request ends it;
// Bkg_Subtract then subtracts the background (negatives become 0). At the end
// the background buttons are hidden, the calculated pattern is shown again
// and the plot refreshed. A pattern replaced during the editing gets new
// anchors; one of fewer than two points ends the editing.
// `refresh` is the program's refresh sequence (range extraction, fit
// quality, redraw): the editing runs it whenever the whole plot must be drawn
// again, and once at the end.
void Calcul_Edition_Bkg(App_State& s, Ui& ui, const std::function<void()>& refresh);

}  // namespace tessaly::TForm6
