/*
 * Draws Obs - Calc for the fitted range in a strip below the pattern's box. Set_Difference_Shown
 * moves Plot_Bottom through Plot_Bottom_For, and the strip is placed relative to Plot_Bottom.
 * Trace_Difference computes the values with Difference_Values, derives rows and a symmetric scale
 * with Difference_Geometry, then draws the axis, labels, zero line and curve. The 2-theta columns
 * come from the last axis mapping.
 */
#include "plot/difference.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/number_text.h"
#include "plot/graphic.h"

namespace tessaly::TForm6 {

namespace {

// The strip starts below the 2-theta labels of the pattern's axis and ends
// above the picture's bottom edge.
constexpr Int Gap_Below_Axis = 45;
constexpr Int Picture_Bottom_Margin = 16;
constexpr Int Tick_Length = 5;

void Line(Canvas& c, Int x0, Int y0, Int x1, Int y1) {
  c.Move_To(x0, y0);
  c.Line_To(x1, y1);
}

// The scale's label: whole counts from 100 on, finer below.
std::string Span_Text(Real v, std::string_view separator) {
  // For example, 250 shows no decimals, 12.34 shows one and 0.5 shows three.
  const int decimals = v >= 100 ? 0 : v >= 1 ? 1 : 3;
  return Fixed_Text(v, 7, decimals, separator);
}

}  // namespace

Int Plot_Bottom_For(const App_State& s, bool difference_shown) {
  // Keeps the 31-pixel bottom margin of the 700-pixel design.
  const Int full = s.Picture_Height - (700 - Full_Plot_Bottom);
  if (!difference_shown) return full;
  constexpr Int strip = Full_Plot_Bottom - Plot_Bottom_Above_Difference, box = Full_Plot_Bottom - 19;
  // Integer arithmetic. With a picture height of 700 and a Plot_Top of 19, full is 669 and the
  // result is 669 - 650 * 180 / 650 = 489.
  return full - (full - s.Plot_Top) * strip / box;
}

void Set_Difference_Shown(App_State& s, bool shown) {
  s.Show_Difference = shown;
  s.Plot_Bottom = Plot_Bottom_For(s, shown);
}

Real_Array Difference_Values(const App_State& s) {
  // Limited by both arrays, less the unused element 0; empty arrays make n negative, and the max
  // below then leaves only element 0.
  const Int n = std::min<Int>(s.Nb_Points_Range, static_cast<Int>(std::min(s.Obs_Range.size(), s.Calc_Range.size())) - 1);
  Real_Array d(static_cast<std::size_t>(std::max<Int>(n, 0)) + 1, 0);
  for (Int j = 1; j <= n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    d[u] = s.Obs_Range[u] - s.Calc_Range[u];
  }
  return d;
}

Difference_Strip Difference_Geometry(const App_State& s, const Real_Array& values) {
  Difference_Strip g;
  g.top = s.Plot_Bottom + Gap_Below_Axis;
  g.bottom = s.Picture_Height - Picture_Bottom_Margin;
  g.zero_row = (g.top + g.bottom) / 2;
  for (std::size_t j = 1; j < values.size(); ++j)
    if (std::isfinite(values[j])) g.half_span = std::max(g.half_span, std::fabs(values[j]));
  // For example, top 534 and bottom 684 put the zero row at 609; a half_span of 30 then gives 75 /
  // 30 = 2.5 pixels per count.
  if (g.half_span > 0) g.scale = static_cast<Real>(g.zero_row - g.top) / g.half_span;
  return g;
}

void Trace_Difference(const App_State& s, Canvas& c, std::string_view separator) {
  const Real_Array values = Difference_Values(s);
  const Difference_Strip g = Difference_Geometry(s, values);
  // A picture too short for the strip draws nothing.
  if (g.bottom <= g.top) return;
  c.Set_Pen_Color(Black);
  Line(c, s.Plot_Left, g.top, s.Plot_Left, g.bottom);
  for (Int row : {g.top, g.zero_row, g.bottom}) Line(c, s.Plot_Left - Tick_Length, row, s.Plot_Left, row);
  c.Set_Brush_Color(White);
  c.Text_Out(s.Plot_Left + 8, g.top - 2, "Obs - Calc", true);
  c.Text_Out(2, g.top - 5, "+" + Span_Text(g.half_span, separator), false);
  c.Text_Out(30, g.zero_row - 5, "0", false);
  c.Text_Out(2, g.bottom - 5, "-" + Span_Text(g.half_span, separator), false);
  c.Set_Pen_Color(Zero_Line_Color);
  Line(c, s.Plot_Left, g.zero_row, s.Plot_Right, g.zero_row);
  // The axis, labels and zero line stay even when the calculated pattern is hidden.
  if (s.Hide_Calculated) return;

  c.Set_Pen_Color(Difference_Color);
  for (std::size_t k = 1; k < values.size(); ++k) {
    const Real two_theta = s.Range_Start + static_cast<Real>(k - 1) * s.Pattern_Step;
    const Int x = Two_Theta_To_Column(s, two_theta);
    const Int y = Pixel_Round(static_cast<Real>(g.zero_row) - values[k] * g.scale);
    // The first point starts the polyline; each later one extends it.
    if (k == 1)
      c.Move_To(x, y);
    else
      c.Line_To(x, y);
  }
}

}  // namespace tessaly::TForm6
