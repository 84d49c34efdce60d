#include "fit/simplex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fit/real_near.h"

namespace tessaly {
namespace {

using Point = std::vector<Real>;  // coordinates 1..n, element 0 unused

struct Handed_Out {
  Point x;
  Simplex_Phase phase;
};

// Drives the minimiser with values from a script (the value of the start
// point first) and records every point it hands out.
std::vector<Handed_Out> Run_Script(Int n, const Point& start, const Point& step, Real tolerance,
                                   const std::vector<Real>& values, Simplex_Workspace& ws) {
  ws = Simplex_Workspace{};
  ws.N = n;
  ws.Tolerance = tolerance;
  std::array<Real, Simplex_Max_Params + 1> x{};
  std::copy(start.begin(), start.end(), x.begin());
  std::vector<Handed_Out> out;
  for (const Real v : values) {
    Real f = v;
    Simplex_Step(ws, x, f, step);
    if (ws.State != Simplex_State::Running) break;
    out.push_back({Point(x.begin(), x.begin() + n + 1), ws.Phase});
  }
  return out;
}

// Scripted walks through every branch of a step. Values are given for the
// start point, then for each point handed out.
TEST(SimplexStep, EachBranchHandsOutTheNextPoint) {
  using P = Simplex_Phase;
  struct Case {
    std::string name;
    Int n;
    Point start, step;
    std::vector<Real> values;
    std::vector<std::pair<Point, P>> expected;
  };
  const Case cases[] = {
      {"n = 1 on (x - 10)^2: reflection through the other vertex, expansion three times as far",
       1, {0, 1}, {0, 0.5L}, {81, 72.25L, 64, 49, 30.25L, 6.25L, 4, 121},
       {{{0, 1.5L}, P::Initial}, {{0, 2}, P::Reflect}, {{0, 3}, P::Expand}, {{0, 4.5L}, P::Reflect},
        {{0, 7.5L}, P::Expand}, {{0, 12}, P::Reflect}, {{0, 21}, P::Expand}, {{0, 16.5L}, P::Reflect}}},
      {"a reflection equal to the worst value is no improvement: contraction",
       1, {0, 0}, {0, 1}, {1, 3, 3},
       {{{0, 1}, P::Initial}, {{0, -1}, P::Reflect}, {{0, 0.5L}, P::Contract}}},
      {"an expansion equal to the reflection is not taken",
       1, {0, 0}, {0, 1}, {1, 3, 2, 2, 0},
       {{{0, 1}, P::Initial}, {{0, -1}, P::Reflect}, {{0, -3}, P::Expand}, {{0, 1}, P::Reflect}}},
      {"a better expansion replaces the worst vertex",
       1, {0, 0}, {0, 1}, {1, 3, 2, 1.5L, 0},
       {{{0, 1}, P::Initial}, {{0, -1}, P::Reflect}, {{0, -3}, P::Expand}, {{0, 3}, P::Reflect}}},
      {"a better contraction replaces the worst vertex",
       1, {0, 0}, {0, 1}, {1, 3, 3, 2, 0},
       {{{0, 1}, P::Initial}, {{0, -1}, P::Reflect}, {{0, 0.5L}, P::Contract}, {{0, -0.5L}, P::Reflect}}},
      {"a failed contraction shrinks towards the best vertex 0: n points, then a reflection",
       2, {0, 0, 0}, {0, 1, 1}, {1, 2, 3, 5, 4, 1.5L, 1.2L, 9},
       {{{0, 1, 0}, P::Initial}, {{0, 0, 1}, P::Initial}, {{0, 1, -1}, P::Reflect},
        {{0, 0.25L, 0.5L}, P::Contract}, {{0, 0.5L, 0}, P::Initial}, {{0, 0, 0.5L}, P::Initial},
        {{0, -0.5L, 0.5L}, P::Reflect}}},
      {"a shrink towards vertex 1 re-evaluates vertices 0 and 2 only",
       2, {0, 0, 0}, {0, 1, 1}, {2, 1, 3, 5, 4, 0, 0, 9},
       {{{0, 1, 0}, P::Initial}, {{0, 0, 1}, P::Initial}, {{0, 1, -1}, P::Reflect},
        {{0, 0.25L, 0.5L}, P::Contract}, {{0, 0.5L, 0}, P::Initial}, {{0, 0.5L, 0.5L}, P::Initial},
        {{0, 0, 0.5L}, P::Reflect}}},
  };
  for (const Case& c : cases) {
    Simplex_Workspace ws;
    const auto got = Run_Script(c.n, c.start, c.step, 0, c.values, ws);
    ASSERT_GE(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(got[i].phase, c.expected[i].second) << c.name << ", point " << i;
      for (Int k = 1; k <= c.n; ++k)
        EXPECT_EQ(got[i].x[static_cast<std::size_t>(k)], c.expected[i].first[static_cast<std::size_t>(k)])
            << c.name << ", point " << i << ", coordinate " << k;
    }
  }
}

TEST(SimplexStep, EqualValuesConvergeOnTheStartPoint) {
  for (const Int n : {1, 3, 18}) {
    Simplex_Workspace ws{};
    ws.N = n;
    ws.Tolerance = 1e-9L;
    std::array<Real, Simplex_Max_Params + 1> x{}, step{};
    for (Int i = 1; i <= n; ++i) {
      x[static_cast<std::size_t>(i)] = i;
      step[static_cast<std::size_t>(i)] = 0.5L;
    }
    Real f = 5;
    Int calls = 0;
    while (ws.State != Simplex_State::Converged && calls < 1000) {
      f = 5;
      Simplex_Step(ws, x, f, step);
      ++calls;
    }
    EXPECT_EQ(calls, n + 1);  // the start, then n vertices
    EXPECT_EQ(ws.Worst, n);   // every equal value takes the worst branch
    EXPECT_EQ(ws.Best, 0);
    for (Int i = 1; i <= n; ++i) EXPECT_EQ(x[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(f, 5);
  }
}

TEST(SimplexStep, ZeroToleranceNeverConverges) {
  Simplex_Workspace ws{};
  ws.N = 2;
  std::array<Real, 3> x{0, 1, 2}, step{0, 1, 1};
  for (int call = 0; call < 500; ++call) {
    Real f = 7;
    Simplex_Step(ws, x, f, step);
    ASSERT_EQ(ws.State, Simplex_State::Running) << call;
  }
}

// On smooth bowls the minimiser converges near the minimum, and what it
// reports is the best vertex: its value is the smallest it was ever given
// and belongs to the point it hands back. In 18 dimensions this variant
// collapses its simplex well before the minimum (a known trait of
// Nelder-Mead in many dimensions), so there only the bookkeeping and a large
// decrease are asked for.
TEST(SimplexStep, MinimisesSmoothBowls) {
  struct Case {
    Int n;
    Real tolerance;  // spread of the vertex values at which it stops
    Real reached;    // distance to the minimum it must reach (0: not asked)
  };
  for (const Case c : {Case{1, 1e-20L, 1e-9L}, Case{2, 1e-20L, 1e-9L}, Case{6, 1e-20L, 1e-6L},
                       Case{18, 1e-14L, 0}}) {
    auto bowl = [&](const std::array<Real, Simplex_Max_Params + 1>& p) {
      Real v = 0;
      for (Int i = 1; i <= c.n; ++i) {
        const Real d = p[static_cast<std::size_t>(i)] - static_cast<Real>(i) / 3;
        v += static_cast<Real>(i) * d * d;
      }
      return v;
    };
    Simplex_Workspace ws{};
    ws.N = c.n;
    ws.Tolerance = c.tolerance;
    std::array<Real, Simplex_Max_Params + 1> x{}, step{};
    step.fill(0.3L);
    Real f = bowl(x), smallest = f;
    const Real start = f;
    for (int call = 0; call < 2000000 && ws.State != Simplex_State::Converged; ++call) {
      Simplex_Step(ws, x, f, step);
      if (ws.State == Simplex_State::Running) {
        f = bowl(x);
        smallest = std::min(smallest, f);
      }
    }
    ASSERT_EQ(ws.State, Simplex_State::Converged) << c.n;
    EXPECT_EQ(f, smallest) << c.n;
    EXPECT_EQ(f, bowl(x)) << c.n;
    EXPECT_LT(f, start / 10) << c.n;
    if (c.reached > 0) {
      for (Int i = 1; i <= c.n; ++i)
        EXPECT_REAL_NEAR(x[static_cast<std::size_t>(i)], static_cast<Real>(i) / 3, c.reached) << c.n << " " << i;
    }
  }
}

TEST(SimplexStep, RefusesAParameterCountOutsideItsCapacity) {
  // Capacity: six curves of four parameters and six background terms.
  static_assert(Simplex_Max_Params == 30);
  std::array<Real, Simplex_Max_Params + 2> x{}, step{};
  for (const Int n : {0, Simplex_Max_Params + 1}) {
    Simplex_Workspace ws{};
    ws.N = n;
    Real f = 0;
    EXPECT_THROW(Simplex_Step(ws, x, f, step), std::invalid_argument) << n;
  }
}

}  // namespace
}  // namespace tessaly
