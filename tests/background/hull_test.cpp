/*
 * Checks the two fast anchor searches, Find_Anchor_Points and Find_Anchor_Points_With_Tree,
 * against a slow forward scan written out here. They are compared on hand-made cases, on random
 * patterns of six shapes and on a long convex background. Each search gives the 1-based indices of
 * its anchor points in order, from point 1 to point n.
 */
#include "background/hull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "background/reference_background.h"

namespace tessaly {
namespace {

using testing::From;

// The anchor search written out as the plain forward scan, point after
// point from every anchor: the reference the fast search must equal.
std::vector<Int> Literal_Scan(const Real_Array& p, Int n) {
  std::vector<Int> anchors{1};
  // This is the last point the scan may reach from an anchor. For a level or rising line it is n;
  // otherwise it is the point where the line falls to -10, rounded and capped at n. For a=1,
  // p[1]=10 and s=-2, c is 12 and t is (-10-12)/-2=11.
  auto limit = [n](Real s, Real c) -> Real {
    if (s >= 0) return n;
    const Real t = (-10 - c) / s;
    return t > n ? Real(n) : std::round(t);
  };
  while (anchors.back() < n) {
    const Int a = anchors.back();
    Real s = p[a + 1] - p[a];
    Real c = p[a] - a * s;
    // Strict less-than keeps the nearest of several points on equal slopes. So in {10, 8, 6, 4, 9,
    // 9}, point 2 follows point 1, although points 3 and 4 lie on the same line.
    Int candidate = a + 1;
    Real l = limit(s, c);
    for (Int j = a + 1; j <= l; ++j) {
      const Real slope = (p[j] - p[a]) / (j - a);
      if (slope < s) {
        s = slope;
        c = p[a] - a * s;
        candidate = j;
        // A lower slope moves the line, so its cut-off at -10 is computed again.
        l = limit(s, c);
      }
    }
    anchors.push_back(candidate);
  }
  return anchors;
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
    EXPECT_EQ(background::Find_Anchor_Points(p, n), c.anchors) << c.name;
    EXPECT_EQ(background::Find_Anchor_Points_With_Tree(p, n), c.anchors) << c.name;
    EXPECT_EQ(Literal_Scan(p, n), c.anchors) << c.name;
  }
}

// Random patterns of several kinds, each compared with the literal scan.
TEST(AnchorSearch, EqualsTheLiteralScan) {
  // A fixed seed makes every failing trial repeatable by its number.
  std::mt19937 gen(20261215);
  for (int trial = 0; trial < 300; ++trial) {
    // The first 250 trials use up to 60 points and the last 50 up to 3000.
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
    ASSERT_EQ(background::Find_Anchor_Points(p, n), expected) << "trial " << trial << " kind " << kind;
    ASSERT_EQ(background::Find_Anchor_Points_With_Tree(p, n), expected) << "trial " << trial << " kind " << kind;
  }
}

TEST(AnchorSearch, ConvexBackgroundOfFiveThousandPoints) {
  const Int n = 5000;
  Real_Array p(n + 1, 0);
  // A parabola with its lowest value at point 2000 is convex, so every point is an anchor.
  for (Int i = 1; i <= n; ++i) p[i] = 100 + 1e-4L * (i - 2000.0L) * (i - 2000.0L);
  const std::vector<Int> anchors = background::Find_Anchor_Points(p, n);
  EXPECT_EQ(anchors, All_Points(n));
  EXPECT_EQ(anchors, Literal_Scan(p, n));
  EXPECT_EQ(background::Find_Anchor_Points_With_Tree(p, n), anchors);
}

}  // namespace
}  // namespace tessaly
