#include "plot/graphic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/number_text.h"
#include "plot/difference.h"

namespace tessaly::TForm6 {
namespace {

// Right margin of the plot box in the picture (1080 - 1059).
constexpr Int Right_Margin = 21;

// Vertical axis: 10 tick intervals, ticks 5 px long left of the box.
constexpr Int Vertical_Intervals = 10;
constexpr Int Vertical_Tick_Length = 5;

// Horizontal axis: at most 16 intervals between labelled ticks; major ticks
// 8 px long, minor ticks 5 px, labels 10 px under the box, 7 px left of
// their tick so that "25.0" stands roughly centred on it.
constexpr Int Max_Axis_Intervals = 16;
constexpr Int Major_Tick_Length = 8;
constexpr Int Minor_Tick_Length = 5;
constexpr Int Label_Offset_X = 7;
constexpr Int Label_Offset_Y = 10;

// A calculated series whose values never exceed this holds no curve (a curve
// of intensity 0, or a model not filled yet) and is not drawn.
constexpr Real Empty_Series_Level = 1e-10L;

// Number of points of `values` that a drawing may read: Nb_Points_Range,
// cut to what the array holds (element 0 carries no data).
Int Drawable_Points(const App_State& s, const Real_Array& values) {
  const Int held = values.empty() ? 0 : static_cast<Int>(std::min<std::size_t>(values.size() - 1, INT32_MAX));
  return std::max<Int>(0, std::min(s.Nb_Points_Range, held));
}

bool Rises_Above_Empty_Level(const App_State& s, const Real_Array& values) {
  const Int n = Drawable_Points(s, values);
  for (Int i = 1; i <= n; ++i)
    if (values[static_cast<std::size_t>(i)] > Empty_Series_Level) return true;
  return false;
}

// The background row the model wrote over the fitted range when a series
// is refined with the curves; none without one (row 0 then holds whatever
// the background editing left there, which the plot does not show).
const Real_Array* Refined_Background(const App_State& s) {
  if (s.Bkg_Terms <= 0 || s.Curve_Profile.empty()) return nullptr;
  const Real_Array& row = s.Curve_Profile[0];
  if (Drawable_Points(s, row) < s.Nb_Points_Range) return nullptr;
  return &row;
}

// A curve lifted onto the background, point by point over what both hold.
Real_Array Standing_On(const App_State& s, const Real_Array& profile, const Real_Array& background) {
  const Int n = Drawable_Points(s, profile);
  Real_Array lifted(static_cast<std::size_t>(n) + 1, 0);
  for (Int k = 1; k <= n; ++k) {
    const auto u = static_cast<std::size_t>(k);
    lifted[u] = profile[u] + background[u];
  }
  return lifted;
}

void Line(Canvas& c, Int x1, Int y1, Int x2, Int y2) {
  c.Move_To(x1, y1);
  c.Line_To(x2, y2);
}

// Thousandths of the horizontal axis at which 2-theta `t` stands, for the
// range sliders under the plot.
Int Track_Position(const App_State& s, Real t) {
  return Integer_Round((t - s.Origin_X) / (s.Axis_X_End - s.Origin_X) * 1000);
}

}  // namespace

Int Two_Theta_To_Column(const App_State& s, Real two_theta) {
  return Pixel_Round(s.Plot_Left + (two_theta - s.Origin_X) * s.Scale_X);
}

Int Intensity_To_Row(const App_State& s, Real intensity) {
  return Pixel_Round(s.Plot_Bottom - intensity * s.Scale_Y);
}

Real Column_To_Two_Theta(const App_State& s, Int column) {
  if (s.Scale_X == 0)
    throw Float_Error("Floating point division by zero: the plot has no 2-theta scale yet.");
  return (column - s.Plot_Left) / s.Scale_X + s.Origin_X;
}

Real Row_To_Intensity(const App_State& s, Int row) {
  if (s.Scale_Y == 0)
    throw Float_Error("Floating point division by zero: the plot has no intensity scale yet.");
  return (s.Plot_Bottom - row) / s.Scale_Y + s.Min_Y;
}

void Set_Picture_Size(App_State& s, Int width, Int height) {
  s.Picture_Width = std::max(width, Least_Picture_Width);
  s.Picture_Height = std::max(height, Least_Picture_Height);
  s.Plot_Right = s.Picture_Width - Right_Margin;
  s.Plot_Bottom = Plot_Bottom_For(s, s.Show_Difference);
}

void Trace_Axes(App_State& s, Canvas& c) { Trace_Axes(s, c, "."); }

void Trace_Axes(App_State& s, Canvas& c, std::string_view separator) {
  // Only the left and bottom edges of the box are drawn.
  c.Move_To(s.Plot_Left, s.Plot_Top);
  c.Line_To(s.Plot_Left, s.Plot_Bottom);
  c.Line_To(s.Plot_Right, s.Plot_Bottom);

  // Vertical scale: 0 always lies on the axis, so a pattern of positive
  // counts starts at the bottom edge.
  Real max_y = 0;
  Real min_y = 0;
  const Int n = Drawable_Points(s, s.Obs_Range);
  for (Int i = 1; i <= n; ++i) {
    const Real v = s.Obs_Range[static_cast<std::size_t>(i)];
    if (v > max_y) max_y = v;
    if (v < min_y) min_y = v;
  }
  if (n == 0) {
    throw Float_Error(
        "Floating point division by zero: the fitted range holds no observed point, so the plot has no "
        "intensity scale.");
  }
  // A range of zeros (a background subtracted down to nothing, a detector
  // that counted nothing there) is drawn on a scale of one count: the
  // pattern runs along the bottom edge and the curves stand above it.
  if (max_y == min_y) max_y = min_y + 1;
  const Real scale_y = (s.Plot_Bottom - s.Plot_Top) / (max_y - min_y);
  s.Max_Y = max_y;
  s.Min_Y = min_y;
  s.Scale_Y = scale_y;

  // The ticks and labels are pixels only: a canvas that keeps nothing (a
  // batch run) is given the scales alone, and no label is formatted.
  const bool keeps = c.Keeps_Drawing();
  const Int step_y = (s.Plot_Bottom - s.Plot_Top) / Vertical_Intervals;
  for (Int k = 0; keeps && k <= Vertical_Intervals; ++k) {
    const Int row = s.Plot_Bottom - k * step_y;
    Line(c, s.Plot_Left - Vertical_Tick_Length, row, s.Plot_Left, row);
  }
  if (keeps) {
    c.Text_Out(35, 0, "Intensity", true);
    c.Text_Out(20, s.Plot_Top - 5, Fixed_Text(s.Max_Y, 6, 0, separator), false);
    c.Text_Out(30, s.Plot_Bottom - 5, Fixed_Text(s.Min_Y, 6, 0, separator), false);
  }

  // Horizontal scale: the fitted range widened to whole degrees.
  const Real origin_x = std::trunc(s.Range_Start);
  Real axis_x_end = std::trunc(s.Range_End);
  if (axis_x_end != s.Range_End) axis_x_end += 1;
  const Real span = axis_x_end - origin_x;
  if (span == 0) {
    throw Float_Error("Floating point division by zero: the fitted range starts and ends at " +
                      Fixed_Text(origin_x, 6, 0, separator) + " degrees, so the 2-theta axis has no width.");
  }

  // Tick step W: 1 degree up to 16 degrees, else the smallest whole step
  // that keeps the intervals at 16 or fewer; N intervals fit in the span.
  const Int whole_span = Integer_Round(span);
  Int w = 1;
  Int count = whole_span;
  if (whole_span > Max_Axis_Intervals) {
    w = whole_span / Max_Axis_Intervals + (whole_span % Max_Axis_Intervals == 0 ? 0 : 1);
    count = static_cast<Int>(std::trunc(span / w));
  }
  s.Origin_X = origin_x;
  s.Axis_X_End = axis_x_end;
  s.Scale_X = (s.Plot_Right - s.Plot_Left) / span;
  if (!keeps) return;

  const Int half_step = Pixel_Round(s.Scale_X / 2 * w);
  for (Int i = 0; i <= count; ++i) {
    const Int x = Pixel_Round(s.Plot_Left + i * s.Scale_X * w);
    Line(c, x, s.Plot_Bottom, x, s.Plot_Bottom + Major_Tick_Length);
    c.Text_Out(x - Label_Offset_X, s.Plot_Bottom + Label_Offset_Y,
               Fixed_Text(s.Origin_X + static_cast<Real>(i) * w, 8, 1, separator), false);
    if (i < count) Line(c, x + half_step, s.Plot_Bottom, x + half_step, s.Plot_Bottom + Minor_Tick_Length);
  }
}

void Trace_Courbe(const App_State& s, Canvas& c, const Real_Array& values) {
  const Int n = Drawable_Points(s, values);
  for (Int k = 1; k <= n; ++k) {
    const Real two_theta = s.Range_Start + (k - 1) * s.Pattern_Step;
    const Int x = Two_Theta_To_Column(s, two_theta);
    const Int y = Intensity_To_Row(s, values[static_cast<std::size_t>(k)]);
    if (k == 1) {
      // The starting point keeps its row, wherever it lies.
      c.Move_To(x, y);
    } else {
      // Values below the axis run along the bottom edge; there is no limit
      // at the top, so a curve taller than the observed maximum leaves the box.
      c.Line_To(x, std::min(y, s.Plot_Bottom));
    }
  }
}

void Affichage_Graphique(App_State& s, Ui& ui) {
  Canvas& c = ui.Plot_Canvas();
  c.Set_Brush_Color(White);
  c.Fill_Rect(0, 0, s.Picture_Width, s.Picture_Height);
  c.Set_Pen_Color(Black);
  Trace_Axes(s, c, ui.Decimal_Separator());

  // On a canvas that keeps nothing (a batch run), the scales above are all
  // a redraw leaves; the curves' lines are pixels only.
  const bool keeps = c.Keeps_Drawing();
  if (keeps) Trace_Courbe(s, c, s.Obs_Range);
  s.Plot_Ready = true;

  if (keeps && !s.Hide_Calculated) {
    c.Set_Pen_Color(Red);
    if (Rises_Above_Empty_Level(s, s.Calc_Range)) Trace_Courbe(s, c, s.Calc_Range);
    const Real_Array* background = Refined_Background(s);
    c.Set_Pen_Color(Blue);
    const Int curves = std::min<Int>(s.Nb_Curves, static_cast<Int>(s.Curve_Profile.size()) - 1);
    for (Int m = 1; m <= curves; ++m) {
      const Real_Array& profile = s.Curve_Profile[static_cast<std::size_t>(m)];
      if (!Rises_Above_Empty_Level(s, profile)) continue;
      if (background)
        Trace_Courbe(s, c, Standing_On(s, profile, *background));
      else
        Trace_Courbe(s, c, profile);
    }
    // Last, so that the tails of the curves, which run into it, do not
    // hide it.
    if (background) {
      c.Set_Pen_Color(Refined_Background_Color);
      Trace_Courbe(s, c, *background);
    }
  }

  if (s.Show_Difference) Trace_Difference(s, c, ui.Decimal_Separator());

  ui.Bring_Plot_To_Front();
  ui.Set_Track_Bars(Track_Position(s, s.Range_Start), Track_Position(s, s.Range_End));
}

}  // namespace tessaly::TForm6
