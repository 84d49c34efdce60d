#pragma once
// Smoothing of the measured pattern by moving cubic least-squares fits.
#include "core/app_state.h"

namespace tessaly::TForm6 {

// Replaces values[1..count], in increasing order and in place, by the value
// at each point of a cubic fitted (TForm7::LeastSquares, 4 terms) to the
// window of points max(1, i - w) .. min(count, i + w) around it, abscissae
// 1..n within the window. Because the work is in place, the window of point i
// already holds the smoothed values before it: the filter is recursive.
// A window of fewer than four points (w = 0 or 1, the two end windows with
// w = 2, a very short pattern) cannot carry a cubic: its point is left as it
// is. Nothing is read outside 1..count; nothing is allocated.
void Smooth_In_Place(Real_Array& values, Int count, Int w);

// The pattern intensities of the fitted range's points, which the "Smooth
// data" command first makes the whole pattern, with the half-width
// Smoothing_Window (clamped to 0..12). The caller refreshes the display.
void Data_Smoothing(App_State& s);

}  // namespace tessaly::TForm6
