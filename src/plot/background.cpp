#include "plot/background.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "core/canvas.h"
#include "core/number_text.h"
#include "plot/graphic.h"

namespace tessaly::TForm6 {

namespace {

// No measured intensity is expected below this level; the anchor scan stops
// where the line of the lowest slope falls to it.
constexpr Real Lowest_Intensity = -10;

// Half the side of an anchor's square, pixels.
constexpr Int Anchor_Half_Side = 2;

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

// The clickable 2-theta range: the pattern limits rounded to whole degrees.
struct Clickable {
  Real low, high;
  bool Holds(Real t) const { return t >= low && t <= high; }
};

Clickable Clickable_Range(const App_State& s) {
  return {std::round(s.Pattern_Start), std::round(s.Pattern_End)};
}

void Draw_Editing(App_State& s, Ui& ui, const std::vector<Bkg_Anchor>& anchors, const Real_Array& bkg) {
  Canvas& c = ui.Plot_Canvas();
  c.Set_Pen_Color(Red);
  c.Set_Brush_Color(Red);
  for (const Bkg_Anchor& a : anchors) {
    const Int x = Pixel_Round(s.Plot_Left +
                              ((a.index - 1) * s.Pattern_Step + s.Pattern_Start - s.Origin_X) * s.Scale_X);
    const Int y = Pixel_Round(s.Plot_Bottom - a.intensity * s.Scale_Y);
    c.Rectangle(x - Anchor_Half_Side, y - Anchor_Half_Side, x + Anchor_Half_Side, y + Anchor_Half_Side);
  }
  c.Set_Brush_Color(White);
  // The background over the fitted range, which the editing made the whole
  // pattern but a limit change in the meantime may have narrowed.
  if (s.Curve_Profile.empty()) return;
  Real_Array& profile = s.Curve_Profile[0];
  const Real offset = std::round((s.Range_Start - s.Pattern_Start) / s.Pattern_Step);
  const Int held = static_cast<Int>(bkg.size()) - 1;
  const Int points = std::min<Int>(s.Nb_Points_Range, static_cast<Int>(profile.size()) - 1);
  for (Int i = 1; i <= points; ++i) {
    const Real k = offset + i;
    profile[At(i)] = (k >= 1 && k <= held) ? bkg[static_cast<std::size_t>(k)] : 0;
  }
  c.Set_Pen_Color(Red);
  Trace_Courbe(s, c, profile);
}

// The pattern the anchors were found on: its geometry, and which load
// brought it (a pattern of the same geometry loaded again is another one).
struct Geometry {
  Int n;
  Real start, step;
  Int load;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

Geometry Geometry_Of(const App_State& s) {
  return {s.Nb_Points_Pattern, s.Pattern_Start, s.Pattern_Step, s.Pattern_Loads};
}

bool Usable(const App_State& s) {
  return s.Nb_Points_Pattern >= 2 && s.Pattern_Intensity.size() > At(s.Nb_Points_Pattern);
}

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

std::vector<Bkg_Anchor> Initial_Anchors(const App_State& s) {
  return Initial_Anchors(s.Pattern_Intensity, s.Nb_Points_Pattern, s.Simulated_Pattern);
}

std::vector<Bkg_Anchor> Initial_Anchors(std::span<const Real> p, Int n, bool simulated) {
  const std::vector<Int> points = Find_Anchor_Points(p, n);
  std::vector<Bkg_Anchor> anchors;
  anchors.reserve(points.size());
  for (const Int i : points) {
    Real v = std::max<Real>(p[At(i)], 0);
    // Counting statistics: a count v has the standard deviation sqrt(v).
    if (!simulated) v += std::sqrt(v) / 2;
    anchors.push_back({i, v});
  }
  return anchors;
}

Real_Array Proposed_Background(std::span<const Real> p, Int n, bool simulated) {
  Real_Array bkg;
  if (n < 2 || p.size() <= At(n)) return bkg;
  Interpolate_Background(Initial_Anchors(p, n, simulated), n, bkg);
  return bkg;
}

void Interpolate_Background(const std::vector<Bkg_Anchor>& anchors, Int n, Real_Array& bkg) {
  bkg.assign(At(std::max<Int>(n, 0)) + 1, 0);
  const std::size_t count = anchors.size();
  if (count == 0) return;
  auto put = [&](Int i, Real v) {
    if (i >= 1 && i <= n) bkg[At(i)] = v;
  };
  if (count == 1) {
    put(anchors[0].index, anchors[0].intensity);
    return;
  }
  {
    const Bkg_Anchor& a = anchors[0];
    const Bkg_Anchor& b = anchors[1];
    const Real slope = (b.intensity - a.intensity) / static_cast<Real>(b.index - a.index);
    for (Int i = a.index; i <= b.index; ++i) put(i, a.intensity + (i - a.index) * slope);
  }
  for (std::size_t k = 1; k + 1 < count; ++k) {
    const Bkg_Anchor& before = anchors[k - 1];
    const Bkg_Anchor& a = anchors[k];
    const Bkg_Anchor& b = anchors[k + 1];
    const Real h = static_cast<Real>(b.index - a.index);
    const Real m0 = (a.intensity - before.intensity) / static_cast<Real>(a.index - before.index);
    const Real m1 = (b.intensity - a.intensity) / h;
    // Cubic Hermite form on t = (i - xa) / h in [0, 1].
    for (Int i = a.index + 1; i <= b.index; ++i) {
      const Real t = (i - a.index) / h;
      const Real t2 = t * t, t3 = t2 * t;
      const Real v = (2 * t3 - 3 * t2 + 1) * a.intensity + (t3 - 2 * t2 + t) * h * m0 +
                     (-2 * t3 + 3 * t2) * b.intensity + (t3 - t2) * h * m1;
      put(i, std::max<Real>(v, 0));
    }
  }
}

void Subtract_Background(App_State& s, const Real_Array& bkg) {
  const Int n = std::min<Int>(s.Nb_Points_Pattern, static_cast<Int>(bkg.empty() ? 0 : bkg.size() - 1));
  for (Int i = 1; i <= n; ++i) {
    Real& v = s.Pattern_Intensity[At(i)];
    v -= bkg[At(i)];
    if (v < 0) v = 0;
  }
}

bool Left_Click(const App_State& s, std::vector<Bkg_Anchor>& anchors) {
  const Real theta = Column_To_Two_Theta(s, s.Click_X);
  if (!Clickable_Range(s).Holds(theta)) return false;
  const Real point = std::round((theta - s.Pattern_Start) / s.Pattern_Step + 1);
  const Real v = Row_To_Intensity(s, s.Click_Y);
  if (!(point >= 1 && point <= s.Nb_Points_Pattern)) return true;
  const Int p = static_cast<Int>(point);
  const auto at = std::lower_bound(anchors.begin(), anchors.end(), p,
                                   [](const Bkg_Anchor& a, Int i) { return a.index < i; });
  if (at != anchors.end() && at->index == p) return true;
  anchors.insert(at, {p, v});
  return true;
}

bool Right_Click(const App_State& s, std::vector<Bkg_Anchor>& anchors) {
  const Clickable range = Clickable_Range(s);
  const Real theta = Column_To_Two_Theta(s, s.Click_X);
  if (!range.Holds(theta)) return false;
  if (anchors.empty()) return true;
  const Real r = (theta - s.Pattern_Start) / s.Pattern_Step + 1;
  std::size_t k = 0;
  while (k < anchors.size() && !(anchors[k].index > r)) ++k;
  if (k == anchors.size()) k = anchors.size() - 1;
  if (k == 0) return true;
  const std::size_t candidate =
      std::fabs(anchors[k - 1].index - r) < std::fabs(anchors[k].index - r) ? k - 1 : k;
  if (candidate == 0 || candidate + 1 == anchors.size()) return true;
  const Real at = (anchors[candidate].index - 1) * s.Pattern_Step + s.Pattern_Start;
  if (!range.Holds(Column_To_Two_Theta(s, Two_Theta_To_Column(s, at)))) return true;
  if (at < s.Origin_X || at > s.Axis_X_End) return true;
  anchors.erase(anchors.begin() + static_cast<std::ptrdiff_t>(candidate));
  return true;
}

void Calcul_Edition_Bkg(App_State& s, Ui& ui, const std::function<void()>& refresh) {
  Geometry geometry = Geometry_Of(s);
  bool usable = Usable(s);
  std::vector<Bkg_Anchor> anchors;
  if (usable) anchors = Initial_Anchors(s);
  Real_Array bkg;
  s.Stop_Request = false;
  s.Bkg_Subtract = false;
  bool full_redraw = true;
  bool anchors_changed = true;

  while (usable) {
    // A pattern loaded during the editing: its own hull, from the start.
    if (Geometry_Of(s) != geometry) {
      geometry = Geometry_Of(s);
      usable = Usable(s);
      if (!usable) break;
      anchors = Initial_Anchors(s);
      full_redraw = anchors_changed = true;
    }
    if (anchors_changed) {
      Interpolate_Background(anchors, geometry.n, bkg);
      anchors_changed = false;
    }
    if (full_redraw) {
      refresh();
      full_redraw = false;
    }
    Draw_Editing(s, ui, anchors, bkg);

    // Sleep until something happens, unless something is already waiting.
    if (s.Stop_Request || s.Left_Click_Pending || s.Right_Click_Pending)
      ui.Process_Messages();
    else
      ui.Wait_For_Event();
    if (s.Stop_Request) break;
    ui.Process_Messages();
    if (s.Left_Click_Pending) {
      s.Left_Click_Pending = false;
      if (Left_Click(s, anchors)) full_redraw = anchors_changed = true;
    } else if (s.Right_Click_Pending) {
      s.Right_Click_Pending = false;
      if (Right_Click(s, anchors)) full_redraw = anchors_changed = true;
    }
  }

  if (s.Bkg_Subtract && usable && Geometry_Of(s) == geometry && Usable(s)) {
    if (anchors_changed) Interpolate_Background(anchors, geometry.n, bkg);
    Subtract_Background(s, bkg);
  }
  ui.Hide_Background_Buttons();
  s.Hide_Calculated = false;
  refresh();
}

}  // namespace tessaly::TForm6
