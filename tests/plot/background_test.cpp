#include "plot/background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "app/refresh.h"
#include "files/fitted_range.h"
#include "plot/graphic.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using TForm6::Bkg_Anchor;
using testing::Draw_Command;
using testing::Fake_Ui;

// The anchor search written out as the plain forward scan, point after
// point from every anchor: the reference the fast search must equal.
std::vector<Int> Literal_Scan(const Real_Array& p, Int n) {
  std::vector<Int> anchors{1};
  auto limit = [n](Real s, Real c) -> Real {
    if (s >= 0) return n;
    const Real t = (-10 - c) / s;
    return t > n ? Real(n) : std::round(t);
  };
  while (anchors.back() < n) {
    const Int a = anchors.back();
    Real s = p[a + 1] - p[a];
    Real c = p[a] - a * s;
    Int candidate = a + 1;
    Real l = limit(s, c);
    for (Int j = a + 1; j <= l; ++j) {
      const Real slope = (p[j] - p[a]) / (j - a);
      if (slope < s) {
        s = slope;
        c = p[a] - a * s;
        candidate = j;
        l = limit(s, c);
      }
    }
    anchors.push_back(candidate);
  }
  return anchors;
}

Real_Array From(const std::vector<Real>& values) {
  Real_Array p{0};
  p.insert(p.end(), values.begin(), values.end());
  return p;
}

std::vector<Int> All_Points(Int n) {
  std::vector<Int> v;
  for (Int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(AnchorSearch, HullCases) {
  struct Case {
    const char* name;
    std::vector<Real> p;
    std::vector<Int> anchors;
  };
  const Case cases[] = {
      {"rising concave: first and last only", {0, 10, 18, 24, 28, 30}, {1, 6}},
      {"rising convex: every point", {0, 2, 6, 12, 20, 30}, {1, 2, 3, 4, 5, 6}},
      {"equal slopes on one edge all become anchors", {10, 8, 6, 4, 9, 9}, {1, 2, 3, 4, 6}},
      {"equal slopes of a non-neighbour edge", {10, 12, 6, 11, 2, 5}, {1, 3, 5, 6}},
      {"single peak on a flat base", {100, 100, 100, 900, 2000, 700, 100, 100}, {1, 2, 3, 7, 8}},
      {"two points", {5, 1}, {1, 2}},
      {"one point", {5}, {1}},
  };
  for (const Case& c : cases) {
    const Real_Array p = From(c.p);
    const Int n = static_cast<Int>(c.p.size());
    EXPECT_EQ(TForm6::Find_Anchor_Points(p, n), c.anchors) << c.name;
    EXPECT_EQ(TForm6::Find_Anchor_Points_With_Tree(p, n), c.anchors) << c.name;
    EXPECT_EQ(Literal_Scan(p, n), c.anchors) << c.name;
  }
}

// Random patterns of several kinds, each compared with the literal scan.
TEST(AnchorSearch, EqualsTheLiteralScan) {
  std::mt19937 gen(20261215);
  for (int trial = 0; trial < 300; ++trial) {
    const Int n = std::uniform_int_distribution<Int>(2, trial < 250 ? 60 : 3000)(gen);
    Real_Array p(static_cast<std::size_t>(n) + 1, 0);
    const int kind = trial % 6;
    std::uniform_real_distribution<double> u(0, 1);
    for (Int i = 1; i <= n; ++i) {
      const Real x = static_cast<Real>(i) / n;
      Real v = 0;
      switch (kind) {
        case 0: v = std::floor(u(gen) * 20); break;                       // counts, many ties
        case 1: v = 1000 * u(gen); break;                                 // reals
        case 2: v = 5000 * (x - 0.4L) * (x - 0.4L) + u(gen) * 1e-3; break;  // convex, nearly every point
        case 3: v = std::exp(6 * x); break;                               // strictly convex
        case 4: v = 50 * u(gen) - 40; break;                              // below -10: the limit cuts
        case 5: v = std::floor(100 + 40 * std::sin(9 * x) + 10 * u(gen)); break;
      }
      p[static_cast<std::size_t>(i)] = v;
    }
    const std::vector<Int> expected = Literal_Scan(p, n);
    ASSERT_EQ(TForm6::Find_Anchor_Points(p, n), expected) << "trial " << trial << " kind " << kind;
    ASSERT_EQ(TForm6::Find_Anchor_Points_With_Tree(p, n), expected) << "trial " << trial << " kind " << kind;
  }
}

TEST(AnchorSearch, ConvexBackgroundOfFiveThousandPoints) {
  const Int n = 5000;
  Real_Array p(n + 1, 0);
  for (Int i = 1; i <= n; ++i) p[i] = 100 + 1e-4L * (i - 2000.0L) * (i - 2000.0L);
  const std::vector<Int> anchors = TForm6::Find_Anchor_Points(p, n);
  EXPECT_EQ(anchors, All_Points(n));
  EXPECT_EQ(anchors, Literal_Scan(p, n));
  EXPECT_EQ(TForm6::Find_Anchor_Points_With_Tree(p, n), anchors);
}

// The background cubic of one stretch, solved independently: with d = i - xk
// it is yk + m0 d + c d^2 + e d^3, c and e from the value and the slope at
// d = h.
Real Stretch_Cubic(Real xk, Real yk, Real xk1, Real yk1, Real m0, Real m1, Real i) {
  const Real h = xk1 - xk;
  const Real r1 = yk1 - yk - m0 * h;  // c h^2 + e h^3
  const Real r2 = m1 - m0;            // 2 c h + 3 e h^2
  const Real e = (r2 * h - 2 * r1) / (h * h * h);
  const Real c = (r1 - e * h * h * h) / (h * h);
  const Real d = i - xk;
  return yk + m0 * d + c * d * d + e * d * d * d;
}

// Values of order 10^3 through a handful of operations: 1e-15 relative.
constexpr Real Interpolation_Tolerance = 1e-12L;

TEST(BackgroundInterpolation, StraightFirstStretchThenChordSlopeCubicsCutAtZero) {
  const std::vector<Bkg_Anchor> anchors{{1, 50}, {4, -20}, {9, 30}, {12, 0}, {20, 400}};
  Real_Array bkg;
  TForm6::Interpolate_Background(anchors, 20, bkg);
  ASSERT_EQ(bkg.size(), 21u);
  // First stretch: the straight line, below 0 as it stands.
  for (Int i = 1; i <= 4; ++i) EXPECT_NEAR(bkg[i], 50 - (i - 1) * 70.0L / 3, Interpolation_Tolerance * 100) << i;
  bool cut = false;
  for (std::size_t k = 1; k + 1 < anchors.size(); ++k) {
    const Bkg_Anchor &b = anchors[k - 1], &a = anchors[k], &c = anchors[k + 1];
    const Real m0 = (a.intensity - b.intensity) / (a.index - b.index);
    const Real m1 = (c.intensity - a.intensity) / (c.index - a.index);
    for (Int i = a.index + 1; i <= c.index; ++i) {
      const Real v = Stretch_Cubic(a.index, a.intensity, c.index, c.intensity, m0, m1, i);
      if (v < 0) cut = true;
      EXPECT_NEAR(bkg[i], std::max<Real>(v, 0), Interpolation_Tolerance * 1000) << i;
    }
  }
  EXPECT_TRUE(cut) << "the case should reach below 0 somewhere";
}

TEST(BackgroundInterpolation, TwoAnchorsGiveTheStraightLine) {
  Real_Array bkg;
  TForm6::Interpolate_Background({{1, 10}, {11, 30}}, 11, bkg);
  for (Int i = 1; i <= 11; ++i) EXPECT_NEAR(bkg[i], 10 + 2 * (i - 1), Interpolation_Tolerance * 30);
}

App_State Loaded(const std::vector<Real>& values, Real start = 10, Real step = 0.1L) {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.Nb_Points_Pattern = static_cast<Int>(values.size());
  s.Pattern_Start = start;
  s.Pattern_Step = step;
  s.Pattern_End = start + (s.Nb_Points_Pattern - 1) * step;
  s.Pattern_Intensity = From(values);
  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  return s;
}

TEST(BackgroundAnchors, PeakOnAFlatBaseIsLiftedByHalfItsDeviation) {
  std::vector<Real> values(21, 100);
  values[9] = 600, values[10] = 1100, values[11] = 600;
  for (const bool simulated : {false, true}) {
    App_State s = Loaded(values);
    s.Simulated_Pattern = simulated;
    const std::vector<Bkg_Anchor> anchors = TForm6::Initial_Anchors(s);
    const Real level = simulated ? 100 : 105;
    std::vector<Bkg_Anchor> expected;
    for (Int i = 1; i <= 21; ++i)
      if (i < 10 || i > 12) expected.push_back({i, level});
    EXPECT_EQ(anchors, expected);
    Real_Array bkg;
    TForm6::Interpolate_Background(anchors, 21, bkg);
    for (Int i = 1; i <= 21; ++i) EXPECT_EQ(bkg[i], level) << i;
  }
}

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
  for (Int i = 1; i <= 101; ++i) {
    Real expected_bkg = 105;
    if (i > 39 && i < 61) {
      // Stretches 39..50 and 50..61, each a cubic with chord slopes.
      const bool left = i <= 50;
      const Real xk = left ? 39 : 50, yk = left ? 105 : clicked, xk1 = left ? 50 : 61, yk1 = left ? clicked : 105;
      const Real m0 = left ? 0 : (clicked - 105) / 11, m1 = left ? (clicked - 105) / 11 : (105 - clicked) / 11;
      expected_bkg = std::max<Real>(Stretch_Cubic(xk, yk, xk1, yk1, m0, m1, i), 0);
    }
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
  TForm6::Interpolate_Background({{1, a1}, {3, a3}, {5, a5}}, 5, bkg);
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
  TForm6::Interpolate_Background(TForm6::Initial_Anchors(s), s.Nb_Points_Pattern, bkg);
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
