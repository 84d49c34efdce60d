#include "plot/graphic.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Draw_Command;
using testing::Fake_Ui;
using testing::Recording_Canvas;

// Scales are quotients of small whole numbers; 80-bit reals carry about 19
// significant digits, so 1e-15 relative leaves ample room for the one or two
// roundings of a division.
constexpr Real Scale_Tolerance = 1e-15L;

// A drawn line from the pen position to the Line_To point, with its colour.
struct Segment {
  Int x1, y1, x2, y2;
  Color color;
};

std::vector<Segment> Segments(const Recording_Canvas& c) {
  std::vector<Segment> out;
  Int px = 0, py = 0;
  for (const auto& cmd : c.commands) {
    if (cmd.kind == Draw_Command::Move) {
      px = cmd.x1;
      py = cmd.y1;
    } else if (cmd.kind == Draw_Command::Line) {
      out.push_back({px, py, cmd.x1, cmd.y1, cmd.color});
      px = cmd.x1;
      py = cmd.y1;
    }
  }
  return out;
}

std::vector<Segment> Of_Color(const std::vector<Segment>& all, Color c) {
  std::vector<Segment> out;
  for (const auto& s : all)
    if (s.color == c) out.push_back(s);
  return out;
}

// Vertical segments hanging `length` pixels under the bottom edge: the ticks
// of the 2-theta axis.
std::vector<Int> Tick_Columns(const std::vector<Segment>& all, const App_State& s, Int length) {
  std::vector<Int> out;
  for (const auto& g : all)
    if (g.x1 == g.x2 && g.y1 == s.Plot_Bottom && g.y2 == s.Plot_Bottom + length) out.push_back(g.x1);
  return out;
}

// A fitted range start..end holding the given observed intensities, spread
// evenly over it (one point sits at start).
App_State With_Range(Real start, Real end, const std::vector<Real>& obs) {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.Range_Start = start;
  s.Range_End = end;
  s.Nb_Points_Range = static_cast<Int>(obs.size());
  s.Pattern_Step = obs.size() > 1 ? (end - start) / static_cast<Real>(obs.size() - 1) : 0.01L;
  s.Obs_Range.assign(1, 0);
  s.Obs_Range.insert(s.Obs_Range.end(), obs.begin(), obs.end());
  s.Calc_Range.assign(s.Obs_Range.size(), 0);
  for (auto& profile : s.Curve_Profile) profile.assign(s.Obs_Range.size(), 0);
  return s;
}

TEST(PlotAxes, TwoThetaAxisTicksAndLabels) {
  struct Case {
    Real start, end;
    Real origin, axis_end, scale_x;
    Int intervals;                          // N: labelled ticks are N + 1
    std::vector<Int> first_columns;         // ticks 0 and 1, rounded half away from zero
    Int last_column;                        // tick N
    std::string first_label, second_label, last_label;
    Int half_step;                          // minor tick offset, Scale_X * W / 2 rounded
  } cases[] = {
      // 62.5 px per degree: ticks at 59, 121.5 -> 122, .., 1059.
      {20.3L, 35.7L, 20, 36, 62.5L, 16, {59, 122}, 1059, "20.0", "21.0", "36.0", 31},
      // 17 degrees: W 2, N 8; the axis ends at 27 without a label.
      {10, 27, 10, 27, 58.8235294117647058824L, 8, {59, 177}, 1000, "10.0", "12.0", "26.0", 59},
      {10, 42, 10, 42, 31.25L, 16, {59, 122}, 1059, "10.0", "12.0", "42.0", 31},
      // 33 degrees: W 3, N 11, 90.909 px between labels.
      {10, 43, 10, 43, 30.3030303030303030303L, 11, {59, 150}, 1059, "10.0", "13.0", "43.0", 45},
      // 100 degrees: W 7, N 14, last label at 5 + 98.
      {5, 105, 5, 105, 10, 14, {59, 129}, 1039, "5.0", "12.0", "103.0", 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.start));
    App_State s = With_Range(c.start, c.end, {10, 200, 50});
    Recording_Canvas canvas;
    TForm6::Trace_Axes(s, canvas);

    EXPECT_EQ(s.Origin_X, c.origin);
    EXPECT_EQ(s.Axis_X_End, c.axis_end);
    EXPECT_NEAR(s.Scale_X, c.scale_x, c.scale_x * Scale_Tolerance);

    const auto segments = Segments(canvas);
    const auto major = Tick_Columns(segments, s, 8);
    ASSERT_EQ(major.size(), static_cast<std::size_t>(c.intervals) + 1);
    EXPECT_EQ(major[0], c.first_columns[0]);
    EXPECT_EQ(major[1], c.first_columns[1]);
    EXPECT_EQ(major.back(), c.last_column);

    const auto minor = Tick_Columns(segments, s, 5);
    ASSERT_EQ(minor.size(), static_cast<std::size_t>(c.intervals));
    for (std::size_t i = 0; i < minor.size(); ++i) EXPECT_EQ(minor[i], major[i] + c.half_step) << i;

    // Labels: the three of the vertical axis come first, then one per major
    // tick, 7 px left of it and 10 px under the box.
    const auto texts = canvas.Of_Kind(Draw_Command::Text);
    ASSERT_EQ(texts.size(), 3 + major.size());
    for (std::size_t i = 0; i < major.size(); ++i) {
      EXPECT_EQ(texts[3 + i].x1, major[i] - 7) << i;
      EXPECT_EQ(texts[3 + i].y1, 679) << i;
      EXPECT_FALSE(texts[3 + i].bold);
    }
    EXPECT_EQ(texts[3].text, c.first_label);
    EXPECT_EQ(texts[4].text, c.second_label);
    EXPECT_EQ(texts.back().text, c.last_label);
  }
}

TEST(PlotAxes, IntensityScaleFrameAndLabels) {
  struct Case {
    std::vector<Real> obs;
    Real max_y, min_y, scale_y;
    std::string top, bottom;
  } cases[] = {
      {{100, 2500, 5000, 300}, 5000, 0, 0.13L, "5000", "0"},
      {{-200, 300, 1000}, 1000, -200, 650.0L / 1200, "1000", "-200"},
      // Only negative counts: 0 stays the top of the axis.
      {{-50, -10}, 0, -50, 13, "0", "-50"},
      // Seven digits do not fit a precision of 6: exponent form.
      {{1234567}, 1234567, 0, 650.0L / 1234567, "1.23457E6", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    App_State s = With_Range(20.3L, 35.7L, c.obs);
    Recording_Canvas canvas;
    TForm6::Trace_Axes(s, canvas);

    EXPECT_EQ(s.Max_Y, c.max_y);
    EXPECT_EQ(s.Min_Y, c.min_y);
    EXPECT_NEAR(s.Scale_Y, c.scale_y, c.scale_y * Scale_Tolerance);

    const auto segments = Segments(canvas);
    ASSERT_GE(segments.size(), 13u);
    // Left and bottom edges only, then 11 ticks 5 px long every 65 rows.
    EXPECT_EQ((std::vector<Int>{segments[0].x1, segments[0].y1, segments[0].x2, segments[0].y2}),
              (std::vector<Int>{59, 19, 59, 669}));
    EXPECT_EQ((std::vector<Int>{segments[1].x1, segments[1].y1, segments[1].x2, segments[1].y2}),
              (std::vector<Int>{59, 669, 1059, 669}));
    const Int tick_rows[] = {669, 604, 539, 474, 409, 344, 279, 214, 149, 84, 19};
    for (int k = 0; k < 11; ++k) {
      const auto& t = segments[2 + k];
      EXPECT_EQ(t.x1, 54) << k;
      EXPECT_EQ(t.x2, 59) << k;
      EXPECT_EQ(t.y1, tick_rows[k]) << k;
      EXPECT_EQ(t.y2, tick_rows[k]) << k;
    }

    const auto texts = canvas.Of_Kind(Draw_Command::Text);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, "Intensity");
    EXPECT_TRUE(texts[0].bold);
    EXPECT_EQ(texts[0].x1, 35);
    EXPECT_EQ(texts[0].y1, 0);
    EXPECT_EQ(texts[1].text, c.top);
    EXPECT_EQ(texts[1].x1, 20);
    EXPECT_EQ(texts[1].y1, 14);
    EXPECT_FALSE(texts[1].bold);
    EXPECT_EQ(texts[2].text, c.bottom);
    EXPECT_EQ(texts[2].x1, 30);
    EXPECT_EQ(texts[2].y1, 664);
    EXPECT_FALSE(texts[2].bold);
  }
}

TEST(PlotAxes, MappingsMatchTheDrawnAxes) {
  App_State s = With_Range(20.3L, 35.7L, {-200, 400, 1000});
  Recording_Canvas canvas;
  TForm6::Trace_Axes(s, canvas);

  // The box edges read back as the axis ends and the label values.
  EXPECT_EQ(TForm6::Column_To_Two_Theta(s, 59), 20);
  EXPECT_EQ(TForm6::Column_To_Two_Theta(s, 1059), 36);
  EXPECT_EQ(TForm6::Column_To_Two_Theta(s, 559), 28);
  EXPECT_NEAR(TForm6::Row_To_Intensity(s, 669), -200, 1000 * Scale_Tolerance);
  EXPECT_NEAR(TForm6::Row_To_Intensity(s, 19), 1000, 1000 * Scale_Tolerance);
  // Drawing puts intensity 0, not Min_Y, on the bottom edge.
  EXPECT_EQ(TForm6::Intensity_To_Row(s, 0), 669);
  EXPECT_EQ(TForm6::Intensity_To_Row(s, 600), 344);
  EXPECT_EQ(TForm6::Two_Theta_To_Column(s, 28), 559);
  EXPECT_EQ(TForm6::Two_Theta_To_Column(s, 20.008L), 60);  // 59.5 -> 60, half away from zero
  // No million limit on pixels: 20 000 degrees right of the origin.
  EXPECT_EQ(TForm6::Two_Theta_To_Column(s, 20020), 1'250'059);

  // Every column of the box survives the trip to 2-theta and back.
  for (Int x = 59; x <= 1059; ++x)
    ASSERT_EQ(TForm6::Two_Theta_To_Column(s, TForm6::Column_To_Two_Theta(s, x)), x) << x;

  // Before any drawing there is no scale to divide by.
  const App_State fresh;
  EXPECT_THROW(TForm6::Column_To_Two_Theta(fresh, 100), Float_Error);
  EXPECT_THROW(TForm6::Row_To_Intensity(fresh, 100), Float_Error);
}

TEST(PlotCurve, PolylineClampsAtTheBottomOnlyAndRoundsHalvesAway) {
  // Scales set by hand: 2 px per degree from 10 degrees, 1 px per count.
  // Point k stands at 10.5 + 0.25 (k - 1) degrees: column 60 + 0.5 (k - 1).
  App_State s;
  s.Origin_X = 10;
  s.Scale_X = 2;
  s.Scale_Y = 1;
  s.Range_Start = 10.5L;
  s.Pattern_Step = 0.25L;
  struct Point {
    Real value;
    Int x, y;
  } points[] = {
      {-50, 60, 719},              // first point: below the edge, kept there
      {100, 61, 569},              // column 60.5 -> 61
      {-0.5L, 61, 669},            // row 669.5 -> 670, below the edge: clamped
      {1.5L, 62, 668},             // row 667.5 -> 668
      {700, 62, -31},              // above the top edge: not limited
      {1e7L, 63, -9999331},        // far off the picture, still drawn
      {-1e7L, 63, 669},            // far below: clamped
  };
  Real_Array values{0};
  for (const auto& p : points) values.push_back(p.value);
  s.Nb_Points_Range = static_cast<Int>(values.size()) - 1;

  Recording_Canvas canvas;
  TForm6::Trace_Courbe(s, canvas, values);

  ASSERT_EQ(canvas.commands.size(), std::size(points));
  for (std::size_t k = 0; k < std::size(points); ++k) {
    EXPECT_EQ(canvas.commands[k].kind, k == 0 ? Draw_Command::Move : Draw_Command::Line) << k;
    EXPECT_EQ(canvas.commands[k].x1, points[k].x) << k;
    EXPECT_EQ(canvas.commands[k].y1, points[k].y) << k;
  }
}

TEST(PlotCurve, ReadsNeitherPastThePointCountNorPastTheArray) {
  struct Case {
    Int nb_points_range;
    std::size_t array_size;  // element 0 included
    Int drawn_points;
  } cases[] = {
      {5, 6, 5},   // consistent state
      {3, 10, 3},  // a longer array: the point count decides
      {5, 3, 2},   // a shorter array: its end decides
      {1, 2, 1},   // one point: the pen moves, nothing is drawn
      {0, 6, 0},
      {5, 0, 0},   // an array never sized
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.array_size);
    App_State s;
    s.Origin_X = 10;
    s.Scale_X = 50;
    s.Scale_Y = 1;
    s.Range_Start = 11;
    s.Pattern_Step = 0.5L;
    s.Nb_Points_Range = c.nb_points_range;
    Real_Array values(c.array_size, 100);
    Recording_Canvas canvas;
    TForm6::Trace_Courbe(s, canvas, values);
    EXPECT_EQ(canvas.Of_Kind(Draw_Command::Move).size(), c.drawn_points > 0 ? 1u : 0u);
    EXPECT_EQ(canvas.Of_Kind(Draw_Command::Line).size(),
              static_cast<std::size_t>(c.drawn_points > 0 ? c.drawn_points - 1 : 0));
    if (c.drawn_points > 1) {
      // The last point read is point drawn_points, at 11 + 0.5 (k - 1) degrees.
      EXPECT_EQ(canvas.commands.back().x1, 109 + 25 * (c.drawn_points - 1));
    }
  }
}

TEST(PlotRedraw, PaintsObservedCalculatedAndCurvesInOrder) {
  App_State s = With_Range(20, 30, {100, 400, 900, 400, 100});
  s.Hide_Calculated = false;
  s.Calc_Range = {0, 90, 410, 880, 390, 110};
  s.Curve_Profile[1] = {0, 60, 300, 700, 300, 60};
  // A curve 100 000 times the observed maximum rises far off the picture.
  s.Curve_Profile[2] = {0, 9e7L, 9e7L, 9e7L, 9e7L, 9e7L};
  Fake_Ui ui;
  ui.separator = ",";
  TForm6::Affichage_Graphique(s, ui);

  const auto& cmds = ui.canvas.commands;
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].kind, Draw_Command::Brush);
  EXPECT_EQ(cmds[0].color, White);
  EXPECT_EQ(cmds[1].kind, Draw_Command::Fill);
  EXPECT_EQ((std::vector<Int>{cmds[1].x1, cmds[1].y1, cmds[1].x2, cmds[1].y2}),
            (std::vector<Int>{0, 0, 1080, 700}));
  EXPECT_EQ(cmds[2].kind, Draw_Command::Pen);
  EXPECT_EQ(cmds[2].color, Black);

  // Labels on screen use the locale's decimal separator.
  const auto texts = ui.canvas.Of_Kind(Draw_Command::Text);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[3].text, "20,0");

  // Observed pattern in black after the 2 frame lines, 11 vertical ticks,
  // 11 major and 10 minor ticks: 4 segments from column 59 to 1059.
  const auto segments = Segments(ui.canvas);
  const auto black = Of_Color(segments, Black);
  ASSERT_EQ(black.size(), 2u + 11 + 11 + 10 + 4);
  // 100 px per degree and 650 px for 900 counts: 100 counts at 20 degrees
  // stand at row 669 - 72.2 = 596.8, 400 counts at 22.5 degrees at 380.1.
  const Segment& first_obs = black[black.size() - 4];
  EXPECT_EQ((std::vector<Int>{first_obs.x1, first_obs.y1, first_obs.x2, first_obs.y2}),
            (std::vector<Int>{59, 597, 309, 380}));
  const auto red = Of_Color(segments, Red);
  const auto blue = Of_Color(segments, Blue);
  EXPECT_EQ(red.size(), 4u);
  EXPECT_EQ(blue.size(), 8u);
  EXPECT_LT(blue.back().y2, -60'000'000);  // 669 - 9e7 * 650 / 900

  EXPECT_TRUE(s.Plot_Ready);
  EXPECT_EQ(ui.plot_brought_to_front, 1);
  EXPECT_EQ(ui.track_lower, 0);
  EXPECT_EQ(ui.track_upper, 1000);
}

// On a canvas that keeps nothing (the batch's) the redraw sets the scales,
// Plot_Ready and the track bars exactly as on the screen, but traces only
// the frame there: no tick, no label, no line of a curve.
TEST(PlotRedraw, ACanvasThatKeepsNothingGetsTheScalesButNoCurveLines) {
  App_State shown = With_Range(20, 30, {100, 400, 900, 400, 100});
  shown.Hide_Calculated = false;
  shown.Calc_Range = {0, 90, 410, 880, 390, 110};
  shown.Curve_Profile[1] = {0, 60, 300, 700, 300, 60};
  App_State batch = shown;
  struct Discarding_Canvas : Recording_Canvas {
    bool Keeps_Drawing() const override { return false; }
  };
  struct Batch_Like_Ui : Fake_Ui {
    Discarding_Canvas dropped;
    Canvas& Plot_Canvas() override { return dropped; }
  };
  Fake_Ui screen;
  Batch_Like_Ui nowhere;
  TForm6::Affichage_Graphique(shown, screen);
  TForm6::Affichage_Graphique(batch, nowhere);

  EXPECT_TRUE(batch.Plot_Ready);
  for (const auto& [a, b] : {std::pair{shown.Max_Y, batch.Max_Y}, {shown.Min_Y, batch.Min_Y},
                             {shown.Scale_Y, batch.Scale_Y}, {shown.Scale_X, batch.Scale_X},
                             {shown.Origin_X, batch.Origin_X}, {shown.Axis_X_End, batch.Axis_X_End}})
    EXPECT_EQ(a, b);
  EXPECT_EQ(nowhere.track_lower, screen.track_lower);
  EXPECT_EQ(nowhere.track_upper, screen.track_upper);

  const auto segments = Segments(nowhere.dropped);
  EXPECT_EQ(Of_Color(segments, Black).size(), 2u);  // the frame's two edges
  EXPECT_TRUE(Of_Color(segments, Red).empty());
  EXPECT_TRUE(Of_Color(segments, Blue).empty());
  EXPECT_TRUE(nowhere.dropped.Of_Kind(Draw_Command::Text).empty());
  EXPECT_EQ(Of_Color(Segments(screen.canvas), Black).size(), 2u + 11 + 11 + 10 + 4);
}

TEST(PlotRedraw, SeriesNeverAbove1e10AreLeftOut) {
  // The same rule holds for the calculated pattern (red) and for each
  // elementary curve (blue): one value above 1e-10 is enough to draw.
  struct Case {
    const char* what;
    std::vector<Real> series;
    bool drawn;
  } cases[] = {
      {"zero everywhere", {0, 0, 0, 0}, false},
      {"exactly 1e-10", {1e-10L, 1e-10L, 1e-10L, 1e-10L}, false},
      {"negative", {-5, -1, -3, -2}, false},
      {"one point just above", {0, 2e-10L, 0, 0}, true},
      {"below zero but one peak", {-5, 3, -2, -4}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    App_State s = With_Range(20, 30, {100, 400, 900, 400});
    s.Hide_Calculated = false;
    s.Nb_Curves = 2;
    s.Calc_Range = {0, c.series[0], c.series[1], c.series[2], c.series[3]};
    s.Curve_Profile[1] = s.Calc_Range;
    s.Curve_Profile[2] = {0, 50, 50, 50, 50};  // always drawn: the loop goes on past a skipped curve
    Fake_Ui ui;
    TForm6::Affichage_Graphique(s, ui);
    const auto segments = Segments(ui.canvas);
    EXPECT_EQ(Of_Color(segments, Red).size(), c.drawn ? 3u : 0u);
    EXPECT_EQ(Of_Color(segments, Blue).size(), c.drawn ? 6u : 3u);

    // Hidden calculated pattern: the observed pattern alone, whatever the series.
    s.Hide_Calculated = true;
    Fake_Ui hidden;
    TForm6::Affichage_Graphique(s, hidden);
    const auto hidden_segments = Segments(hidden.canvas);
    EXPECT_TRUE(Of_Color(hidden_segments, Red).empty());
    EXPECT_TRUE(Of_Color(hidden_segments, Blue).empty());
    EXPECT_TRUE(s.Plot_Ready);
  }
}

TEST(PlotRedraw, CalculatedPatternBelowZeroRunsAlongTheBottomEdge) {
  App_State s = With_Range(20, 30, {100, 400, 900, 400});
  s.Hide_Calculated = false;
  s.Calc_Range = {0, -100, -50, 2, -300};
  Fake_Ui ui;
  TForm6::Affichage_Graphique(s, ui);
  const auto red = Of_Color(Segments(ui.canvas), Red);
  ASSERT_EQ(red.size(), 3u);
  // The pen starts under the box (row 669 + 72.2), then every point sits on
  // the edge except the small positive one (2 counts = 1.4 px).
  EXPECT_EQ(red[0].y1, 741);
  EXPECT_EQ(red[0].y2, 669);
  EXPECT_EQ(red[1].y2, 668);
  EXPECT_EQ(red[2].y2, 669);
}

TEST(PlotRedraw, TrackBarsStandAtTheRangeLimitsInThousandthsOfTheAxis) {
  struct Case {
    Real start, end;
    Int lower, upper;
  } cases[] = {
      {20, 30, 0, 1000},             // whole-degree limits fill the axis
      {5, 105, 0, 1000},
      {20.3L, 35.7L, 19, 981},       // 18.75 and 981.25 of a 16-degree axis
      {10.37L, 79.99L, 5, 1000},     // 5.29 and 999.86 of 10..80
      {21.5L, 24.25L, 125, 813},     // 812.5 exactly: half away from zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.start));
    App_State s = With_Range(c.start, c.end, {10, 20, 30});
    Fake_Ui ui;
    TForm6::Affichage_Graphique(s, ui);
    EXPECT_EQ(ui.track_lower, c.lower);
    EXPECT_EQ(ui.track_upper, c.upper);
  }
}

// A fitted range of zeros is drawn on a scale of one count: the observed
// pattern lies on the bottom edge, a curve of 0.5 count half-way up the box,
// and the labels read 1 and 0.
TEST(PlotRedraw, ARangeOfZerosIsDrawnOnAScaleOfOneCount) {
  App_State s = With_Range(20, 30, {0, 0, 0});
  s.Hide_Calculated = false;
  s.Calc_Range = {0, 0.5L, 0.5L, 0.5L};
  Fake_Ui ui;
  TForm6::Affichage_Graphique(s, ui);
  EXPECT_TRUE(s.Plot_Ready);
  EXPECT_EQ(s.Max_Y, 1);
  EXPECT_EQ(s.Min_Y, 0);
  EXPECT_EQ(s.Scale_Y, 650);
  const auto black = Of_Color(Segments(ui.canvas), Black);
  ASSERT_FALSE(black.empty());
  EXPECT_EQ(black.back().y2, 669) << "the observed zeros run along the bottom edge";
  const auto red = Of_Color(Segments(ui.canvas), Red);
  ASSERT_EQ(red.size(), 2u);
  EXPECT_EQ(red[0].y2, 344);  // 669 - 0.5 x 650, half away from zero
  std::vector<std::string> texts;
  for (const auto& c : ui.canvas.Of_Kind(Draw_Command::Text)) texts.push_back(c.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1"), texts.end());
}

TEST(PlotRedraw, AFailedScaleStopsTheDrawingAndKeepsThePreviousPlotState) {
  using K = Draw_Command::Kind;
  const std::vector<K> frame = {K::Brush, K::Fill, K::Pen, K::Move, K::Line, K::Line};
  std::vector<K> vertical_axis = frame;
  for (int k = 0; k < 11; ++k) {
    vertical_axis.push_back(K::Move);
    vertical_axis.push_back(K::Line);
  }
  vertical_axis.insert(vertical_axis.end(), {K::Text, K::Text, K::Text});

  struct Case {
    const char* what;
    App_State state;
    std::vector<K> drawn;
    const char* cause;         // part of the message telling the user why
    bool vertical_scale_kept;  // the failing axis keeps its earlier scales
  } cases[] = {
      {"no pattern loaded", App_State{}, frame, "no observed point", true},
      {"one whole degree", With_Range(20, 20, {500}), vertical_axis, "20 degrees", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    App_State& s = c.state;
    // The scales of an earlier, complete picture.
    s.Origin_X = 10;
    s.Axis_X_End = 50;
    s.Scale_X = 25;
    s.Max_Y = 800;
    s.Min_Y = -50;
    s.Scale_Y = 650.0L / 850;
    Fake_Ui ui;
    ui.Set_Track_Bars(123, 456);

    try {
      TForm6::Affichage_Graphique(s, ui);
      ADD_FAILURE() << "the redraw finished";
    } catch (const Float_Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("division by zero"), std::string::npos) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }

    std::vector<K> kinds;
    for (const auto& cmd : ui.canvas.commands) kinds.push_back(cmd.kind);
    EXPECT_EQ(kinds, c.drawn);
    EXPECT_FALSE(s.Plot_Ready);
    EXPECT_EQ(ui.plot_brought_to_front, 0);
    EXPECT_EQ(ui.track_lower, 123);
    EXPECT_EQ(ui.track_upper, 456);

    EXPECT_EQ(s.Origin_X, 10);
    EXPECT_EQ(s.Axis_X_End, 50);
    EXPECT_EQ(s.Scale_X, 25);
    if (c.vertical_scale_kept) {
      EXPECT_EQ(s.Max_Y, 800);
      EXPECT_EQ(s.Min_Y, -50);
      EXPECT_EQ(s.Scale_Y, 650.0L / 850);
    } else {
      EXPECT_EQ(s.Max_Y, 500);
      EXPECT_EQ(s.Min_Y, 0);
      EXPECT_EQ(s.Scale_Y, 1.3L);
    }
  }
}

}  // namespace
}  // namespace tessaly
