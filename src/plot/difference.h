#pragma once
// The difference curve: Obs - Calc over the fitted range, in a strip below
// the pattern with its own zero line and scale, on the same 2-theta columns.
// While it is shown the pattern's box ends higher (Plot_Bottom), so every
// mapping of the plot, the cursor read-out and the background clicks follow.
#include <string_view>

#include "core/app_state.h"
#include "core/canvas.h"

namespace tessaly::TForm6 {

// Bottom row of the pattern's box with and without the strip, in the
// designed 1080 x 700 picture; a picture of another height keeps the
// proportions (Plot_Bottom_For).
inline constexpr Int Full_Plot_Bottom = 669;
inline constexpr Int Plot_Bottom_Above_Difference = 489;

// Bottom row of the pattern's box in the state's picture: 31 pixels above
// the picture's bottom edge, or, with the strip, higher by 180/650 of the
// box's height.
Int Plot_Bottom_For(const App_State& s, bool difference_shown);

// The colour of the difference curve (dark green) and of its zero line.
inline constexpr Color Difference_Color{0, 128, 0};
inline constexpr Color Zero_Line_Color{160, 160, 160};

// Shows or hides the strip: sets Show_Difference and moves Plot_Bottom.
// The caller redraws.
void Set_Difference_Shown(App_State& s, bool shown);

// Obs_Range[j] - Calc_Range[j] for j = 1..Nb_Points_Range (element 0 unused).
Real_Array Difference_Values(const App_State& s);

// Rows of the strip: the difference v is drawn at row zero_row - v scale,
// rounded; `half_span` is the largest |v| (the scale's label), the strip
// reaching zero_row -+ (its half height).
struct Difference_Strip {
  Int top = 0, bottom = 0, zero_row = 0;
  Real half_span = 0;
  Real scale = 0;  // pixels per count; 0 when every difference is 0
};
Difference_Strip Difference_Geometry(const App_State& s, const Real_Array& values);

// Draws the strip (axis, zero line, labels "Obs - Calc" and +-half_span)
// and, unless Hide_Calculated, the curve. Uses the horizontal scale of the
// last Trace_Axes.
void Trace_Difference(const App_State& s, Canvas& c, std::string_view separator);

}  // namespace tessaly::TForm6
