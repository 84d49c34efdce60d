#pragma once
// A figure for print: the data the plot shows (observed pattern, calculated
// pattern, elementary curves, background, Obs - Calc), laid out on a page of
// a physical size with the habits of journal figures: text of 8 pt and more
// in DejaVu Sans, lines of 0.75 pt and more, round tick values, one title per
// axis, a legend, a palette that survives greyscale printing and colour-blind
// readers (Okabe and Ito's, with line styles and markers as a second cue).
//
// The layout is computed once, in page points (1/72 inch, origin at the
// top-left corner, y downwards), from the application state alone; Draw
// then plays it onto any surface (an SVG text, a Qt painter for PNG and
// PDF). Text widths come from the advance widths of DejaVu Sans, so the
// layout needs no font library.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/canvas.h"

namespace tessaly::Figure {

inline constexpr double Points_Per_Inch = 72;
inline constexpr double Default_Width_Inches = 6.5;
inline constexpr double Default_Height_Inches = 4.3;
// Figures from 1 x 1 inch (a thumbnail) to 20 x 20 inches (a poster panel).
inline constexpr double Least_Inches = 1;
inline constexpr double Most_Inches = 20;

inline constexpr char Font_Family[] = "DejaVu Sans";
inline constexpr double Label_Points = 8;    // tick labels, legend
inline constexpr double Axis_Title_Points = 9;
inline constexpr double Title_Points = 10;   // the sample name
inline constexpr double Thin_Line_Points = 0.75;
inline constexpr double Calculated_Line_Points = 1.25;
inline constexpr double Marker_Diameter_Points = 2.5;

enum class Dash { Solid, Dashed, Dash_Dot, Dotted };

struct Stroke {
  Color color;
  double width = Thin_Line_Points;
  Dash dash = Dash::Solid;
};

// Lengths of the dashes and gaps of a style, in points, from a dash on
// (empty for a solid line).
std::vector<double> Dash_Pattern(Dash d);

struct Point {
  double x = 0, y = 0;
};

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  bool Overlaps(const Box& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
};

enum class Anchor { Start, Middle, End };

// A text placed by its baseline: `at` is the start, middle or end of the
// baseline. An upright text reads from bottom to top (turned by -90
// degrees about `at`).
struct Text {
  std::string text;  // UTF-8
  Point at;
  Anchor anchor = Anchor::Start;
  double size = Label_Points;
  bool upright = false;
};

// The box a text covers on the page: from the baseline up by the cap height
// of DejaVu Sans and down by its descent (for digits and capitals the ink
// stays inside).
Box Text_Box(const Text& t);

// Width of `text` (UTF-8) in DejaVu Sans at `size` points.
double Text_Width(std::string_view text, double size);

// A linear axis: data values low..high at page coordinates page_low..page_high.
struct Axis {
  double low = 0, high = 1;
  double page_low = 0, page_high = 1;
  std::vector<double> ticks;        // values of the tick marks
  std::vector<std::string> labels;  // one per tick; empty: no label
  double Page(double v) const { return page_low + (v - low) * (page_high - page_low) / (high - low); }
};

struct Panel {
  Box box;
  Axis y;  // page_low is the bottom edge
};

struct Series {
  enum class Kind { Observed, Calculated, Curve, Background, Difference };
  Kind kind = Kind::Observed;
  std::string name;          // legend entry
  Stroke stroke;
  bool markers = false;      // open circles at the points instead of a line
  bool in_difference = false;  // drawn in the difference panel
  std::vector<Point> points;   // page coordinates
};

struct Legend_Entry {
  std::string name;
  Stroke stroke;
  bool markers = false;
  Point sample_start, sample_end;  // the line sample (or the marker at its middle)
  Text text;
};

// A straight line: frames, tick marks, the zero line of the difference.
struct Line {
  Point a, b;
  Stroke stroke;
};

// Marks of the reflections under the pattern: one per curve, at its
// K-alpha1 position, in the curve's colour.
struct Reflection_Mark {
  Point top, bottom;
  Stroke stroke;
};

struct Layout {
  double width = 0, height = 0;  // points
  Axis x;                        // page_low at the left edge of the panels
  Panel main;
  std::optional<Panel> difference;
  std::vector<Series> series;  // in drawing order
  std::vector<Line> lines;
  std::vector<Reflection_Mark> reflections;
  Box legend_box;              // white ground under the legend
  std::vector<Legend_Entry> legend;
  // Tick labels, axis titles, the title: every text but the legend's.
  std::vector<Text> texts;
};

struct Request {
  double width_inches = Default_Width_Inches;
  double height_inches = Default_Height_Inches;
  bool difference = false;  // the Obs - Calc panel
  bool reflections = false; // a mark at each curve's K-alpha1 position
  bool title = false;       // the sample name (or the file's name) on top
  // The background over the fitted range (elements 1..Nb_Points_Range),
  // drawn dashed and named in the legend; none when empty.
  Real_Array background;
};

// The figure of the state's fitted range: the observed pattern always; the
// calculated pattern and the curves as the plot shows them (not while
// Hide_Calculated, a series never above 1e-10 left out). Without a
// background in the request, a background series refined with the curves
// (Bkg_Terms > 0) is drawn as "Background", from Curve_Profile[0], with the
// curves standing on it. Throws Float_Error
// when the fitted range holds no point.
Layout Make_Layout(const App_State& s, const Request& r);

// Tick values of an axis over low..high: multiples of 1, 2 or 5 times a
// power of ten, the largest such step that still gives at least
// `least_count` ticks inside the range. `decimals` gets the decimals the
// labels need.
std::vector<double> Nice_Ticks(double low, double high, int least_count, int* decimals = nullptr);
// A tick value as its label: fixed decimals, the point as separator, a
// true minus sign.
std::string Tick_Label(double v, int decimals);

// What a figure is drawn on; every length in points.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual void Fill(const Box& b, Color c) = 0;
  virtual void Polyline(const std::vector<Point>& points, const Stroke& s) = 0;
  // Open circles of `diameter` centred at the points.
  virtual void Circles(const std::vector<Point>& centres, double diameter, const Stroke& s) = 0;
  virtual void Draw_Text(const Text& t) = 0;
  // Later drawing is cut to `b`, or not cut (nullopt).
  virtual void Clip(const std::optional<Box>& b) = 0;
};

// Plays the layout onto `s`: white page, series cut to their panel, frames
// and ticks, reflection marks, texts, legend.
void Draw(const Layout& l, Surface& s);

// The page as an SVG document of the figure's physical size (inches), its
// texts as texts in DejaVu Sans with the generic sans-serif family behind it.
std::string Svg_Text(const Layout& l);

}  // namespace tessaly::Figure
