// The difference strip on the drawing commands: its curve stands at
// Obs - Calc of every range point, on the pattern's 2-theta columns; with
// the strip off the plot is drawn exactly as designed. And the recorded
// drawing plays back the very commands it was given.
#include "plot/difference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/number_text.h"
#include "plot/drawing.h"
#include "plot/graphic.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Draw_Command;
using testing::Fake_Ui;

// 201 points from 20 degrees in 0.05 steps; a calculated pattern and an
// observed one a known, sign-changing misfit away from it.
App_State Pattern_With_Misfit() {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.Range_Start = s.Pattern_Start = 20;
  s.Pattern_Step = 0.05L;
  s.Nb_Points_Range = 201;
  s.Range_End = 30;
  s.Obs_Range.assign(202, 0);
  s.Calc_Range.assign(202, 0);
  for (auto& row : s.Curve_Profile) row.assign(202, 0);
  for (Int j = 1; j <= 201; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real x = 20 + (j - 1) * 0.05L;
    s.Calc_Range[u] = 1000 * std::exp(-(x - 25) * (x - 25) / 0.5L) + 50;
    s.Obs_Range[u] = s.Calc_Range[u] + 30 * std::sin(0.37L * j) - (j == 120 ? 90 : 0);
    s.Curve_Profile[1][u] = s.Calc_Range[u] - 50;
  }
  s.Nb_Curves = 1;
  s.Hide_Calculated = false;
  return s;
}

std::vector<Draw_Command> Commands_Of(App_State& s) {
  Fake_Ui ui;
  TForm6::Affichage_Graphique(s, ui);
  return ui.canvas.commands;
}

bool Same(const std::vector<Draw_Command>& a, const std::vector<Draw_Command>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1 || a[i].x2 != b[i].x2 ||
        a[i].y2 != b[i].y2 || !(a[i].color == b[i].color) || a[i].text != b[i].text || a[i].bold != b[i].bold)
      return false;
  return true;
}

TEST(Difference_Strip, CurveStandsAtObsMinusCalcOfEveryPoint) {
  App_State s = Pattern_With_Misfit();
  TForm6::Set_Difference_Shown(s, true);
  EXPECT_EQ(s.Plot_Bottom, TForm6::Plot_Bottom_Above_Difference);
  const auto commands = Commands_Of(s);

  // The green points, in order: a Move_To then one Line_To per point.
  std::vector<std::pair<Int, Int>> points;
  for (const auto& c : commands)
    if ((c.kind == Draw_Command::Move || c.kind == Draw_Command::Line) && c.color == TForm6::Difference_Color)
      points.emplace_back(c.x1, c.y1);
  ASSERT_EQ(points.size(), 201u);

  // Scale from the largest misfit, written out here: the strip's half height
  // over max |O - C|.
  Real largest = 0;
  for (Int j = 1; j <= 201; ++j) {
    const auto u = static_cast<std::size_t>(j);
    largest = std::max(largest, std::fabs(s.Obs_Range[u] - s.Calc_Range[u]));
  }
  const TForm6::Difference_Strip g = TForm6::Difference_Geometry(s, TForm6::Difference_Values(s));
  EXPECT_EQ(g.half_span, largest);
  EXPECT_GT(g.top, s.Plot_Bottom + 20) << "below the 2-theta labels";
  EXPECT_LT(g.bottom, 700);
  const Real scale = static_cast<Real>(g.zero_row - g.top) / largest;
  for (Int j = 1; j <= 201; ++j) {
    SCOPED_TRACE(j);
    const auto u = static_cast<std::size_t>(j);
    const Real d = s.Obs_Range[u] - s.Calc_Range[u];
    const auto [x, y] = points[static_cast<std::size_t>(j - 1)];
    EXPECT_EQ(x, TForm6::Two_Theta_To_Column(s, 20 + (j - 1) * 0.05L)) << "the pattern's column";
    EXPECT_EQ(y, Pixel_Round(g.zero_row - d * scale));
    // Read back through the strip's scale: within half a pixel.
    EXPECT_LE(std::fabs((g.zero_row - y) / scale - d), 0.5L / scale);
    EXPECT_GE(y, g.top);
    EXPECT_LE(y, g.bottom);
  }
  // Its scale is shown: the largest misfit, plus and minus.
  bool plus = false, minus = false;
  const std::string span = Fixed_Text(largest, 7, 1);
  for (const auto& c : commands) {
    plus |= c.kind == Draw_Command::Text && c.text == "+" + span;
    minus |= c.kind == Draw_Command::Text && c.text == "-" + span;
  }
  EXPECT_TRUE(plus && minus) << span;
}

TEST(Difference_Strip, OffDrawsTheDesignedPlot) {
  App_State designed = Pattern_With_Misfit();
  const auto before = Commands_Of(designed);
  App_State toggled = Pattern_With_Misfit();
  TForm6::Set_Difference_Shown(toggled, true);
  Commands_Of(toggled);
  TForm6::Set_Difference_Shown(toggled, false);
  EXPECT_EQ(toggled.Plot_Bottom, 669);
  EXPECT_TRUE(Same(Commands_Of(toggled), before));
  for (const auto& c : before) EXPECT_FALSE(c.color == TForm6::Difference_Color);
}

TEST(Difference_Strip, NoCurveWhileTheCalculatedPatternIsHidden) {
  App_State s = Pattern_With_Misfit();
  s.Hide_Calculated = true;
  TForm6::Set_Difference_Shown(s, true);
  for (const auto& c : Commands_Of(s))
    EXPECT_FALSE(c.kind == Draw_Command::Line && c.color == TForm6::Difference_Color);
}

TEST(Recorded_Drawing, PlaysBackItsCommandsAndForgetsWhatAFullFillHides) {
  App_State s = Pattern_With_Misfit();
  TForm6::Set_Difference_Shown(s, true);
  const auto direct = Commands_Of(s);

  Recorded_Drawing rec(1080, 700);
  rec.Set_Pen_Color(Red);
  rec.Move_To(1, 1);
  rec.Line_To(500, 500);  // hidden by the redraw's white fill below
  struct Recording_Ui : Fake_Ui {
    Recorded_Drawing* target;
    Canvas& Plot_Canvas() override { return *target; }
  } ui;
  ui.target = &rec;
  TForm6::Affichage_Graphique(s, ui);
  testing::Recording_Canvas replay;
  rec.Replay(replay);
  // The recording starts with the pen and brush in force, then the fill.
  ASSERT_GE(replay.commands.size(), 3u);
  EXPECT_EQ(replay.commands[2].kind, Draw_Command::Fill);
  std::vector<Draw_Command> drawn(replay.commands.begin() + 2, replay.commands.end()), expected;
  // The direct list, less its repeated colour settings (the recording keeps
  // the last of a run of them), from the fill on.
  for (std::size_t i = 0; i < direct.size(); ++i) {
    if (direct[i].kind == Draw_Command::Brush && i + 1 < direct.size() && direct[i + 1].kind == Draw_Command::Fill &&
        expected.empty())
      continue;
    if (expected.empty() && direct[i].kind != Draw_Command::Fill) continue;
    if (!expected.empty() && (direct[i].kind == Draw_Command::Pen || direct[i].kind == Draw_Command::Brush ||
                              direct[i].kind == Draw_Command::Move) &&
        expected.back().kind == direct[i].kind) {
      expected.back() = direct[i];
      continue;
    }
    expected.push_back(direct[i]);
  }
  EXPECT_TRUE(Same(drawn, expected));
}

}  // namespace
}  // namespace tessaly
