#pragma once
// The plot: frame and scales, observed, calculated and elementary curves.
//
// The plot box spans columns Plot_Left..Plot_Right and rows
// Plot_Top..Plot_Bottom of the picture (1080 x 700 as designed). Trace_Axes fixes the
// scales that map 2-theta and intensity onto it; every drawing and every
// pixel read-out goes through the mappings below, so they always describe
// the picture last drawn.
#include <string_view>

#include "core/app_state.h"
#include "core/ui.h"
#include "core/canvas.h"

namespace tessaly::TForm6 {

// Frame, ticks and labels of the plot box; fixes Origin_X, Axis_X_End,
// Scale_X, Max_Y, Min_Y and Scale_Y.
//
// Vertical: Min_Y..Max_Y is the span of 0 and the observed intensities of the
// fitted range, Scale_Y = 650 px / (Max_Y - Min_Y). Horizontal: the fitted
// range widened to whole degrees, Scale_X = 1000 px / (Axis_X_End - Origin_X),
// at most 17 labelled ticks every whole W degrees.
//
// A range whose intensities are all 0 gets Max_Y = 1. Throws Float_Error
// (division by zero) when the range holds no observed point, after the
// frame lines, or when the axis spans no degree, after the vertical axis and
// its labels. The scales of an axis that failed keep
// their previous values, so each axis mapping stays self-consistent.
// Labels with decimals use `separator`; the two-argument form uses ".".
void Trace_Axes(App_State& s, Canvas& c);
void Trace_Axes(App_State& s, Canvas& c, std::string_view separator);

// Draws values[1..Nb_Points_Range] over the fitted range with the current pen.
// Point k lies at 2-theta Range_Start + (k - 1) Pattern_Step. Rows below the
// bottom edge are drawn on it (from point 2 on); rows above the top are not
// limited. Never reads past Nb_Points_Range nor past the end of `values`.
void Trace_Courbe(const App_State& s, Canvas& c, const Real_Array& values);

// The picture takes width x height pixels (the main window resized): the
// plot box keeps its designed margins (59 left, 19 top, 21 right, 31 below,
// or the difference strip's share below) and grows or shrinks with it. The
// caller redraws. Sizes below 200 x 150 are taken as that.
inline constexpr Int Least_Picture_Width = 200;
inline constexpr Int Least_Picture_Height = 150;
void Set_Picture_Size(App_State& s, Int width, Int height);

// The background series refined with the curves (Bkg_Terms > 0), as the
// plot draws it: orange, over the tails of the curves that stand on it.
inline constexpr Color Refined_Background_Color{213, 94, 0};

// Repaints the whole plot from the state onto ui.Plot_Canvas() and sets the
// track bars: white picture, black frame and observed pattern, then, unless
// Hide_Calculated, the calculated pattern in red and each elementary curve in
// blue (a series never above 1e-10 is left out). With a background series
// (Bkg_Terms > 0) each curve is drawn standing on it (its profile plus the
// background), as fitting programs show them, and then its values on the
// range, Curve_Profile[0] as the model wrote them, in orange. Plot_Ready is set once the
// observed pattern stands. A failure of Trace_Axes stops the redraw there:
// Plot_Ready and the track bars are left as they were.
void Affichage_Graphique(App_State& s, Ui& ui);

// Pixel mappings of the last Trace_Axes. Drawing rounds to the nearest pixel,
// halves away from zero, without size limit; intensity 0 lies on the bottom
// edge whatever Min_Y.
Int Two_Theta_To_Column(const App_State& s, Real two_theta);
Int Intensity_To_Row(const App_State& s, Real intensity);

// Read-out mappings (cursor, clicks on the plot): the 2-theta of a pixel
// column and the intensity of a pixel row, Min_Y at the bottom edge. They
// agree with the drawing mappings when Min_Y is 0. Throw Float_Error while
// the matching scale is 0 (nothing drawn yet).
Real Column_To_Two_Theta(const App_State& s, Int column);
Real Row_To_Intensity(const App_State& s, Int row);

}  // namespace tessaly::TForm6
