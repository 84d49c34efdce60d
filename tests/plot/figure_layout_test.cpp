// The figure for print, laid out without any font library: page size in
// points, nice ticks, text sizes and line widths, texts clear of each other
// and of the page's edges, one title per axis, the legend's entries and its
// place clear of the data, the difference panel, reflection marks, a palette
// that survives greyscale, and the SVG it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fit/refinement_patterns.h"
#include "fit/reliability.h"
#include "plot/figure_layout.h"
#include "support/fake_ui.h"

namespace tessaly::Figure {
namespace {

// Two doublets over 28..36 degrees with their curves typed a little off, so
// the calculated pattern, the curves and Obs - Calc are all non-trivial.
App_State Two_Curves() {
  App_State s = testing::Synthetic_Pattern(28, 0.02L, 401, {{4, 30.0L, 1000, 0.3L}, {1, 33.0L, 600, 0.25L}}, 0.02L, 40);
  s.Sample_Name = "Quartz, 40 kV";
  testing::Type_Curve(s, 1, 4, 30.05L, 900, 0.28L);
  testing::Type_Curve(s, 2, 1, 33.02L, 560, 0.27L);
  s.Hide_Calculated = false;
  testing::Fake_Ui ui;
  TForm5::Reliab_Fact(s, ui);
  return s;
}

// Luminance (ITU-R BT.601, what a greyscale conversion keeps) of a colour.
double Grey(Color c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// A tick step is 1, 2 or 5 times a power of ten.
bool Nice_Step(double step) {
  const double e = std::floor(std::log10(step));
  const double m = step / std::pow(10.0, e);
  return std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 5) < 1e-9;
}

std::vector<std::string> Legend_Names(const Layout& l) {
  std::vector<std::string> names;
  for (const Legend_Entry& e : l.legend) names.push_back(e.name);
  return names;
}

int Count_Texts(const Layout& l, const std::string& t) {
  return static_cast<int>(std::count_if(l.texts.begin(), l.texts.end(), [&](const Text& x) { return x.text == t; }));
}

}  // namespace

TEST(Figure_Ticks, NiceStepsWithAtLeastTheCountAsked) {
  struct Case {
    double low, high;
    int least;
    std::vector<double> ticks;
    int decimals;
  } const cases[] = {
      {0, 5250, 4, {0, 1000, 2000, 3000, 4000, 5000}, 0},
      {36, 42, 4, {36, 38, 40, 42}, 0},
      {10.37, 79.99, 4, {20, 30, 40, 50, 60, 70}, 0},
      {-250, 250, 3, {-200, 0, 200}, 0},
      {0.001, 0.0042, 4, {0.001, 0.002, 0.003, 0.004}, 3},
      {28, 36, 8, {28, 29, 30, 31, 32, 33, 34, 35, 36}, 0},
      {36, 42, 8, {36, 36.5, 37, 37.5, 38, 38.5, 39, 39.5, 40, 40.5, 41, 41.5, 42}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    int decimals = -1;
    const std::vector<double> t = Nice_Ticks(c.low, c.high, c.least, &decimals);
    ASSERT_EQ(t.size(), c.ticks.size());
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-12);
    EXPECT_EQ(decimals, c.decimals);
  }
  EXPECT_TRUE(Nice_Ticks(5, 5, 4).empty());
}

TEST(Figure_Ticks, LabelsUseThePointAndATrueMinus) {
  EXPECT_EQ(Tick_Label(-200, 0), "\u2212" "200");
  EXPECT_EQ(Tick_Label(0, 1), "0.0");
  EXPECT_EQ(Tick_Label(-0.0001, 2), "0.00");
  EXPECT_EQ(Tick_Label(37.5, 1), "37.5");
  EXPECT_EQ(Tick_Label(5000, 0), "5000");
}

// DejaVu Sans advance widths (units of 1/2048 em): digits 1303, "2" 1303,
// theta 1253, space 651, "(" 799, degree sign 1024, ")" 799.
TEST(Figure_Text, WidthsAreDejaVuSansAdvances) {
  EXPECT_NEAR(Text_Width("0", 10), 1303.0 / 2048 * 10, 1e-12);
  EXPECT_NEAR(Text_Width("2\u03b8 (\u00b0)", 9), (1303 + 1253 + 651 + 799 + 1024 + 799) / 2048.0 * 9, 1e-12);
  EXPECT_NEAR(Text_Width("\u2212" "1", 8), (1716 + 1303) / 2048.0 * 8, 1e-12);
}

TEST(Figure_Layout, PageTextsAndLinesAsJournalsAsk) {
  const App_State s = Two_Curves();
  for (const bool difference : {false, true}) {
    for (const auto& [w, h] : {std::pair{6.5, 4.3}, std::pair{3.3, 2.5}}) {
      SCOPED_TRACE(std::to_string(w) + (difference ? " with difference" : ""));
      Request r;
      r.width_inches = w;
      r.height_inches = h;
      r.difference = difference;
      r.reflections = true;
      r.title = true;
      const Layout l = Make_Layout(s, r);
      EXPECT_DOUBLE_EQ(l.width, w * 72);
      EXPECT_DOUBLE_EQ(l.height, h * 72);

      // Text of 8 pt and more, lines of 0.75 pt and more.
      std::vector<Text> texts = l.texts;
      for (const Legend_Entry& e : l.legend) texts.push_back(e.text);
      for (const Text& t : texts) EXPECT_GE(t.size, 8) << t.text;
      for (const Series& se : l.series) EXPECT_GE(se.stroke.width, 0.75) << se.name;
      for (const Line& ln : l.lines) EXPECT_GE(ln.stroke.width, 0.75);
      for (const Reflection_Mark& m : l.reflections) EXPECT_GE(m.stroke.width, 0.75);

      // No text touches the page's edge or another text.
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const Box b = Text_Box(texts[i]);
        EXPECT_GE(b.left, 2) << texts[i].text;
        EXPECT_GE(b.top, 2) << texts[i].text;
        EXPECT_LE(b.right, l.width - 2) << texts[i].text;
        EXPECT_LE(b.bottom, l.height - 2) << texts[i].text;
        for (std::size_t j = i + 1; j < texts.size(); ++j)
          EXPECT_FALSE(b.Overlaps(Text_Box(texts[j]))) << texts[i].text << " / " << texts[j].text;
      }

      // One title per axis; the sample's name on top.
      EXPECT_EQ(Count_Texts(l, "2\u03b8 (\u00b0)"), 1);
      EXPECT_EQ(Count_Texts(l, "Intensity (counts)"), 1);
      EXPECT_EQ(Count_Texts(l, "Quartz, 40 kV"), 1);

      // The x axis spans the fitted range; at least four labelled nice
      // ticks on both axes.
      EXPECT_DOUBLE_EQ(l.x.low, static_cast<double>(s.Range_Start));
      EXPECT_DOUBLE_EQ(l.x.high, static_cast<double>(s.Range_End));
      for (const Axis* a : {&l.x, &l.main.y}) {
        EXPECT_GE(a->ticks.size(), 4u);
        EXPECT_TRUE(Nice_Step(a->ticks[1] - a->ticks[0]));
        for (std::size_t i = 0; i < a->ticks.size(); ++i) {
          EXPECT_GE(a->ticks[i], std::min(a->low, a->high) - 1e-9);
          EXPECT_LE(a->ticks[i], std::max(a->low, a->high) + 1e-9);
          EXPECT_EQ(Count_Texts(l, a->labels[i]) >= 1, true) << a->labels[i];
        }
      }

      // The legend names every series, in this order, clear of the data.
      std::vector<std::string> names{"Observed", "Calculated", "Curve 1", "Curve 2"};
      if (difference) names.push_back("Obs \u2212 Calc");
      EXPECT_EQ(Legend_Names(l), names);
      for (const Series& se : l.series) {
        if (se.in_difference) continue;
        for (std::size_t i = 0; i + 1 < se.points.size(); ++i) {
          const Point a = se.points[i], b = se.points[i + 1];
          const Box segment{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
          ASSERT_FALSE(segment.Overlaps(l.legend_box)) << se.name << " under the legend at point " << i;
        }
      }

      // The difference panel below the pattern, sharing its x axis, with a
      // dotted zero line.
      EXPECT_EQ(l.difference.has_value(), difference);
      if (difference) {
        EXPECT_GT(l.difference->box.top, l.main.box.bottom);
        EXPECT_EQ(l.difference->box.left, l.main.box.left);
        EXPECT_EQ(l.difference->box.right, l.main.box.right);
        const double zero = l.difference->y.Page(0);
        EXPECT_TRUE(std::any_of(l.lines.begin(), l.lines.end(), [&](const Line& ln) {
          return ln.stroke.dash == Dash::Dotted && ln.a.y == zero && ln.b.y == zero;
        }));
      }

      // A mark at each curve's K-alpha1 position, in the row under the pattern.
      ASSERT_EQ(l.reflections.size(), 2u);
      for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(l.reflections[k].top.x, l.x.Page(static_cast<double>(s.Pos_Alpha1[k + 1])), 1e-9);
        EXPECT_GT(l.reflections[k].top.y, l.main.box.bottom);
      }
    }
  }
}

// Each observed point stands where the axes put it: 2-theta linear from the
// panel's left edge (Range_Start) to its right edge (Range_End), counts
// linear from the bottom edge.
TEST(Figure_Layout, SeriesFollowTheAxes) {
  const App_State s = Two_Curves();
  const Layout l = Make_Layout(s, {});
  const Series& observed = l.series[static_cast<std::size_t>(
      std::find_if(l.series.begin(), l.series.end(), [](const Series& se) { return se.kind == Series::Kind::Observed; }) -
      l.series.begin())];
  ASSERT_EQ(observed.points.size(), static_cast<std::size_t>(s.Nb_Points_Range));
  EXPECT_TRUE(observed.markers);
  const Box& box = l.main.box;
  for (Int k : {1, 137, 401}) {
    const double t = static_cast<double>(s.Range_Start + (k - 1) * s.Pattern_Step);
    const double v = static_cast<double>(s.Obs_Range[static_cast<std::size_t>(k)]);
    const Point p = observed.points[static_cast<std::size_t>(k - 1)];
    EXPECT_NEAR(p.x, box.left + (t - 28) / (36 - 28) * box.Width(), 1e-9);
    EXPECT_NEAR(p.y, box.bottom - (v - l.main.y.low) / (l.main.y.high - l.main.y.low) * box.Height(), 1e-9);
  }
}

// Observed black markers, the calculated pattern a thick dark line, curves
// 1-3 thin light lines: grey levels at least 60 apart; curves 4-6 and the
// background also differ by their dashes; the background is dashed.
TEST(Figure_Layout, PaletteSurvivesGreyscale) {
  App_State s = Two_Curves();
  Request r;
  r.background.assign(static_cast<std::size_t>(s.Nb_Points_Range) + 1, 40.0L);
  const Layout l = Make_Layout(s, r);
  auto of = [&l](Series::Kind k) {
    return *std::find_if(l.series.begin(), l.series.end(), [k](const Series& se) { return se.kind == k; });
  };
  const Series observed = of(Series::Kind::Observed), calculated = of(Series::Kind::Calculated),
               background = of(Series::Kind::Background);
  EXPECT_TRUE(observed.markers);
  EXPECT_FALSE(calculated.markers);
  EXPECT_GT(calculated.stroke.width, Thin_Line_Points);
  EXPECT_EQ(background.stroke.dash, Dash::Dashed);
  EXPECT_EQ(Legend_Names(l).back(), "Background");
  for (const Series& se : l.series) {
    if (se.kind != Series::Kind::Curve) continue;
    EXPECT_GE(std::fabs(Grey(se.stroke.color) - Grey(calculated.stroke.color)), 60) << se.name;
    EXPECT_GE(std::fabs(Grey(se.stroke.color) - Grey(observed.stroke.color)), 60) << se.name;
    EXPECT_EQ(se.stroke.dash, Dash::Solid) << se.name;
  }
  EXPECT_GE(std::fabs(Grey(calculated.stroke.color) - Grey(observed.stroke.color)), 60);

  // Six curves: the second three dash-dotted.
  App_State six = testing::Synthetic_Pattern(20, 0.02L, 1001, {{4, 25, 500, 0.3L}}, 0.01L, 10);
  six.Nb_Curves = 6;
  for (Int k = 1; k <= 6; ++k) testing::Type_Curve(six, k, 4, 21 + 2.5L * k, 300, 0.3L);
  six.Hide_Calculated = false;
  testing::Fake_Ui ui;
  TForm5::Reliab_Fact(six, ui);
  const Layout l6 = Make_Layout(six, {});
  int dash_dot = 0;
  for (const Series& se : l6.series) dash_dot += se.kind == Series::Kind::Curve && se.stroke.dash == Dash::Dash_Dot;
  EXPECT_EQ(dash_dot, 3);
}

// While the plot shows the observed pattern only, so does the figure.
TEST(Figure_Layout, ShowsWhatThePlotShows) {
  App_State s = Two_Curves();
  s.Hide_Calculated = true;
  Request r;
  r.difference = true;
  const Layout l = Make_Layout(s, r);
  EXPECT_EQ(Legend_Names(l), std::vector<std::string>{"Observed"});
  App_State empty;
  EXPECT_THROW(Make_Layout(empty, {}), Float_Error);
}

// A background series refined with the curves is its own dashed series,
// "Background" in the legend after the curves, at the values of the
// Chebyshev sum (computed here from the coefficients); the curves stand on
// it and the calculated pattern holds it. Without terms there is none.
TEST(Figure_Layout, RefinedBackgroundIsASeriesWithTheCurvesStandingOnIt) {
  App_State s = Two_Curves();
  s.Bkg_Terms = 3;
  s.Bkg_Coefficient = {35, -6, 2.5L};
  s.Bkg_Range_Start = s.Range_Start;
  s.Bkg_Range_End = s.Range_End;
  testing::Fake_Ui ui;
  TForm5::Reliab_Fact(s, ui);
  const Layout l = Make_Layout(s, {});
  EXPECT_EQ(Legend_Names(l), (std::vector<std::string>{"Observed", "Calculated", "Curve 1", "Curve 2", "Background"}));
  const auto of = [&l](Series::Kind k, int nth = 0) {
    for (const Series& se : l.series)
      if (se.kind == k && nth-- == 0) return se;
    return Series{};
  };
  const Series background = of(Series::Kind::Background);
  ASSERT_EQ(background.points.size(), static_cast<std::size_t>(s.Nb_Points_Range));
  EXPECT_EQ(background.stroke.dash, Dash::Dashed);
  // A page coordinate is a double: 1e-9 point is far below a printer's dot.
  for (Int j = 1; j <= s.Nb_Points_Range; j += 40) {
    const double x = static_cast<double>(s.Range_Start + (j - 1) * s.Pattern_Step);
    const double u = 2 * (x - static_cast<double>(s.Range_Start)) / static_cast<double>(s.Range_End - s.Range_Start) - 1;
    const double b = 35 - 6 * u + 2.5 * (2 * u * u - 1);
    const auto i = static_cast<std::size_t>(j - 1);
    EXPECT_NEAR(background.points[i].y, l.main.y.Page(b), 1e-9) << j;
    for (int m = 1; m <= 2; ++m) {
      const double curve = static_cast<double>(s.Curve_Profile[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)]);
      EXPECT_NEAR(of(Series::Kind::Curve, m - 1).points[i].y, l.main.y.Page(curve + b), 1e-9) << m << " " << j;
    }
    EXPECT_NEAR(static_cast<double>(s.Calc_Range[static_cast<std::size_t>(j)]),
                b + static_cast<double>(s.Curve_Profile[1][static_cast<std::size_t>(j)] + s.Curve_Profile[2][static_cast<std::size_t>(j)]),
                1e-9);
  }

  // Hidden with the calculated pattern, gone without terms.
  s.Hide_Calculated = true;
  EXPECT_EQ(Legend_Names(Make_Layout(s, {})), std::vector<std::string>{"Observed"});
  s.Hide_Calculated = false;
  s.Bkg_Terms = 0;
  TForm5::Reliab_Fact(s, ui);
  EXPECT_EQ(Legend_Names(Make_Layout(s, {})), (std::vector<std::string>{"Observed", "Calculated", "Curve 1", "Curve 2"}));
}

TEST(Figure_Svg, PhysicalSizeFontFallbackAndEscapedTexts) {
  App_State s = Two_Curves();
  s.Sample_Name = "A<b>&c";
  Request r;
  r.title = true;
  r.width_inches = 3.3;
  r.height_inches = 2.5;
  const std::string svg = Svg_Text(Make_Layout(s, r));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("width=\"3.300in\" height=\"2.500in\" viewBox=\"0 0 237.60 180.00\""), std::string::npos);
  EXPECT_NE(svg.find("font-family=\"'DejaVu Sans', sans-serif\""), std::string::npos);
  EXPECT_NE(svg.find(">A&lt;b&gt;&amp;c</text>"), std::string::npos);
  EXPECT_NE(svg.find(">2\u03b8 (\u00b0)</text>"), std::string::npos);
  EXPECT_EQ(svg.find("Tahoma"), std::string::npos);
}

}  // namespace tessaly::Figure
