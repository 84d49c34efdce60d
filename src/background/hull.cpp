#include "background/hull.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace tessaly::background {

namespace {

// No measured intensity is expected below this level; the anchor scan stops
// where the line of the lowest slope falls to it.
constexpr Real Lowest_Intensity = -10;

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

// Where the scan stops: the point where the line of slope `slope` through
// anchor (a, p[a]) falls to Lowest_Intensity, rounded (halves away from zero,
// whatever its size); n when the line never falls or falls beyond n.
Real Search_Limit(Real slope, Real intercept, Int n) {
  if (slope >= 0) return n;
  const Real t = (Lowest_Intensity - intercept) / slope;
  if (t > n) return n;
  return std::round(t);
}

// A tree over the points 1..n. Each node holds the lowest intensity of its
// points and their lower convex hull (point indices, left to right, strict
// turns only), so that the lowest value of p[j] - s j over the node is found
// by a binary search for the hull edge whose slope crosses s.
class Hull_Tree {
 public:
  Hull_Tree(std::span<const Real> p, Int n) : p_(p), n_(n) {
    // Leaves hold more than Block_Points / 2 points (a node is split only
    // above Block_Points), so there are fewer than n / 8 + 1 of them, and a
    // tree numbered from 1 with children 2k, 2k + 1 stays below four times
    // its leaf count.
    const std::size_t nodes = 4 * (static_cast<std::size_t>(std::max<Int>(n, 1)) / (Block_Points / 2) + 2);
    first_.assign(nodes, 0);
    count_.assign(nodes, 0);
    min_.assign(nodes, 0);
    hint_.assign(nodes, 0);
    // Every level of the tree holds at most n hull vertices.
    std::size_t levels = 1;
    for (Int width = n; width > Block_Points; width = (width + 1) / 2) ++levels;
    hull_.reserve(levels * static_cast<std::size_t>(std::max<Int>(n, 1)));
    if (n > 0) Build(1, 1, n);
  }

  Int Size() const { return n_; }

  // The hull of `node`: hull_[first .. first + count).
  void Build(std::size_t node, Int lo, Int hi) {
    std::size_t start = hull_.size();
    if (hi - lo < Block_Points) {
      min_[node] = p_[At(lo)];
      for (Int j = lo; j <= hi; ++j) {
        min_[node] = std::min(min_[node], p_[At(j)]);
        Push_Hull(start, j);
      }
    } else {
      const Int mid = lo + (hi - lo) / 2;
      Build(2 * node, lo, mid);
      Build(2 * node + 1, mid + 1, hi);
      min_[node] = std::min(min_[2 * node], min_[2 * node + 1]);
      // The children's hulls are already in increasing index order.
      start = hull_.size();
      for (const std::size_t child : {2 * node, 2 * node + 1})
        for (std::size_t k = 0; k < count_[child]; ++k) Push_Hull(start, hull_[first_[child] + k]);
    }
    first_[node] = start;
    count_[node] = hull_.size() - start;
  }

  // Lowest p[j] - s j over the node's hull, with the neighbours of the
  // vertex found checked too, so that a rounding in the edge slopes cannot
  // put the search one vertex off. The vertex is searched from the one found
  // last time in this node, by steps that double: successive anchors of a
  // convex stretch ask nearly the same slope, so the answer is a step or two
  // away.
  Real Lowest_Offset(std::size_t node, Real s) const {
    const Int* h = hull_.data() + first_[node];
    const std::size_t m = count_[node];
    // Edge e (from vertex e to e + 1) rises at least as fast as s; the last
    // vertex counts as rising. The answer is the first rising vertex.
    auto rises = [&](std::size_t e) {
      return e + 1 >= m || p_[At(h[e + 1])] - p_[At(h[e])] >= s * static_cast<Real>(h[e + 1] - h[e]);
    };
    std::size_t& hint = hint_[node];
    if (hint >= m) hint = 0;
    // Bracket the answer in (lo, hi], lo = -1 standing for "before vertex 0".
    long long lo, hi;
    if (rises(hint)) {
      hi = static_cast<long long>(hint);
      long long step = 1;
      for (;;) {
        lo = hi - step;
        if (lo < 0) {
          lo = -1;
          break;
        }
        if (!rises(static_cast<std::size_t>(lo))) break;
        hi = lo;
        step *= 2;
      }
    } else {
      lo = static_cast<long long>(hint);
      long long step = 1;
      for (;;) {
        hi = lo + step;
        if (hi >= static_cast<long long>(m) - 1) {
          hi = static_cast<long long>(m) - 1;
          break;
        }
        if (rises(static_cast<std::size_t>(hi))) break;
        lo = hi;
        step *= 2;
      }
    }
    while (hi - lo > 1) {
      const long long mid = lo + (hi - lo) / 2;
      if (rises(static_cast<std::size_t>(mid)))
        hi = mid;
      else
        lo = mid;
    }
    const std::size_t v = static_cast<std::size_t>(hi);
    hint = v;
    Real best = p_[At(h[v])] - s * h[v];
    if (v > 0) best = std::min(best, p_[At(h[v - 1])] - s * h[v - 1]);
    if (v + 1 < m) best = std::min(best, p_[At(h[v + 1])] - s * h[v + 1]);
    return best;
  }

  Real Min(std::size_t node) const { return min_[node]; }

  // Nodes of at most this many points are scanned point by point.
  static constexpr Int Block_Points = 16;

 private:
  // Andrew's monotone chain: appends j to the hull that starts at `start`.
  void Push_Hull(std::size_t start, Int j) {
    while (hull_.size() - start >= 2 && !Turns_Up(hull_[hull_.size() - 2], hull_.back(), j)) hull_.pop_back();
    hull_.push_back(j);
  }

  bool Turns_Up(Int i, Int j, Int k) const {
    const Real cross = static_cast<Real>(j - i) * (p_[At(k)] - p_[At(i)]) -
                       (p_[At(j)] - p_[At(i)]) * static_cast<Real>(k - i);
    return cross > 0;
  }

  std::span<const Real> p_;
  Int n_;
  std::vector<Int> hull_;
  std::vector<std::size_t> first_, count_;
  std::vector<Real> min_;
  mutable std::vector<std::size_t> hint_;  // last vertex found per node, where the next search starts
};

// One search for the anchor after a: the forward scan of the lowest slope,
// visiting the tree's nodes in point order and skipping those that cannot
// hold a slope below the current one.
class Next_Anchor_Search {
 public:
  Next_Anchor_Search(const Hull_Tree& tree, std::span<const Real> p, Int a, Real tolerance_scale)
      : tree_(tree), p_(p), n_(tree.Size()), a_(a), scale_(tolerance_scale) {
    slope_ = p[At(a + 1)] - p[At(a)];
    intercept_ = p[At(a)] - a * slope_;
    candidate_ = a + 1;
    limit_ = Search_Limit(slope_, intercept_, n_);
    margin_ = Margin();
  }

  Int Run() {
    Visit(1, 1, n_);
    return candidate_;
  }

 private:
  // The literal step at point j.
  void Step(Int j) {
    const Real slope = (p_[At(j)] - p_[At(a_)]) / static_cast<Real>(j - a_);
    if (slope < slope_) {
      slope_ = slope;
      intercept_ = p_[At(a_)] - a_ * slope_;
      candidate_ = j;
      limit_ = Search_Limit(slope_, intercept_, n_);
      margin_ = Margin();
    }
  }

  Real Margin() const {
    return 64 * LDBL_EPSILON * (n_ + 1.0L) * (scale_ + std::fabs(slope_) * (n_ + 1.0L) + 1);
  }

  // True when no point of the node can have a computed slope below the
  // current one, that is when every point j lies on or above the line
  // y = p[a] + s (j - a) by more than the roundings could move it.
  //  - s = 0: the slope of j is below 0 exactly when p[j] < p[a] (a
  //    rounded difference keeps its sign), so the test is exact.
  //  - otherwise: the hull minimum of p[j] - s j is compared with
  //    p[a] - s a. Hull construction, the evaluation and the slope division
  //    each err by a few units of the last place of magnitudes up to
  //    n (max |p| + |s| n); a margin of 64 such units covers them all.
  bool Holds_No_Lower_Slope(std::size_t node, Int lo, Int hi) const {
    const Real pa = p_[At(a_)];
    if (slope_ == 0) return tree_.Min(node) >= pa;
    const Real margin = margin_;
    // First the lowest point against the line's highest value over the
    // node, then, if that does not settle it, the hull against the line.
    const Real line_top = pa + slope_ * ((slope_ < 0 ? lo : hi) - a_);
    if (tree_.Min(node) - line_top > margin) return true;
    return tree_.Lowest_Offset(node, slope_) - (pa - slope_ * a_) > margin;
  }

  void Visit(std::size_t node, Int lo, Int hi) {
    if (stopped_ || hi <= a_) return;
    if (lo > limit_) {
      stopped_ = true;  // the limit only ever comes closer
      return;
    }
    if (lo > a_ && Holds_No_Lower_Slope(node, lo, hi)) return;
    if (hi - lo < Hull_Tree::Block_Points) {
      for (Int j = std::max(lo, a_ + 1); j <= hi; ++j) {
        if (j > limit_) {
          stopped_ = true;
          return;
        }
        Step(j);
      }
      return;
    }
    const Int mid = lo + (hi - lo) / 2;
    Visit(2 * node, lo, mid);
    Visit(2 * node + 1, mid + 1, hi);
  }

  const Hull_Tree& tree_;
  std::span<const Real> p_;
  Int n_, a_;
  Real scale_;
  Real slope_ = 0, intercept_ = 0, limit_ = 0, margin_ = 0;
  Int candidate_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::vector<Int> Find_Anchor_Points(std::span<const Real> p, Int n) {
  n = std::min<Int>(n, static_cast<Int>(p.empty() ? 0 : p.size() - 1));
  if (n <= 0) return {};
  std::vector<Int> anchors{1};
  if (n == 1) return anchors;
  // On measured patterns the plain scan is short: the -10 limit ends it soon
  // after the background falls, and the hull has few anchors. It runs first,
  // within a budget of steps linear in n; a pattern that would exceed it
  // (a convex stretch, where every point is an anchor and every scan runs to
  // the end) goes on with the tree. Both give the scan's own anchors.
  long long budget = 32LL * n + 100000;
  while (anchors.back() < n) {
    const Int a = anchors.back();
    Real slope = p[At(a + 1)] - p[At(a)];
    Real intercept = p[At(a)] - a * slope;
    Real limit = Search_Limit(slope, intercept, n);
    Int candidate = a + 1;
    Int j = a + 1;
    for (; j <= limit && budget > 0; ++j, --budget) {
      const Real s = (p[At(j)] - p[At(a)]) / static_cast<Real>(j - a);
      if (s < slope) {
        slope = s;
        intercept = p[At(a)] - a * slope;
        candidate = j;
        limit = Search_Limit(slope, intercept, n);
      }
    }
    if (j <= limit) break;  // out of budget: this anchor again, with the tree
    anchors.push_back(candidate);
  }
  if (anchors.back() == n) return anchors;

  Real largest = 0;
  for (Int i = 1; i <= n; ++i) largest = std::max(largest, std::fabs(p[At(i)]));
  const Hull_Tree tree(p, n);
  while (anchors.back() < n) anchors.push_back(Next_Anchor_Search(tree, p, anchors.back(), largest).Run());
  return anchors;
}

// The tree search alone, for the tests and the benchmark.
std::vector<Int> Find_Anchor_Points_With_Tree(std::span<const Real> p, Int n) {
  n = std::min<Int>(n, static_cast<Int>(p.empty() ? 0 : p.size() - 1));
  if (n <= 0) return {};
  std::vector<Int> anchors{1};
  Real largest = 0;
  for (Int i = 1; i <= n; ++i) largest = std::max(largest, std::fabs(p[At(i)]));
  const Hull_Tree tree(p, n);
  while (anchors.back() < n) anchors.push_back(Next_Anchor_Search(tree, p, anchors.back(), largest).Run());
  return anchors;
}

}  // namespace tessaly::background
