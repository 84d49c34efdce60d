#include "propose/propose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/errors.h"
#include "plot/background.h"
#include "settings/curve_table.h"
#include "smoothing/data_smoothing.h"

namespace tessaly::Propose {

namespace {

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

// 4 ln 2: a Gaussian line of FWHM F is exp(-Gauss_C (x - c)^2 / F^2).
constexpr Real Gauss_C = 2.772588722239781237669L;
// Area of a unit-height Gaussian line of unit FWHM: sqrt(pi / (4 ln 2)).
constexpr Real Gauss_Area = 1.064467019431226179L;

// A peak must rise this many counting deviations of its point above the
// level the noise scatters about. The cubic smoothing roughly halves the
// deviation of a point, and the highest of a few thousand smoothed noise
// points stays below two deviations, so four leaves a safe margin.
constexpr Real Significance = 4;
// Even on a simulated pattern without noise, a bump below this fraction of
// the highest peak is a remainder of a neighbour's description, not a peak.
constexpr Real Relative_Floor = 2e-3L;
// The search bins the data so that the widest peak spans about this many
// bins: enough to place it to a small fraction of its width, few enough to
// keep the search quick on long ranges.
constexpr Int Bins_Per_Fwhm = 10;
// Candidates the greedy search may collect before the joint adjustment.
constexpr Int Max_Candidates = 12;
// Half-width of the cubic smoothing of the search copy (the program's
// default smoothing window).
constexpr Int Smoothing_Half_Width = 4;
// A peak narrower than this many pattern steps is a spike: a line of the
// pattern covers several points.
constexpr Real Min_Fwhm_Steps = 2;

// The fitted range as the search sees it, binned by `bin` points.
struct Signal {
  Real start = 0;   // 2-theta of range point 1
  Real step = 0;    // pattern step
  Int bin = 1;      // points per bin
  Int n = 0;        // bins
  Real_Array x;     // bin centre, 2-theta, 1..n
  Real_Array net;   // mean of observed - background, 1..n
  Real_Array sigma; // counting deviation of that mean, 1..n
  Real_Array smooth;  // smoothed copy of net, 1..n
  Real level = 0;     // the level the noise of net scatters about
  Real floor = 0;     // relative floor of a peak height
  Real lambda_ratio = 1;
  bool alpha1_only = false;
};

// Distance from the K-alpha1 line to its K-alpha2 line at `position`;
// infinite when the reflection has none (no second line to account for).
Real Alpha2_Offset(const Signal& g, Real position) {
  if (g.alpha1_only) return std::numeric_limits<Real>::infinity();
  const Real sine = g.lambda_ratio * std::sin(position * Half_Deg_To_Rad);
  if (!(position > 0) || !(std::fabs(sine) <= 1)) return std::numeric_limits<Real>::infinity();
  return std::asin(sine) / Half_Deg_To_Rad - position;
}

// The background over the fitted range: the proposal of "Calculate bkg"
// over the whole pattern, read at the range's points; the range's own when
// the range does not lie within the loaded pattern.
Real_Array Range_Background(const App_State& s) {
  const Int n = s.Nb_Points_Range;
  Real_Array out(At(n) + 1, 0);
  const Real offset_real = std::round((s.Range_Start - s.Pattern_Start) / s.Pattern_Step);
  const bool inside = s.Nb_Points_Pattern >= 2 && s.Pattern_Intensity.size() > At(s.Nb_Points_Pattern) &&
                      offset_real >= 0 && offset_real + n <= s.Nb_Points_Pattern;
  if (inside) {
    const Int offset = static_cast<Int>(offset_real);
    const Real_Array bkg = TForm6::Proposed_Background(s.Pattern_Intensity, s.Nb_Points_Pattern,
                                                       s.Simulated_Pattern);
    for (Int j = 1; j <= n; ++j) out[At(j)] = bkg[At(offset + j)];
  } else if (n >= 2) {
    out = TForm6::Proposed_Background(s.Obs_Range, n, s.Simulated_Pattern);
  }
  return out;
}

// Full width at half height of the highest point of v[1..n], in points,
// after a five-point running mean; 1 when nothing can be measured.
Real Rough_Width(const Real_Array& v, Int n) {
  if (n < 5) return 1;
  Int top = 3;
  Real best = -std::numeric_limits<Real>::infinity();
  Real_Array mean(At(n) + 1, 0);
  for (Int j = 3; j + 2 <= n; ++j) {
    mean[At(j)] = (v[At(j - 2)] + v[At(j - 1)] + v[At(j)] + v[At(j + 1)] + v[At(j + 2)]) / 5;
    if (mean[At(j)] > best) best = mean[At(j)], top = j;
  }
  if (!(best > 0)) return 1;
  Int left = top, right = top;
  while (left > 3 && mean[At(left)] > best / 2) --left;
  while (right < n - 2 && mean[At(right)] > best / 2) ++right;
  return std::max<Real>(1, right - left);
}

Signal Build_Signal(const App_State& s) {
  Signal g;
  g.start = s.Range_Start;
  g.step = s.Pattern_Step;
  g.lambda_ratio = s.Lambda_Ratio;
  g.alpha1_only = s.Alpha1_Only;
  const Int n = std::min<Int>(s.Nb_Points_Range, static_cast<Int>(s.Obs_Range.size()) - 1);
  if (n < 5 || !(s.Pattern_Step > 0)) return g;

  const Real_Array bkg = Range_Background(s);
  Real_Array net(At(n) + 1, 0), variance(At(n) + 1, 0);
  for (Int j = 1; j <= n; ++j) {
    const Real y = s.Obs_Range[At(j)];
    net[At(j)] = y - bkg[At(j)];
    // A count y has the variance y; a simulated pattern has no counting noise.
    variance[At(j)] = s.Simulated_Pattern ? 0 : std::max<Real>(y, 1);
  }

  // Bin so that the widest peak spans about Bins_Per_Fwhm bins.
  g.bin = std::max<Int>(1, static_cast<Int>(Rough_Width(net, n) / Bins_Per_Fwhm));
  g.n = n / g.bin;
  g.x.assign(At(g.n) + 1, 0);
  g.net.assign(At(g.n) + 1, 0);
  g.sigma.assign(At(g.n) + 1, 0);
  for (Int k = 1; k <= g.n; ++k) {
    Real sum = 0, var = 0;
    const Int first = (k - 1) * g.bin + 1;
    for (Int j = first; j < first + g.bin; ++j) sum += net[At(j)], var += variance[At(j)];
    g.net[At(k)] = sum / g.bin;
    g.sigma[At(k)] = std::sqrt(var) / g.bin;
    g.x[At(k)] = g.start + (first - 1 + (g.bin - 1) / Real{2}) * g.step;
  }

  // Scatter measured from the data itself (second differences, robust to
  // the peaks), for data not in counts; the larger of the two counts.
  if (g.n >= 3) {
    std::vector<Real> d;
    d.reserve(At(g.n));
    for (Int k = 2; k < g.n; ++k)
      d.push_back(std::fabs(g.net[At(k - 1)] - 2 * g.net[At(k)] + g.net[At(k + 1)]));
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    // For white noise of deviation sd, |second difference| has median
    // 0.6745 sqrt(6) sd.
    const Real scatter = d[d.size() / 2] / (0.6744897501960817L * 2.449489742783178L);
    for (Int k = 1; k <= g.n; ++k) g.sigma[At(k)] = std::max(g.sigma[At(k)], scatter);
  }

  // The lower hull runs along the deepest dips of the noise: the level the
  // noise scatters about lies higher. Clipped mean of what is not a peak.
  Real level = 0;
  for (int pass = 0; pass < 20; ++pass) {
    Real sum = 0;
    Int count = 0;
    for (Int k = 1; k <= g.n; ++k)
      if (g.net[At(k)] < level + 2 * g.sigma[At(k)]) sum += g.net[At(k)], ++count;
    const Real next = count > 0 ? sum / count : 0;
    if (std::fabs(next - level) <= 1e-6L * (1 + std::fabs(level))) {
      level = next;
      break;
    }
    level = next;
  }
  g.level = level;

  g.smooth = g.net;
  TForm6::Smooth_In_Place(g.smooth, g.n, Smoothing_Half_Width);
  Real highest = 0;
  for (Int k = 1; k <= g.n; ++k) highest = std::max(highest, g.smooth[At(k)] - level);
  g.floor = Relative_Floor * highest;
  return g;
}

// Whether a smoothed height h above the background, at bin k, is a peak.
bool Significant(const Signal& g, Int k, Real h) {
  return h - g.level > Significance * g.sigma[At(k)] && h - g.level > g.floor;
}

// Unit-height doublet at offset u = x - position: K-alpha1 line plus the
// half-height K-alpha2 line `delta` further.
Real Doublet(Real u, Real fwhm, Real delta) {
  const Real a = u / fwhm, b = (u - delta) / fwhm;
  Real v = std::exp(-Gauss_C * a * a);
  if (std::isfinite(delta)) v += std::exp(-Gauss_C * b * b) / 2;
  return v;
}

// Measures the peak of `v` (a smoothed copy, 1..n bins) whose top is bin k:
// height, FWHM from the nearer half-height crossing (the K-alpha2 line and
// neighbours widen the other side), and the K-alpha1 height that leaves,
// with the half-height K-alpha2 line of the same curve, the height seen.
Proposed_Curve Measure_Top(const Signal& g, const Real_Array& v, Int k) {
  const Real h = v[At(k)];
  Real position = g.x[At(k)];
  // Parabola through the top three bins places the top between bins.
  if (k > 1 && k < g.n) {
    const Real a = v[At(k - 1)], c = v[At(k + 1)];
    const Real curvature = a - 2 * h + c;
    if (curvature < 0) position += std::clamp<Real>((a - c) / (2 * curvature), -0.5L, 0.5L) * g.bin * g.step;
  }
  auto crossing = [&](int dir) -> Real {
    Int j = k;
    while (j + dir >= 1 && j + dir <= g.n && v[At(j + dir)] > h / 2) j += dir;
    if (j + dir < 1 || j + dir > g.n) return std::numeric_limits<Real>::infinity();
    const Real above = v[At(j)], below = v[At(j + dir)];
    const Real frac = above > below ? (above - h / 2) / (above - below) : 0;
    return (std::abs(j - k) + frac) * g.bin * g.step;
  };
  const Real left = crossing(-1), right = crossing(1);
  Real half = std::min(left, right);
  if (!std::isfinite(half)) half = g.bin * g.step;
  Proposed_Curve c;
  c.fwhm = std::max<Real>(2 * half, g.bin * g.step);
  c.position = position;
  const Real delta = Alpha2_Offset(g, position);
  c.intensity = h / Doublet(0, c.fwhm, delta);
  return c;
}

Real Doublet_Area(const Signal& g, const Proposed_Curve& c) {
  const bool second = std::isfinite(Alpha2_Offset(g, c.position));
  return c.intensity * c.fwhm * Gauss_Area * (second ? 1.5L : 1);
}

// ---- Joint adjustment ---------------------------------------------------------

// Levenberg-Marquardt adjustment of all candidates together (position,
// height, FWHM of each G/G doublet) to the binned net data, over the bins
// near some candidate. The greedy measurement of overlapping peaks shares
// the overlap badly; the joint adjustment shares it as the model does.
void Adjust(const Signal& g, std::vector<Proposed_Curve>& curves) {
  const std::size_t m = curves.size();
  if (m == 0) return;
  const std::size_t np = 3 * m;
  // The bins that matter: within three FWHM of a line of some candidate.
  std::vector<Int> bins;
  for (Int k = 1; k <= g.n; ++k) {
    for (const Proposed_Curve& c : curves) {
      const Real delta = Alpha2_Offset(g, c.position);
      const Real u = g.x[At(k)] - c.position;
      if (std::fabs(u) < 3 * c.fwhm || (std::isfinite(delta) && std::fabs(u - delta) < 3 * c.fwhm)) {
        bins.push_back(k);
        break;
      }
    }
  }
  if (bins.size() <= np) return;

  auto residual_sum = [&](const std::vector<Proposed_Curve>& cs) {
    Real sum = 0;
    for (const Int k : bins) {
      Real model = 0;
      for (const Proposed_Curve& c : cs)
        model += c.intensity * Doublet(g.x[At(k)] - c.position, c.fwhm, Alpha2_Offset(g, c.position));
      const Real r = g.net[At(k)] - model;
      sum += r * r;
    }
    return sum;
  };

  Real lambda = 1e-3L;
  Real current = residual_sum(curves);
  std::vector<Real> jtj(np * np), jtr(np), row(np), step(np), a(np * np);
  for (int iteration = 0; iteration < 50; ++iteration) {
    std::fill(jtj.begin(), jtj.end(), 0);
    std::fill(jtr.begin(), jtr.end(), 0);
    for (const Int k : bins) {
      Real model = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const Proposed_Curve& c = curves[i];
        const Real delta = Alpha2_Offset(g, c.position);
        const Real u1 = (g.x[At(k)] - c.position) / c.fwhm;
        const Real g1 = std::exp(-Gauss_C * u1 * u1);
        Real u2 = 0, g2 = 0;
        if (std::isfinite(delta)) {
          u2 = (g.x[At(k)] - c.position - delta) / c.fwhm;
          g2 = std::exp(-Gauss_C * u2 * u2) / 2;
        }
        model += c.intensity * (g1 + g2);
        // The K-alpha2 offset changes slowly with the position: taken as fixed.
        row[3 * i] = c.intensity * 2 * Gauss_C * (g1 * u1 + g2 * u2) / c.fwhm;
        row[3 * i + 1] = g1 + g2;
        row[3 * i + 2] = c.intensity * 2 * Gauss_C * (g1 * u1 * u1 + g2 * u2 * u2) / c.fwhm;
      }
      const Real r = g.net[At(k)] - model;
      for (std::size_t p = 0; p < np; ++p) {
        jtr[p] += row[p] * r;
        for (std::size_t q = 0; q <= p; ++q) jtj[p * np + q] += row[p] * row[q];
      }
    }
    bool improved = false;
    for (int attempt = 0; attempt < 10 && !improved; ++attempt) {
      // Cholesky of the damped normal matrix, lower triangle.
      a = jtj;
      bool ok = true;
      for (std::size_t p = 0; p < np && ok; ++p) {
        a[p * np + p] += lambda * (jtj[p * np + p] > 0 ? jtj[p * np + p] : 1);
        for (std::size_t q = 0; q <= p; ++q) {
          Real sum = a[p * np + q];
          for (std::size_t t = 0; t < q; ++t) sum -= a[p * np + t] * a[q * np + t];
          if (p == q) {
            if (!(sum > 0)) {
              ok = false;
              break;
            }
            a[p * np + p] = std::sqrt(sum);
          } else {
            a[p * np + q] = sum / a[q * np + q];
          }
        }
      }
      if (!ok) {
        lambda *= 10;
        continue;
      }
      for (std::size_t p = 0; p < np; ++p) {
        Real sum = jtr[p];
        for (std::size_t t = 0; t < p; ++t) sum -= a[p * np + t] * step[t];
        step[p] = sum / a[p * np + p];
      }
      for (std::size_t p = np; p-- > 0;) {
        Real sum = step[p];
        for (std::size_t t = p + 1; t < np; ++t) sum -= a[t * np + p] * step[t];
        step[p] = sum / a[p * np + p];
      }
      std::vector<Proposed_Curve> trial = curves;
      bool sane = true;
      for (std::size_t i = 0; i < m; ++i) {
        trial[i].position += step[3 * i];
        trial[i].intensity += step[3 * i + 1];
        trial[i].fwhm += step[3 * i + 2];
        // A width may shrink or grow by half at most per step; a line may
        // not leave the range.
        if (!(trial[i].fwhm > curves[i].fwhm / 2 && trial[i].fwhm < 2 * curves[i].fwhm)) sane = false;
        if (!(trial[i].position >= g.x[1] && trial[i].position <= g.x[At(g.n)])) sane = false;
      }
      const Real next = sane ? residual_sum(trial) : std::numeric_limits<Real>::infinity();
      if (next < current) {
        const bool small = current - next <= 1e-10L * current;
        curves = std::move(trial);
        current = next;
        lambda = std::max<Real>(lambda / 3, 1e-9L);
        improved = true;
        if (small) return;
      } else {
        lambda *= 4;
      }
    }
    if (!improved) return;
  }
}

// Bin of `two_theta` (nearest centre), 0 outside the bins.
Int Bin_Of(const Signal& g, Real two_theta) {
  if (g.n < 1) return 0;
  const Real k = std::round((two_theta - g.x[1]) / (g.bin * g.step)) + 1;
  if (!(k >= 1 && k <= g.n)) return 0;
  return static_cast<Int>(k);
}

// Whether an adjusted candidate is a peak: high enough where it stands,
// wider than a spike and narrower than the range.
bool Kept(const Signal& g, const Proposed_Curve& c) {
  const Int k = Bin_Of(g, c.position);
  if (k == 0) return false;
  if (!(c.fwhm >= Min_Fwhm_Steps * g.step)) return false;
  if (!(c.fwhm <= g.n * g.bin * g.step / 2)) return false;
  // The height of its own doublet where it stands, against the noise there.
  return Significant(g, k, c.intensity * Doublet(0, c.fwhm, Alpha2_Offset(g, c.position)) + g.level);
}

std::vector<Proposed_Curve> Find_All(const Signal& g) {
  std::vector<Proposed_Curve> found;
  if (g.n < 5) return found;
  // Greedy: the highest remaining top of the smoothed copy, measured, then
  // its doublet taken away, until nothing significant is left.
  Real_Array rest = g.smooth;
  while (static_cast<Int>(found.size()) < Max_Candidates) {
    Int top = 0;
    for (Int k = 1; k <= g.n; ++k)
      if (Significant(g, k, rest[At(k)]) && (top == 0 || rest[At(k)] > rest[At(top)])) top = k;
    if (top == 0) break;
    const Proposed_Curve c = Measure_Top(g, rest, top);
    const Real delta = Alpha2_Offset(g, c.position);
    for (Int k = 1; k <= g.n; ++k) rest[At(k)] -= c.intensity * Doublet(g.x[At(k)] - c.position, c.fwhm, delta);
    // A top that its own removal does not lower is no peak (cannot happen
    // with a positive height, but it stops the loop in any case).
    if (!(c.intensity > 0)) break;
    found.push_back(c);
  }

  // Adjust together; drop what is no peak and what has merged with a
  // stronger neighbour (closer than half its FWHM: the data cannot show two
  // there), and adjust again while anything was dropped.
  for (int round = 0; round < Max_Candidates && !found.empty(); ++round) {
    Adjust(g, found);
    std::vector<Proposed_Curve> kept;
    std::sort(found.begin(), found.end(),
              [&](const Proposed_Curve& a, const Proposed_Curve& b) { return Doublet_Area(g, a) > Doublet_Area(g, b); });
    for (const Proposed_Curve& c : found) {
      if (!Kept(g, c)) continue;
      bool merged = false;
      for (const Proposed_Curve& k : kept)
        if (std::fabs(k.position - c.position) < std::max(k.fwhm, c.fwhm) / 2) merged = true;
      if (!merged) kept.push_back(c);
    }
    const bool same = kept.size() == found.size();
    found = std::move(kept);
    if (same) break;
  }
  for (Proposed_Curve& c : found) c.area = Doublet_Area(g, c);
  return found;
}

}  // namespace

Proposal Propose_Curves(const App_State& s, Int max_curves) {
  max_curves = std::clamp<Int>(max_curves, 1, Max_Curves);
  const Signal g = Build_Signal(s);
  Proposal p;
  std::vector<Proposed_Curve> all = Find_All(g);
  p.found = static_cast<Int>(all.size());
  std::sort(all.begin(), all.end(), [](const Proposed_Curve& a, const Proposed_Curve& b) { return a.area > b.area; });
  if (static_cast<Int>(all.size()) > max_curves) all.resize(At(max_curves));
  std::sort(all.begin(), all.end(),
            [](const Proposed_Curve& a, const Proposed_Curve& b) { return a.position < b.position; });
  p.curves = std::move(all);
  if (p.curves.empty()) p.message = No_Peak_Message;
  return p;
}

std::optional<Proposed_Curve> Measure_At(const App_State& s, Real two_theta) {
  const Signal g = Build_Signal(s);
  Int k = Bin_Of(g, two_theta);
  if (k == 0) return std::nullopt;
  // The user points at a peak by eye: its top within a few bins.
  const Int first = std::max<Int>(1, k - 2), last = std::min<Int>(g.n, k + 2);
  for (Int j = first; j <= last; ++j)
    if (g.smooth[At(j)] > g.smooth[At(k)]) k = j;
  if (!(g.smooth[At(k)] - g.level > 0)) return std::nullopt;
  Proposed_Curve c = Measure_Top(g, g.smooth, k);
  c.area = Doublet_Area(g, c);
  return c;
}

namespace {

void Put_Curve(App_State& s, Int i, const Proposed_Curve& c) {
  s.Pos_Alpha1[At(i)] = c.position;
  s.Int_Alpha1[At(i)] = c.intensity;
  s.Fwhm_Alpha1[At(i)] = c.fwhm;
  s.Shape_Code[At(i)] = s.Alpha1_Only ? 6 : 4;
  s.Curve_Status[At(i)] = Status_Variable;
  Curve_Table::Derive_Position(s, i);
  Curve_Table::Derive_Intensity(s, i);
  Curve_Table::Derive_Fwhm(s, i);
}

bool Complete(const App_State& s, Int i) {
  return std::fabs(s.Pos_Alpha1[At(i)]) > 1e-10L && std::fabs(s.Int_Alpha1[At(i)]) > 1e-10L &&
         std::fabs(s.Fwhm_Alpha1[At(i)]) > 1e-10L;
}

}  // namespace

void Fill_Table(App_State& s, const std::vector<Proposed_Curve>& curves) {
  if (curves.empty()) return;
  const Int count = std::min<Int>(static_cast<Int>(curves.size()), Max_Curves);
  // Every row a new Variable curve: statuses first, so that the count
  // processing finds them in order.
  Curve_Table::Set_Count(s, count);
  for (Int i = 1; i <= count; ++i) s.Curve_Status[At(i)] = Status_Variable;
  for (Int i = 1; i <= count; ++i) Put_Curve(s, i, curves[At(i - 1)]);
  Curve_Table::Count_Statuses(s);
}

bool Add_Curve(App_State& s, const Proposed_Curve& curve) {
  // An incomplete row takes the curve; otherwise a new row, while there is room.
  Int row = 0;
  for (Int i = 1; i <= s.Nb_Curves && row == 0; ++i)
    if (static_cast<Int>(s.Pos_Alpha1.size()) > i && !Complete(s, i)) row = i;
  if (row == 0) {
    if (s.Nb_Curves >= Max_Curves) return false;
    Curve_Table::Set_Count(s, s.Nb_Curves + 1);
    row = s.Nb_Curves;
  }
  Put_Curve(s, row, curve);
  Curve_Table::Reorder_By_Status(s);
  return true;
}

bool Remove_Nearest(App_State& s, Real two_theta) {
  if (s.Nb_Curves <= 1) return false;
  Int nearest = 0;
  for (Int i = 1; i <= s.Nb_Curves; ++i) {
    if (!(std::fabs(s.Pos_Alpha1[At(i)]) > 1e-10L)) continue;
    if (nearest == 0 ||
        std::fabs(s.Pos_Alpha1[At(i)] - two_theta) < std::fabs(s.Pos_Alpha1[At(nearest)] - two_theta))
      nearest = i;
  }
  if (nearest == 0) return false;
  return Curve_Table::Remove_Row(s, nearest);
}

}  // namespace tessaly::Propose
