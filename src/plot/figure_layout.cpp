/*
 * Builds a print figure from the fitting state and a request, then renders it through any drawing
 * surface, including an SVG text writer. Make_Layout converts the observed, calculated, curve,
 * background and difference values into page coordinates in points. It stacks the panels
 * vertically, picks tick steps whose labels fit, and derives the left margin from the label
 * widths. It then places a legend clear of the data and emits frames, ticks, reflection marks and
 * texts. Text widths come from a built-in table of DejaVu Sans advances, so layout needs no font
 * engine. Draw paints the layout in a fixed order, and Svg_Surface collects that painting as SVG
 * elements that Svg_Text wraps in a document.
 */
#include "plot/figure_layout.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/errors.h"

namespace tessaly::Figure {
namespace {

// ---- DejaVu Sans metrics (units of 1/2048 em) ---------------------------------------

constexpr double Units_Per_Em = 2048;
// These are fractions of an em; multiplied by a point size they give points, for example Descent
// times 8 is about 1.89 pt.
constexpr double Ascent = 1556 / Units_Per_Em;   // tallest of digits, capitals, parentheses, theta
constexpr double Descent = 483 / Units_Per_Em;
constexpr double Cap_Height = 1493 / Units_Per_Em;

// Advance widths of the printable ASCII characters, space to tilde.
constexpr std::array<std::uint16_t, 95> Ascii_Advance{
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,  1303,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087, 2048, 1401,
    1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612, 1235, 1612, 1423,
    1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024, 1024, 1255, 1300, 1126,
    1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253, 1300, 1300, 842,  1067, 803,
    1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};

// Returns units of 1/2048 em; characters outside printable ASCII and the three listed symbols get
// a fallback width, for example U+3042 gets a full em.
double Advance(char32_t c) {
  if (c >= 32 && c < 127) return Ascii_Advance[c - 32];
  switch (c) {
    case U'\u03b8': return 1253;  // theta
    case U'\u00b0': return 1024;  // degree sign
    case U'\u2212': return 1716;  // minus sign
    default: return c < 0x3000 ? 1300 : 2048;  // a letter's width; wide for ideographs
  }
}

// UTF-8 decoding that takes each byte of an invalid sequence as Latin-1.
std::u32string Code_Points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Lead bytes 0xC2 to 0xDF take one continuation byte, 0xE0 to 0xEF take two, and 0xF0 to 0xF4
    // take three; bytes below 0x80 stand alone.
    const int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    char32_t c = extra == 3 ? b & 0x07u : extra == 2 ? b & 0x0Fu : extra == 1 ? b & 0x1Fu : b;
    // A stray continuation byte, or 0xC0 or 0xC1, fails here and is taken as Latin-1.
    bool valid = b < 0x80 || extra > 0;
    for (int k = 1; valid && k <= extra; ++k) {
      // A sequence cut short by the end of the text, or by a byte that is not 10xxxxxx, is
      // invalid.
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) valid = false;
      else c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    if (!valid) {
      // Only the lead byte is consumed, and the following bytes are decoded anew. For example, the
      // Latin-1 bytes "\xE9t" give U+00E9 and then 't'.
      out.push_back(b);
      ++i;
    } else {
      out.push_back(c);
      i += static_cast<std::size_t>(extra) + 1;
    }
  }
  return out;
}

// Encodes 1 to 4 bytes by range; for example, theta U+03B8 (below 0x800) becomes 0xCE 0xB8.
// Together with Code_Points, this turns Latin-1 bytes into UTF-8.
std::string Utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- Palette: Okabe and Ito's colours, told apart in grey by lightness and style ----

constexpr Color Black_Ink{0, 0, 0};
constexpr Color Okabe_Blue{0, 114, 178};
constexpr Color Sky_Blue{86, 180, 233};
constexpr Color Reddish_Purple{204, 121, 167};
constexpr Color Orange{230, 159, 0};
constexpr Color Vermillion{213, 94, 0};
constexpr Color Bluish_Green{0, 158, 115};
constexpr Color Dark_Grey{96, 96, 96};
constexpr Color Light_Grey{150, 150, 150};

// Observed: black open circles. Calculated: a 1.25 pt blue line (grey level
// about 87 of 255). Curves 1-3: thin solid lines in light colours (grey
// levels 150-160); curves 4-6: thin dash-dot lines. Background: dashed dark
// grey. The style tells the series apart where the grey levels meet.
Stroke Curve_Stroke(int k) {
  static constexpr std::array<Color, 6> colours{Sky_Blue, Reddish_Purple, Orange, Vermillion, Bluish_Green, Dark_Grey};
  // k counts from 1; the colours repeat every six curves, so curve 7 takes curve 1's colour and
  // style.
  const auto i = static_cast<std::size_t>((k - 1) % 6);
  return {colours[i], Thin_Line_Points, i < 3 ? Dash::Solid : Dash::Dash_Dot};
}

// ---- Page geometry ------------------------------------------------------------------

constexpr double Margin = 6;           // no text nearer the page's edge
// All page lengths here are in points.
constexpr double Tick_Length = 3;      // outward tick marks
constexpr double Label_Gap = 2;        // between a tick and its label
constexpr double Title_Gap = 3;        // between tick labels and the axis title
constexpr double Panel_Gap = 8;        // between the pattern and the difference panel
constexpr double Reflection_Row = 9;   // the row of reflection marks under the pattern
constexpr double Headroom = 0.05;      // of the intensity span, above the highest value
constexpr double Difference_Share = 0.24;  // of the panels' height
constexpr double Legend_Row = 10;
constexpr double Legend_Sample = 16;
constexpr double Legend_Padding = 3;
constexpr double Legend_Inset = 4;

// Compared with the raw values, so a series that is only zeros or negative counts as empty.
constexpr double Series_Floor = 1e-10;  // a calculated series never above this is empty

// Fixed notation with exactly `decimals` digits, for example Number(2.5, 2) gives "2.50".
std::string Number(double v, int decimals) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  return std::string(buffer, r.ptr);
}

// The arrays count from 1: index 0 is skipped, and indices 1 to n are checked within the array's
// size.
bool Rises_Above_Floor(const Real_Array& values, Int n) {
  for (Int k = 1; k <= n && static_cast<std::size_t>(k) < values.size(); ++k)
    if (values[static_cast<std::size_t>(k)] > Series_Floor) return true;
  return false;
}

// One series in data units, kept until page coordinates are known.
struct Data_Series {
  Series::Kind kind;
  std::string name;
  Stroke stroke;
  bool markers = false;
  std::vector<double> values;  // over the points of the fitted range
};

// By default, frames and ticks are thin solid black.
Line Make_Line(Point a, Point b, Stroke s = {Black_Ink, Thin_Line_Points, Dash::Solid}) { return {a, b, s}; }

// Labels of `ticks`, spaced at least `least_spacing` points apart along the
// axis: the densest nice ticks that allow it, from `most_dense` labelled
// ticks down to four.
std::vector<double> Spaced_Ticks(double low, double high, double page_span, int most_dense,
                                 double (*needed)(const std::vector<double>&, int), int* decimals) {
  // Tries requested counts from most_dense down to 4 and keeps the first result whose page spacing
  // meets `needed`. For example, 10 to 90 asked for 8 gives step 10 (nine ticks), which is 50 pt
  // apart across 400 pt.
  std::vector<double> ticks;
  for (int least = most_dense; least >= 4; --least) {
    ticks = Nice_Ticks(low, high, least, decimals);
    // With fewer than two ticks there is no spacing to measure.
    if (ticks.size() < 2) return ticks;
    const double spacing = page_span * (ticks[1] - ticks[0]) / (high - low);
    if (spacing >= needed(ticks, *decimals)) return ticks;
  }
  return ticks;
}

double Widest_Label(const std::vector<double>& ticks, int decimals) {
  double w = 0;
  for (double t : ticks) w = std::max(w, Text_Width(Tick_Label(t, decimals), Label_Points));
  return w;
}

// A horizontal label needs its widest label plus 6 pt; a vertical one needs 1.6 label heights,
// whatever the ticks.
double Horizontal_Need(const std::vector<double>& ticks, int decimals) { return Widest_Label(ticks, decimals) + 6; }
double Vertical_Need(const std::vector<double>&, int) { return Label_Points * 1.6; }

}  // namespace

// Lengths in points, alternating drawn and blank; empty means solid. The SVG surface uses them as
// they are, and Qt divides them by the pen width.
std::vector<double> Dash_Pattern(Dash d) {
  switch (d) {
    case Dash::Solid: return {};
    case Dash::Dashed: return {4, 2};
    case Dash::Dash_Dot: return {4, 1.5, 1, 1.5};
    case Dash::Dotted: return {1, 1.5};
  }
  return {};
}

// For example, "θ" at 8 pt is 1253 / 2048 × 8, about 4.89 pt.
double Text_Width(std::string_view text, double size) {
  double units = 0;
  for (char32_t c : Code_Points(text)) units += Advance(c);
  return units / Units_Per_Em * size;
}

// For upright text anchored Middle at (10, 100) with w = 20, start is −10, so the box runs from y
// 90 to 110 and from x 10 − up to 10 + down.
Box Text_Box(const Text& t) {
  const double w = Text_Width(t.text, t.size);
  const double start = t.anchor == Anchor::Start ? 0 : t.anchor == Anchor::Middle ? -w / 2 : -w;
  // Along the baseline: start .. start + w; across it: -ascent .. +descent.
  const double up = Ascent * t.size, down = Descent * t.size;
  if (!t.upright) return {t.at.x + start, t.at.y - up, t.at.x + start + w, t.at.y + down};
  // Turned by -90 degrees: the baseline runs upwards, the ascent to the left.
  return {t.at.x - up, t.at.y - start - w, t.at.x + down, t.at.y - start};
}

std::vector<double> Nice_Ticks(double low, double high, int least_count, int* decimals) {
  std::vector<double> ticks;
  // A reversed, empty or non-finite range gives no ticks.
  if (!(high > low) || !std::isfinite(low) || !std::isfinite(high)) return ticks;
  const double span = high - low;
  // From a step of the whole span downwards: 5, 2, 1 times each power of ten.
  int e = static_cast<int>(std::ceil(std::log10(span)));
  for (int tries = 0; tries < 60; ++tries, --e) {
    for (int m : {5, 2, 1}) {
      const double step = m * std::pow(10.0, e);
      // The 1e-9 allowance keeps bounds that are multiples of the step despite rounding.
      const double first = std::ceil(low / step - 1e-9), last = std::floor(high / step + 1e-9);
      if (last - first + 1 < least_count) continue;
      ticks.clear();
      // A zero tick is stored as an exact 0.0, so it never prints as negative zero.
      for (double k = first; k <= last; ++k) ticks.push_back(k == 0 ? 0.0 : k * step);
      // Decimals follow the step's decade, for example a step of 0.2 (e = −1) gives one decimal.
      if (decimals) *decimals = std::max(0, -e);
      return ticks;
    }
  }
  return ticks;
}

std::string Tick_Label(double v, int decimals) {
  std::string text = Number(std::fabs(v), decimals);
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  // The sign is added only if the printed digits are not all zero, so −0.004 at two decimals
  // prints "0.00"; other negatives take U+2212.
  return v < 0 && !zero ? "\u2212" + text : text;
}

Layout Make_Layout(const App_State& s, const Request& r) {
  // n is the number of points shown, limited by the fitted range and by Obs_Range, whose index 0
  // is unused.
  const Int n = std::min<Int>(s.Nb_Points_Range, static_cast<Int>(s.Obs_Range.size()) - 1);
  if (n < 1) throw Float_Error("The fitted range holds no observed point: there is nothing to draw.");

  Layout l;
  // Sizes are clamped in inches, then converted to points.
  l.width = std::clamp(r.width_inches, Least_Inches, Most_Inches) * Points_Per_Inch;
  l.height = std::clamp(r.height_inches, Least_Inches, Most_Inches) * Points_Per_Inch;

  // ---- The data, as the plot shows them.
  std::vector<double> two_theta(static_cast<std::size_t>(n));
  for (Int k = 1; k <= n; ++k)
    two_theta[static_cast<std::size_t>(k - 1)] = static_cast<double>(s.Range_Start + (k - 1) * s.Pattern_Step);
  // Copies the 1-based entries 1 to n to 0-based positions; entries missing from a short array
  // stay 0.
  auto values_of = [n](const Real_Array& a) {
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    for (Int k = 1; k <= n && static_cast<std::size_t>(k) < a.size(); ++k)
      v[static_cast<std::size_t>(k - 1)] = static_cast<double>(a[static_cast<std::size_t>(k)]);
    return v;
  };
  std::vector<Data_Series> main;
  // The background: the one asked for, else the series refined with the
  // curves as the model wrote it over the range (with the calculated
  // pattern, which holds it). The curves then stand on it, as the plot
  // shows them.
  std::vector<double> refined_background;
  // A requested background (more than index 0) comes first. refined_background then stays empty,
  // and the curves are drawn on their own values.
  if (r.background.size() > 1) {
    main.push_back({Series::Kind::Background, "Background", {Dark_Grey, Thin_Line_Points, Dash::Dashed}, false,
                    values_of(r.background)});
  } else if (!s.Hide_Calculated && s.Bkg_Terms > 0 && !s.Curve_Profile.empty() &&
             s.Curve_Profile[0].size() > static_cast<std::size_t>(n)) {
    // Kept so that each curve below is lifted by the background it was refined on.
    refined_background = values_of(s.Curve_Profile[0]);
    main.push_back(
        {Series::Kind::Background, "Background", {Dark_Grey, Thin_Line_Points, Dash::Dashed}, false, refined_background});
  }
  // The calculated line and the difference only appear if the calculated pattern is shown and
  // rises above the floor.
  const bool calculated = !s.Hide_Calculated && Rises_Above_Floor(s.Calc_Range, n);
  if (!s.Hide_Calculated) {
    const Int curves = std::min<Int>(s.Nb_Curves, static_cast<Int>(s.Curve_Profile.size()) - 1);
    for (Int m = 1; m <= curves; ++m) {
      const Real_Array& profile = s.Curve_Profile[static_cast<std::size_t>(m)];
      // Curves that never rise above the floor get no series and no legend entry.
      if (!Rises_Above_Floor(profile, n)) continue;
      std::vector<double> values = values_of(profile);
      for (std::size_t i = 0; i < refined_background.size(); ++i) values[i] += refined_background[i];
      main.push_back({Series::Kind::Curve, "Curve " + std::to_string(m), Curve_Stroke(m), false, std::move(values)});
    }
  }
  main.push_back({Series::Kind::Observed, "Observed", {Black_Ink, Thin_Line_Points, Dash::Solid}, true,
                  values_of(s.Obs_Range)});
  if (calculated)
    main.push_back({Series::Kind::Calculated, "Calculated", {Okabe_Blue, Calculated_Line_Points, Dash::Solid}, false,
                    values_of(s.Calc_Range)});
  std::vector<double> difference;
  if (r.difference) {
    // The difference is computed here but filled into points only when `calculated` holds.
    const std::vector<double> obs = values_of(s.Obs_Range), calc = values_of(s.Calc_Range);
    difference.resize(obs.size());
    for (std::size_t i = 0; i < obs.size(); ++i) difference[i] = obs[i] - calc[i];
  }

  // ---- Axes' ranges.
  double x_low = two_theta.front(), x_high = static_cast<double>(s.Range_End);
  // A degenerate x range is widened by half a step each side, for example a step of 0.02 gives
  // ±0.01 around the first point.
  if (!(x_high > x_low)) {
    const double half = s.Pattern_Step > 0 ? static_cast<double>(s.Pattern_Step) / 2 : 0.5;
    x_high = x_low + half;
    x_low -= half;
  }
  // Both y limits start at 0, so the intensity axis always includes zero.
  double y_low = 0, y_high = 0;
  for (const Data_Series& d : main)
    for (double v : d.values)
      if (std::isfinite(v)) y_low = std::min(y_low, v), y_high = std::max(y_high, v);
  if (!(y_high > y_low)) y_high = y_low + 1;
  // The data maximum is kept without headroom so that the legend rescaling below works from it.
  const double data_high = y_high;
  // For example, data from 0 to 1000 give an axis up to 1050.
  y_high += Headroom * (y_high - y_low);
  double d_half = 0;
  for (double v : difference)
    if (std::isfinite(v)) d_half = std::max(d_half, std::fabs(v));
  if (d_half == 0) d_half = 1;

  // ---- Vertical stack: title, pattern panel, reflection row, difference
  // panel, x tick labels, x title.
  const bool titled = r.title;
  std::string title_text;
  if (titled) {
    title_text = s.Sample_Name;
    while (!title_text.empty() && (title_text.back() == ' ' || title_text.back() == '\r')) title_text.pop_back();
    if (title_text.find_first_not_of(' ') == std::string::npos) {
      const std::size_t slash = s.File_Name.find_last_of('/');
      title_text = slash == std::string::npos ? s.File_Name : s.File_Name.substr(slash + 1);
    }
    title_text = Utf8(Code_Points(title_text));  // bytes that are not UTF-8 read as Latin-1
  }
  // Room above the panels: a full title line plus 4 pt, or else half a label's ascent for the top
  // tick label.
  const double top = Margin + (titled ? (Ascent + Descent) * Title_Points + 4 : Ascent * Label_Points / 2);
  // The stack is built upwards from the bottom margin: x title baseline, x label baseline, then
  // the lowest panel's bottom below the ticks.
  const double x_title_baseline = l.height - Margin - Descent * Axis_Title_Points;
  const double x_labels_baseline = x_title_baseline - Ascent * Axis_Title_Points - Title_Gap - Descent * Label_Points;
  const double lowest_bottom = x_labels_baseline - Cap_Height * Label_Points - Label_Gap - Tick_Length;
  const double refl = r.reflections ? Reflection_Row : 0;
  // Panel height left after the reflection row and the gap; the difference panel takes 24 % of it.
  const double panels = lowest_bottom - top - refl - (r.difference ? Panel_Gap : 0);
  const double diff_h = r.difference ? Difference_Share * panels : 0;
  const double main_h = panels - diff_h;

  // ---- Intensity ticks, whose labels fix the left margin.
  int y_decimals = 0;
  std::vector<double> y_ticks = Spaced_Ticks(y_low, y_high, main_h, 6, Vertical_Need, &y_decimals);
  double label_w = Widest_Label(y_ticks, y_decimals);
  std::vector<double> d_ticks;
  int d_decimals = 0;
  if (r.difference) {
    // The largest nice step within the largest difference: -step, 0, +step.
    const std::vector<double> t = Nice_Ticks(-d_half, d_half, 3, &d_decimals);
    // For example, d_half 37 gives Nice_Ticks steps of 20, so the ticks are −20, 0, 20; a single
    // tick falls back to d_half itself.
    const double step = t.size() > 1 ? t[1] - t[0] : d_half;
    d_ticks = {-step, 0.0, step};
    label_w = std::max(label_w, Widest_Label(d_ticks, d_decimals));
  }
  // The left margin holds the upright axis title, a gap, the widest y label (pattern or
  // difference), a gap and the tick.
  const double left = Margin + (Ascent + Descent) * Axis_Title_Points + Title_Gap + label_w + Label_Gap + Tick_Length;

  // ---- 2-theta ticks; the right margin holds half of the last label.
  double right = l.width - Margin;
  int x_decimals = 0;
  std::vector<double> x_ticks;
  // If the last x label would reach past the right margin, the plot is narrowed once and the ticks
  // are chosen again.
  for (int pass = 0; pass < 2; ++pass) {
    x_ticks = Spaced_Ticks(x_low, x_high, right - left, 8, Horizontal_Need, &x_decimals);
    if (x_ticks.empty()) break;
    const double last_half = Text_Width(Tick_Label(x_ticks.back(), x_decimals), Label_Points) / 2;
    const double last_page = left + (x_ticks.back() - x_low) * (right - left) / (x_high - x_low);
    const double overhang = last_page + last_half - (l.width - Margin);
    if (overhang <= 0) break;
    // The overhang is scaled by span / (last tick − x_low), because narrowing moves the last tick
    // in proportion. One more point gives slack.
    right = l.width - Margin - overhang * (x_high - x_low) / (x_ticks.back() - x_low) - 1;
  }

  l.x.low = x_low;
  l.x.high = x_high;
  l.x.page_low = left;
  l.x.page_high = right;
  l.x.ticks = x_ticks;
  for (double t : x_ticks) l.x.labels.push_back(Tick_Label(t, x_decimals));

  l.main.box = {left, top, right, top + main_h};
  l.main.y.low = y_low;
  l.main.y.high = y_high;
  // Page y grows downwards, so the low value maps to the box's bottom.
  l.main.y.page_low = l.main.box.bottom;
  l.main.y.page_high = l.main.box.top;
  l.main.y.ticks = y_ticks;
  for (double t : y_ticks) l.main.y.labels.push_back(Tick_Label(t, y_decimals));

  if (r.difference) {
    Panel d;
    d.box = {left, l.main.box.bottom + refl + Panel_Gap, right, l.main.box.bottom + refl + Panel_Gap + diff_h};
    // The range ±1.2 × d_half keeps the largest difference inside the frame.
    d.y.low = -1.2 * d_half;
    d.y.high = 1.2 * d_half;
    d.y.page_low = d.box.bottom;
    d.y.page_high = d.box.top;
    d.y.ticks = d_ticks;
    for (double t : d_ticks) d.y.labels.push_back(Tick_Label(t, d_decimals));
    l.difference = d;
  }
  // The lowest panel takes the outward x ticks and sits above the x labels.
  const Panel& lowest = l.difference ? *l.difference : l.main;

  // ---- Series in page coordinates, in drawing order: background, curves,
  // observed, calculated; the difference in its panel.
  for (const Data_Series& d : main) {
    Series se;
    se.kind = d.kind;
    se.name = d.name;
    se.stroke = d.stroke;
    se.markers = d.markers;
    se.points.reserve(d.values.size());
    for (std::size_t i = 0; i < d.values.size(); ++i)
      if (std::isfinite(d.values[i])) se.points.push_back({l.x.Page(two_theta[i]), l.main.y.Page(d.values[i])});
    l.series.push_back(std::move(se));
  }
  if (l.difference) {
    Series se;
    se.kind = Series::Kind::Difference;
    se.name = "Obs \u2212 Calc";
    se.stroke = {Bluish_Green, Thin_Line_Points, Dash::Solid};
    se.in_difference = true;
    // Without a calculated pattern, the difference series stays empty: Draw skips it and the
    // legend leaves it out.
    if (calculated)
      for (std::size_t i = 0; i < difference.size(); ++i)
        if (std::isfinite(difference[i]))
          se.points.push_back({l.x.Page(two_theta[i]), l.difference->y.Page(difference[i])});
    l.series.push_back(std::move(se));
  }

  // ---- Legend: every series, in a column, in a top corner of the pattern
  // panel where no data run; if neither corner is free the intensity axis
  // gets the headroom that frees the right one.
  std::vector<const Series*> order;
  // Legend order is fixed by kind, not by drawing order.
  for (Series::Kind k : {Series::Kind::Observed, Series::Kind::Calculated, Series::Kind::Curve,
                         Series::Kind::Background, Series::Kind::Difference})
    for (const Series& se : l.series)
      if (se.kind == k && !(k == Series::Kind::Difference && se.points.empty())) order.push_back(&se);
  double text_w = 0;
  for (const Series* se : order) text_w = std::max(text_w, Text_Width(se->name, Label_Points));
  // Padding on both sides, the 16 pt sample line, a 4 pt gap and the widest name.
  const double legend_w = 2 * Legend_Padding + Legend_Sample + 4 + text_w;
  const double legend_h = 2 * Legend_Padding + Legend_Row * static_cast<double>(order.size());
  auto clear_of_data = [&l](const Box& b) {
    for (const Series& se : l.series) {
      if (se.in_difference) continue;
      for (std::size_t i = 0; i < se.points.size(); ++i) {
        // Each segment's bounding box grows by 1.5 pt; the last point forms a zero-length segment.
        // Series in the difference panel are ignored.
        const Point a = se.points[i], z = i + 1 < se.points.size() ? se.points[i + 1] : a;
        const Box seg{std::min(a.x, z.x) - 1.5, std::min(a.y, z.y) - 1.5, std::max(a.x, z.x) + 1.5,
                      std::max(a.y, z.y) + 1.5};
        if (seg.Overlaps(b)) return false;
      }
    }
    return true;
  };
  const Box top_right{right - Legend_Inset - legend_w, top + Legend_Inset, right - Legend_Inset, top + Legend_Inset + legend_h};
  const Box top_left{left + Legend_Inset, top + Legend_Inset, left + Legend_Inset + legend_w, top + Legend_Inset + legend_h};
  if (clear_of_data(top_right)) {
    l.legend_box = top_right;
  } else if (clear_of_data(top_left)) {
    l.legend_box = top_left;
  } else {
    // The highest value brought down to the legend's lower edge.
    const double free = main_h - (legend_h + Legend_Inset + 2);
    // needed_high solves (data_high − y_low) / (needed_high − y_low) × main_h = free. The squeeze
    // stops at 30 % of the panel. For example, main_h 200, legend_h 36, data 0 to 1000 give free
    // 158 and needed_high about 1266.
    const double needed_high = y_low + (data_high - y_low) * main_h / std::max(free, main_h * 0.3);
    if (needed_high > y_high) {
      // Points already placed are pulled towards the box's bottom by the ratio of the old span to
      // the new one, instead of being recomputed.
      const double scale = (y_high - y_low) / (needed_high - y_low);
      int decimals = 0;
      l.main.y.high = needed_high;
      l.main.y.ticks = Spaced_Ticks(y_low, needed_high, main_h, 6, Vertical_Need, &decimals);
      l.main.y.labels.clear();
      for (double t : l.main.y.ticks) l.main.y.labels.push_back(Tick_Label(t, decimals));
      for (Series& se : l.series)
        if (!se.in_difference)
          for (Point& p : se.points) p.y = l.main.box.bottom - (l.main.box.bottom - p.y) * scale;
    }
    // The legend goes top right whether or not the axis was raised.
    l.legend_box = top_right;
  }

  // ---- Frames, ticks, the zero line of the difference.
  auto frame = [&l](const Box& b) {
    l.lines.push_back(Make_Line({b.left, b.top}, {b.right, b.top}));
    l.lines.push_back(Make_Line({b.right, b.top}, {b.right, b.bottom}));
    l.lines.push_back(Make_Line({b.right, b.bottom}, {b.left, b.bottom}));
    l.lines.push_back(Make_Line({b.left, b.bottom}, {b.left, b.top}));
  };
  auto y_axis = [&l](const Panel& p) {
    for (std::size_t i = 0; i < p.y.ticks.size(); ++i) {
      // Labels are right-aligned before the tick; their baseline is lowered by half a cap height
      // so the digits centre on it.
      const double y = p.y.Page(p.y.ticks[i]);
      l.lines.push_back(Make_Line({p.box.left - Tick_Length, y}, {p.box.left, y}));
      if (!p.y.labels[i].empty())
        l.texts.push_back({p.y.labels[i], {p.box.left - Tick_Length - Label_Gap, y + Cap_Height * Label_Points / 2},
                           Anchor::End, Label_Points, false});
    }
  };
  frame(l.main.box);
  y_axis(l.main);
  if (l.difference) {
    frame(l.difference->box);
    const double zero = l.difference->y.Page(0);
    l.lines.push_back(Make_Line({l.difference->box.left, zero}, {l.difference->box.right, zero},
                                {Light_Grey, Thin_Line_Points, Dash::Dotted}));
    // The difference's labels must keep clear of the pattern's lowest one.
    const std::size_t first_text = l.texts.size();
    y_axis(*l.difference);
    // Only the main panel's y labels come before first_text, so any difference label overlapping
    // one of them is dropped.
    for (std::size_t i = first_text; i < l.texts.size();) {
      bool clash = false;
      for (std::size_t j = 0; j < first_text; ++j) clash |= Text_Box(l.texts[i]).Overlaps(Text_Box(l.texts[j]));
      if (clash) l.texts.erase(l.texts.begin() + static_cast<std::ptrdiff_t>(i));
      else ++i;
    }
  }
  for (std::size_t i = 0; i < l.x.ticks.size(); ++i) {
    const double x = l.x.Page(l.x.ticks[i]);
    l.lines.push_back(Make_Line({x, lowest.box.bottom}, {x, lowest.box.bottom + Tick_Length}));
    // Inward marks on the panels above the lowest, whose lower edge has
    // the reflections or the difference panel below it.
    if (l.difference) l.lines.push_back(Make_Line({x, l.main.box.bottom}, {x, l.main.box.bottom - Tick_Length}));
    // Each x label is centred under its tick on the shared label baseline.
    l.texts.push_back({l.x.labels[i], {x, x_labels_baseline}, Anchor::Middle, Label_Points, false});
  }

  // ---- Reflection marks under the pattern.
  if (r.reflections) {
    // Peak positions count from 1; marks outside the x range are skipped, and each takes its
    // curve's colour within the row less 1.5 pt at each end.
    const Int curves = std::min<Int>(s.Nb_Curves, static_cast<Int>(s.Pos_Alpha1.size()) - 1);
    for (Int m = 1; m <= curves; ++m) {
      const double at = static_cast<double>(s.Pos_Alpha1[static_cast<std::size_t>(m)]);
      if (!(at >= x_low && at <= x_high)) continue;
      const double x = l.x.Page(at);
      l.reflections.push_back({{x, l.main.box.bottom + 1.5}, {x, l.main.box.bottom + Reflection_Row - 1.5}, Curve_Stroke(m)});
    }
  }

  // ---- Axis titles and the title.
  l.texts.push_back({"2\u03b8 (\u00b0)", {(left + right) / 2, x_title_baseline}, Anchor::Middle, Axis_Title_Points, false});
  // Turned upright, the title's ascent lies towards the left margin, so a baseline at Margin +
  // ascent keeps it inside.
  l.texts.push_back({"Intensity (counts)", {Margin + Ascent * Axis_Title_Points, (l.main.box.top + l.main.box.bottom) / 2},
                     Anchor::Middle, Axis_Title_Points, true});
  if (titled && !title_text.empty())
    l.texts.push_back({title_text, {(left + right) / 2, Margin + Ascent * Title_Points}, Anchor::Middle, Title_Points, false});

  for (std::size_t i = 0; i < order.size(); ++i) {
    const Series& se = *order[i];
    Legend_Entry e;
    e.name = se.name;
    e.stroke = se.stroke;
    e.markers = se.markers;
    // Rows are Legend_Row apart; the sample line runs through the row's middle, and the name's
    // baseline sits half a cap height lower.
    const double mid = l.legend_box.top + Legend_Padding + Legend_Row * (static_cast<double>(i) + 0.5);
    e.sample_start = {l.legend_box.left + Legend_Padding, mid};
    e.sample_end = {l.legend_box.left + Legend_Padding + Legend_Sample, mid};
    e.text = {se.name, {e.sample_end.x + 4, mid + Cap_Height * Label_Points / 2}, Anchor::Start, Label_Points, false};
    l.legend.push_back(std::move(e));
  }
  return l;
}

// Painting order: white page, clipped series, unclipped frames and ticks, reflection marks, the
// legend on a white box over any data, then texts.
void Draw(const Layout& l, Surface& s) {
  s.Fill({0, 0, l.width, l.height}, White);
  for (const Series& se : l.series) {
    if (se.points.empty()) continue;
    // Only series marked in_difference read l.difference, and Make_Layout creates those only
    // together with that panel.
    s.Clip(se.in_difference ? l.difference->box : l.main.box);
    if (se.markers)
      s.Circles(se.points, Marker_Diameter_Points, se.stroke);
    else
      s.Polyline(se.points, se.stroke);
  }
  s.Clip(std::nullopt);
  for (const Line& ln : l.lines) s.Polyline({ln.a, ln.b}, ln.stroke);
  for (const Reflection_Mark& m : l.reflections) s.Polyline({m.top, m.bottom}, m.stroke);
  if (!l.legend.empty()) {
    s.Fill(l.legend_box, White);
    for (const Legend_Entry& e : l.legend) {
      if (e.markers)
        s.Circles({{(e.sample_start.x + e.sample_end.x) / 2, e.sample_start.y}}, Marker_Diameter_Points, e.stroke);
      else
        s.Polyline({e.sample_start, e.sample_end}, e.stroke);
      s.Draw_Text(e.text);
    }
  }
  for (const Text& t : l.texts) s.Draw_Text(t);
}

// ---- SVG ----------------------------------------------------------------------------

namespace {

// Two decimals, with magnitudes below 0.005 snapped to 0, so −0.004 prints "0.00" rather than
// "-0.00".
std::string Svg_Number(double v) { return Number(std::fabs(v) < 0.005 ? 0.0 : v, 2); }

std::string Svg_Colour(Color c) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "#";
  // Two hex digits per channel, for example {0, 114, 178} gives "#0072b2".
  for (std::uint8_t v : {c.r, c.g, c.b}) {
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

// Text content of an element: markup characters escaped; control
// characters, which XML 1.0 cannot hold, left out.
std::string Svg_Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Bytes from 0x20 up pass through, so multi-byte UTF-8 stays intact; control characters
        // other than tab, newline included, are dropped.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

class Svg_Surface final : public Surface {
 public:
  // Elements collected in Draw's order; Svg_Text wraps them.
  std::string body;

  void Fill(const Box& b, Color c) override {
    body += "<rect x=\"" + Svg_Number(b.left) + "\" y=\"" + Svg_Number(b.top) + "\" width=\"" + Svg_Number(b.Width()) +
            "\" height=\"" + Svg_Number(b.Height()) + "\" fill=\"" + Svg_Colour(c) + "\"/>\n";
  }
  void Polyline(const std::vector<Point>& points, const Stroke& s) override {
    body += "<polyline fill=\"none\"" + Stroke_Attributes(s) + " points=\"";
    for (std::size_t i = 0; i < points.size(); ++i)
      body += (i ? " " : "") + Svg_Number(points[i].x) + "," + Svg_Number(points[i].y);
    body += "\"/>\n";
  }
  void Circles(const std::vector<Point>& centres, double diameter, const Stroke& s) override {
    const double r = diameter / 2;
    // Each circle is drawn as two half-circle arcs, from its leftmost point to the rightmost and
    // back.
    const std::string arc = "a" + Svg_Number(r) + "," + Svg_Number(r) + " 0 1,0 ";
    body += "<path fill=\"none\"" + Stroke_Attributes(s) + " d=\"";
    for (const Point& p : centres)
      body += "M" + Svg_Number(p.x - r) + "," + Svg_Number(p.y) + arc + Svg_Number(diameter) + ",0" + arc +
              Svg_Number(-diameter) + ",0";
    body += "\"/>\n";
  }
  void Draw_Text(const Text& t) override {
    body += "<text x=\"" + Svg_Number(t.at.x) + "\" y=\"" + Svg_Number(t.at.y) + "\" font-size=\"" + Svg_Number(t.size) + "\"";
    if (t.anchor != Anchor::Start) body += t.anchor == Anchor::Middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
    // The text is rotated about its anchor, matching the Qt surface and Text_Box.
    if (t.upright) body += " transform=\"rotate(-90 " + Svg_Number(t.at.x) + " " + Svg_Number(t.at.y) + ")\"";
    body += ">" + Svg_Escaped(t.text) + "</text>\n";
  }
  // Each call closes the open group first, so groups never nest; every new clip gets a unique id
  // from the counter.
  void Clip(const std::optional<Box>& b) override {
    if (clipped_) body += "</g>\n";
    clipped_ = b.has_value();
    if (!b) return;
    const std::string id = "clip" + std::to_string(++clips_);
    body += "<clipPath id=\"" + id + "\"><rect x=\"" + Svg_Number(b->left) + "\" y=\"" + Svg_Number(b->top) +
            "\" width=\"" + Svg_Number(b->Width()) + "\" height=\"" + Svg_Number(b->Height()) + "\"/></clipPath>\n";
    body += "<g clip-path=\"url(#" + id + ")\">\n";
  }
  // Closes any group left open; if none is open, it adds nothing.
  void Close() { Clip(std::nullopt); }

 private:
  static std::string Stroke_Attributes(const Stroke& s) {
    std::string a = " stroke=\"" + Svg_Colour(s.color) + "\" stroke-width=\"" + Svg_Number(s.width) +
                    "\" stroke-linejoin=\"round\"";
    const std::vector<double> dashes = Dash_Pattern(s.dash);
    if (!dashes.empty()) {
      a += " stroke-dasharray=\"";
      for (std::size_t i = 0; i < dashes.size(); ++i) a += (i ? " " : "") + Svg_Number(dashes[i]);
      a += "\"";
    }
    return a;
  }
  bool clipped_ = false;
  int clips_ = 0;
};

}  // namespace

std::string Svg_Text(const Layout& l) {
  Svg_Surface s;
  Draw(l, s);
  s.Close();
  // Physical size in inches to three decimals; the viewBox is in points, so one user unit equals
  // one point.
  const std::string w = Number(l.width / Points_Per_Inch, 3), h = Number(l.height / Points_Per_Inch, 3);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "in\" height=\"" + h +
         "in\" viewBox=\"0 0 " + Svg_Number(l.width) + " " + Svg_Number(l.height) + "\">\n"
         "<title>Tessaly plot</title>\n"
         "<g font-family=\"'DejaVu Sans', sans-serif\">\n" +
         s.body + "</g>\n</svg>\n";
}

}  // namespace tessaly::Figure
