#include "plot/background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/refresh.h"
#include "background/anchors.h"
#include "background/interpolation.h"
#include "background/reference_background.h"
#include "files/fitted_range.h"
#include "plot/graphic.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using background::Bkg_Anchor;
using testing::Draw_Command;
using testing::Fake_Ui;
using testing::Interpolation_Tolerance;
using testing::Loaded;
using testing::Stretch_Cubic;
using testing::Stretch_Values;

// A drawn plot of a 101-point pattern over 10..20 degrees: 100 pixels per
// degree, so point p stands at column 59 + 10 (p - 1); one count per pixel.
App_State Plotted(Int n = 101) {
  App_State s = Loaded(std::vector<Real>(static_cast<std::size_t>(n), 300));
  s.Origin_X = 10;
  s.Axis_X_End = 20;
  s.Scale_X = 100;
  s.Scale_Y = 1;
  s.Min_Y = 0;
  return s;
}

Int Column_Of(Int point) { return 59 + 10 * (point - 1); }

std::vector<Int> Indices(const std::vector<Bkg_Anchor>& anchors) {
  std::vector<Int> out;
  for (const auto& a : anchors) out.push_back(a.index);
  return out;
}

TEST(BackgroundClicks, LeftClicksAddOneAnchorPerPoint) {
  App_State s = Plotted();
  std::vector<Bkg_Anchor> anchors{{1, 0}, {50, 10}, {101, 0}};
  s.Click_X = Column_Of(30) + 2;  // nearer point 30 than 31
  s.Click_Y = 669 - 250;
  EXPECT_TRUE(TForm6::Left_Click(s, anchors));
  EXPECT_TRUE(TForm6::Left_Click(s, anchors));  // the same point again
  EXPECT_EQ(Indices(anchors), (std::vector<Int>{1, 30, 50, 101}));
  EXPECT_EQ(anchors[1].intensity, 250);  // as clicked, no lift
  // Left of the clickable range (9.5 degrees rounds 10): discarded.
  App_State wide = s;
  wide.Origin_X = 9;
  wide.Scale_X = 1000.0L / 11;
  wide.Click_X = 59 + 20;  // 9.22 degrees
  EXPECT_FALSE(TForm6::Left_Click(wide, anchors));
  EXPECT_EQ(anchors.size(), 4u);
}

TEST(BackgroundClicks, RightClicksRemoveTheNearestInnerAnchor) {
  App_State s = Plotted();
  const std::vector<Bkg_Anchor> start{{1, 0}, {21, 5}, {41, 5}, {61, 5}, {101, 0}};
  struct Case {
    const char* name;
    Int column;
    std::vector<Int> left;
  };
  const Case cases[] = {
      {"halfway between 21 and 41 removes the right-hand one", Column_Of(31), {1, 21, 61, 101}},
      {"near 21", Column_Of(25), {1, 41, 61, 101}},
      {"near the first anchor", Column_Of(2), {1, 21, 41, 61, 101}},
      {"on the first anchor", Column_Of(1), {1, 21, 41, 61, 101}},
      {"near the last anchor", Column_Of(95), {1, 21, 41, 61, 101}},
      {"on the last anchor", Column_Of(101), {1, 21, 41, 61, 101}},
  };
  for (const Case& c : cases) {
    std::vector<Bkg_Anchor> anchors = start;
    s.Click_X = c.column;
    s.Click_Y = 400;
    EXPECT_TRUE(TForm6::Right_Click(s, anchors)) << c.name;
    EXPECT_EQ(Indices(anchors), c.left) << c.name;
  }
}

// A Ui whose window events come from a script: each Wait_For_Event runs the
// next scripted event, as a click or a button would run inside the event
// loop. Running out of script fails the test instead of hanging.
class Scripted_Events_Ui : public Fake_Ui {
 public:
  std::deque<std::function<void()>> events;
  int waits = 0, processes = 0;

  void Wait_For_Event() override {
    ++waits;
    if (events.empty()) throw std::runtime_error("the editing waited for an event the script does not have");
    auto e = std::move(events.front());
    events.pop_front();
    e();
  }
  void Process_Messages() override { ++processes; }
};

App_State Peak_Pattern() {
  std::vector<Real> values(101, 100);
  for (Int i = 40; i <= 60; ++i) values[static_cast<std::size_t>(i - 1)] = 100 + 2000 * std::exp(-(i - 50) * (i - 50) / 20.0L);
  App_State s = Loaded(values);
  TForm2::Stocke_Domaine(s);
  return s;
}

std::size_t Red_Squares(const Fake_Ui& ui) {
  std::size_t count = 0;
  for (const auto& c : ui.canvas.commands)
    if (c.kind == Draw_Command::Rect && c.color == Red && c.x2 - c.x1 == 4 && c.y2 - c.y1 == 4) ++count;
  return count;
}

TEST(BackgroundEditing, ClicksThenSubtractFromAScriptOfEvents) {
  App_State s = Peak_Pattern();
  const Real_Array original = s.Pattern_Intensity;
  Scripted_Events_Ui ui;
  s.Bkg_Edit_Mode = true;
  s.Hide_Calculated = true;
  ui.events.push_back([&] {});  // a repaint: nothing to do, the editing goes back to sleep
  Real clicked = 0;  // the intensity the click reads, with the scales of the plot clicked on
  ui.events.push_back([&] {
    // Left click on point 50 near intensity 500.
    s.Click_X = Column_Of(50);
    s.Click_Y = TForm6::Intensity_To_Row(s, 500);
    clicked = TForm6::Row_To_Intensity(s, s.Click_Y);
    s.Left_Click_Pending = true;
  });
  ui.events.push_back([&] {
    s.Click_X = Column_Of(20);  // right click on the base anchor 20
    s.Click_Y = 600;
    s.Right_Click_Pending = true;
  });
  ui.events.push_back([&] {
    s.Bkg_Subtract = true;
    s.Stop_Request = true;
  });
  TForm6::Calcul_Edition_Bkg(s, ui, [&] { Refresh_Sequence(s, ui); });

  EXPECT_EQ(ui.waits, 4) << "one wait per pass, no pass without an event";
  EXPECT_TRUE(ui.events.empty());
  EXPECT_EQ(ui.background_buttons_hidden, 1);
  EXPECT_FALSE(s.Hide_Calculated);
  EXPECT_FALSE(s.Left_Click_Pending || s.Right_Click_Pending);
  EXPECT_GT(Red_Squares(ui), 0u);

  // Expected background: base anchors at 105 except point 20, the click at
  // (50, 500 read back from its pixel row).
  std::vector<Bkg_Anchor> anchors;
  for (Int i = 1; i <= 101; ++i) {
    if (i == 20) continue;
    if (i == 50) anchors.push_back({50, clicked});
    if (original[i] == 100) anchors.push_back({i, 105});
  }
  // Stretch 39..50 rises from the flat base: its designed cubic (slopes 0
  // and its chord) keeps to its anchors. Stretch 50..61 would start with
  // the rising chord of 39..50 and climb over the click: it takes the
  // monotone cubic down to the base.
  const std::vector<Real> rise = Stretch_Values(38, 105, 39, 105, 50, clicked);
  const std::vector<Real> fall = Stretch_Values(39, 105, 50, clicked, 61, 105);
  EXPECT_NEAR(rise[5], Stretch_Cubic(39, 105, 50, clicked, 0, (clicked - 105) / 11, 45), Interpolation_Tolerance * 1000);
  EXPECT_LT(fall[0], clicked);
  for (Int i = 1; i <= 101; ++i) {
    Real expected_bkg = 105;
    if (i > 39 && i <= 50) expected_bkg = rise[static_cast<std::size_t>(i - 40)];
    if (i > 50 && i < 61) expected_bkg = fall[static_cast<std::size_t>(i - 51)];
    const Real expected = std::max<Real>(original[i] - expected_bkg, 0);
    EXPECT_NEAR(s.Pattern_Intensity[i], expected, Interpolation_Tolerance * 2000) << i;
  }
  // The range shows the subtracted pattern.
  EXPECT_EQ(s.Obs_Range, s.Pattern_Intensity);
}

TEST(BackgroundEditing, PendingLeftAndRightClicksAreTakenInTwoPassesWithoutWaiting) {
  App_State s = Peak_Pattern();
  Scripted_Events_Ui ui;
  ui.events.push_back([&] {
    s.Click_X = Column_Of(30);
    s.Click_Y = 400;
    s.Left_Click_Pending = true;
    s.Right_Click_Pending = true;  // aimed at the anchor just added
  });
  ui.events.push_back([&] { s.Stop_Request = true; });  // Quit or Escape: no subtraction
  const Real_Array original = s.Pattern_Intensity;
  TForm6::Calcul_Edition_Bkg(s, ui, [&] { Refresh_Sequence(s, ui); });
  EXPECT_EQ(ui.waits, 2);
  EXPECT_EQ(s.Pattern_Intensity, original);
}

TEST(BackgroundEditing, APatternReplacedDuringTheEditingGetsItsOwnAnchors) {
  App_State s = Peak_Pattern();
  Scripted_Events_Ui ui;
  const App_State shorter = Loaded({300, 500, 100, 150, 400});
  ui.events.push_back([&] {
    s.Nb_Points_Pattern = shorter.Nb_Points_Pattern;
    s.Pattern_Intensity = shorter.Pattern_Intensity;
    s.Pattern_End = shorter.Pattern_End;
    s.Range_End = s.Pattern_End;
  });
  ui.events.push_back([&] {
    s.Bkg_Subtract = true;
    s.Stop_Request = true;
  });
  TForm6::Calcul_Edition_Bkg(s, ui, [&] { Refresh_Sequence(s, ui); });
  // Hull of the new pattern: 1, 3, 5 (lifted); the subtraction uses it.
  const Real a1 = 300 + std::sqrt(300.0L) / 2, a3 = 100 + 5, a5 = 400 + 10;
  Real_Array bkg;
  background::Interpolate_Background({{1, a1}, {3, a3}, {5, a5}}, 5, bkg);
  ASSERT_EQ(s.Pattern_Intensity.size(), 6u);
  EXPECT_NEAR(s.Pattern_Intensity[2], 500 - bkg[2], 1e-12L);
  EXPECT_EQ(s.Pattern_Intensity[3], 0);
}

// A command run during the editing (here the smoothing's effect: the pattern
// changes in place) acts on the pattern; the subtraction still uses the
// background the editing proposed from the pattern as it was.
TEST(BackgroundEditing, ASubtractionAfterAChangeOfThePatternUsesTheEditingsBackground) {
  App_State s = Peak_Pattern();
  Real_Array bkg;
  background::Interpolate_Background(background::Initial_Anchors(s), s.Nb_Points_Pattern, bkg);
  Scripted_Events_Ui ui;
  ui.events.push_back([&] {
    for (Int i = 1; i <= s.Nb_Points_Pattern; ++i) s.Pattern_Intensity[i] += 50;
  });
  ui.events.push_back([&] {
    s.Bkg_Subtract = true;
    s.Stop_Request = true;
  });
  const Real_Array original = s.Pattern_Intensity;
  TForm6::Calcul_Edition_Bkg(s, ui, [&] { Refresh_Sequence(s, ui); });
  for (Int i = 1; i <= s.Nb_Points_Pattern; ++i)
    EXPECT_EQ(s.Pattern_Intensity[i], std::max<Real>(original[i] + 50 - bkg[i], 0)) << i;
}

}  // namespace
}  // namespace tessaly
