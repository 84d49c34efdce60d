#include "propose/propose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "background/chebyshev_series.h"
#include "core/errors.h"
#include "background/subtraction.h"
#include "core/number_text.h"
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
// ... and this many deviations of a single point.
constexpr Real Point_Significance = 3;
// Even on a simulated pattern without noise, a bump below this fraction of
// the highest peak is a remainder of a neighbour's description, not a peak.
constexpr Real Relative_Floor = 2e-3L;
// Share of the height the adjustment allows as misfit of its line shapes.
constexpr Real Model_Tolerance = 0.01L;
// Lorentzian share of the lines the greedy search takes away.
constexpr Real Greedy_Eta = 0.5L;
// The search bins the data so that the widest peak spans about this many
// bins: enough to place it to a small fraction of its width, few enough to
// keep the search quick on long ranges.
constexpr Int Bins_Per_Fwhm = 7;
// A split must lower the chi-square by this fraction: a peak of a shape
// the search models imperfectly is always described a little better by two.
constexpr Real Min_Split_Gain = 0.1L;
// Reduced chi-square below which a cluster is described to its noise.
constexpr Real Good_Fit = 1.5L;
// Iterations of a trial adjustment without one peak.
constexpr int Quick_Iterations = 6;
// ... and leave two peaks at least this many FWHM apart: closer, two lines
// only describe the shape of one better.
constexpr Real Min_Split_Distance = 0.8L;
// Splits of a broad peak into two tried per cluster of touching peaks.
constexpr int Max_Splits = 3;
// Bins over which the noise level and scatter are estimated, at most.
constexpr Int Quantile_Sample = 4096;
// Candidates the greedy search may collect before the joint adjustment.
constexpr Int Max_Candidates = 12;
// Half-width of the cubic smoothing of the search copy: at most the
// program's default smoothing window, and about a third of the FWHM in
// bins, so that the smoothing does not flatten the tops it is to find.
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
  Real first_x = 0;  // centre of bin 1, 2-theta
  Real_Array net;   // mean of observed - background, 1..n
  Real_Array sigma; // counting deviation of that mean, 1..n
  Real_Array smooth;  // smoothed copy of net, 1..n
  Real level = 0;     // the level the noise of net scatters about
  Real floor = 0;     // relative floor of a peak height
  Real lambda_ratio = 1;
  bool alpha1_only = false;
  // Both lines of a reflection share one Lorentzian fraction (pseudo-Voigt
  // curves), instead of one each.
  bool one_eta = false;
  // A background of this many terms is refined with the curves (0: none):
  // each group of touching peaks is adjusted with a straight background of
  // its own under it, and every peak found must still be needed when the
  // whole range is described with such a background.
  Int background_terms = 0;

  // Centre of bin k, 2-theta.
  Real X(Int k) const { return first_x + static_cast<Real>(k - 1) * bin * step; }
  // Counting deviation of one point of bin k.
  Real Point_Sigma(Int k) const { return sigma[At(k)] * std::sqrt(static_cast<Real>(bin)); }
  // 1 / the deviation the adjustment allows at bin k: besides the counting
  // deviation, Model_Tolerance of the height (its lines are evaluated at
  // bin centres and are mixtures of a Gaussian and a Lorentzian, not the
  // measured shapes themselves).
  Real Weight(Int k) const {
    const Real model_error = Model_Tolerance * std::max<Real>(net[At(k)] - level, 0);
    return 1 / std::sqrt(sigma[At(k)] * sigma[At(k)] + model_error * model_error);
  }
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
Real_Array Range_Background(const App_State& s, Int n) {
  const Real offset_real = std::round((s.Range_Start - s.Pattern_Start) / s.Pattern_Step);
  const bool inside = s.Nb_Points_Pattern >= 2 && s.Pattern_Intensity.size() > At(s.Nb_Points_Pattern) &&
                      offset_real >= 0 && offset_real + n <= s.Nb_Points_Pattern;
  Real_Array bkg;
  if (inside) {
    const Int offset = static_cast<Int>(offset_real);
    bkg = background::Proposed_Background(s.Pattern_Intensity, s.Nb_Points_Pattern, s.Simulated_Pattern);
    if (offset > 0) std::copy(bkg.begin() + offset + 1, bkg.begin() + offset + n + 1, bkg.begin() + 1);
  } else {
    bkg = background::Proposed_Background(s.Obs_Range, n, s.Simulated_Pattern);
  }
  bkg.resize(At(n) + 1, 0);
  return bkg;
}

// Full width at half height of the highest point of v[1..n], in points,
// after a five-point running mean; 1 when nothing can be measured.
Real Rough_Width(const Real_Array& v, Int n) {
  if (n < 5) return 1;
  auto mean = [&](Int j) { return (v[At(j - 2)] + v[At(j - 1)] + v[At(j)] + v[At(j + 1)] + v[At(j + 2)]) / 5; };
  Int top = 3;
  Real best = -std::numeric_limits<Real>::infinity();
  for (Int j = 3; j + 2 <= n; ++j) {
    const Real m = mean(j);
    if (m > best) best = m, top = j;
  }
  if (!(best > 0)) return 1;
  Int left = top, right = top;
  while (left > 3 && mean(left) > best / 2) --left;
  while (right < n - 2 && mean(right) > best / 2) ++right;
  return std::max<Real>(1, right - left);
}

// `background_terms` > 0: a background of that many terms will be refined
// with the curves, and the peaks are measured above the series of those
// terms fitted to the lower hull, which is where that background starts:
// smooth where the hull has a kink at each of its anchors, so that the
// kinks do not leave swells that pass for peaks.
Signal Build_Signal(const App_State& s, bool whole, Int background_terms = 0) {
  Signal g;
  g.start = s.Range_Start;
  g.step = s.Pattern_Step;
  g.lambda_ratio = s.Lambda_Ratio;
  g.alpha1_only = s.Alpha1_Only;
  const Int n = std::min<Int>(s.Nb_Points_Range, static_cast<Int>(s.Obs_Range.size()) - 1);
  if (n < 5 || !(s.Pattern_Step > 0)) return g;

  // Few arrays of the range's length: on long ranges fresh memory costs
  // more than the arithmetic. The background becomes the net signal in place.
  Real_Array net = Range_Background(s, n);
  if (background_terms > 0) {
    const std::vector<Real> c = background::Fit_Chebyshev(net, n, s.Range_Start, s.Pattern_Step, s.Range_End,
                                                          std::min<Int>(background_terms, Max_Bkg_Terms));
    for (Int j = 1; j <= n; ++j)
      net[At(j)] = background::Chebyshev_Sum(
          c, background::Series_U(s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step, s.Range_Start, s.Range_End));
  }
  for (Int j = 1; j <= n; ++j) net[At(j)] = s.Obs_Range[At(j)] - net[At(j)];
  // A count y has the variance y; a simulated pattern has no counting noise.
  auto variance = [&](Int j) { return s.Simulated_Pattern ? Real{0} : std::max<Real>(s.Obs_Range[At(j)], 1); };

  // Bin so that the widest peak spans about Bins_Per_Fwhm bins.
  const Real rough_width = Rough_Width(net, n);
  g.bin = std::max<Int>(1, static_cast<Int>(rough_width / Bins_Per_Fwhm));
  g.n = n / g.bin;
  g.first_x = g.start + (g.bin - 1) / Real{2} * g.step;
  g.sigma.assign(At(g.n) + 1, 0);
  if (g.bin == 1) {
    g.net = std::move(net);
    g.net.resize(At(g.n) + 1);
    for (Int k = 1; k <= g.n; ++k) g.sigma[At(k)] = std::sqrt(variance(k));
  } else {
    g.net.assign(At(g.n) + 1, 0);
    for (Int k = 1; k <= g.n; ++k) {
      Real sum = 0, var = 0;
      const Int first = (k - 1) * g.bin + 1;
      for (Int j = first; j < first + g.bin; ++j) sum += net[At(j)], var += variance(j);
      g.net[At(k)] = sum / g.bin;
      g.sigma[At(k)] = std::sqrt(var) / g.bin;
    }
    Real_Array().swap(net);
  }

  // Scatter measured from the data itself (second differences, robust to
  // the peaks), for data not in counts; the larger of the two counts.
  // Quantiles and the noise level are taken over at most Quantile_Sample
  // bins spread evenly over the range: as good an estimate, far less work
  // on long ranges.
  const Int stride = std::max<Int>(1, g.n / Quantile_Sample);
  std::vector<Real> scratch;
  if (g.n >= 3) {
    scratch.reserve(At(g.n / stride + 1));
    for (Int k = 2; k < g.n; k += stride)
      scratch.push_back(std::fabs(g.net[At(k - 1)] - 2 * g.net[At(k)] + g.net[At(k + 1)]));
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2),
                     scratch.end());
    // For white noise of deviation sd, |second difference| has median
    // 0.6745 sqrt(6) sd.
    const Real scatter = scratch[scratch.size() / 2] / (0.6744897501960817L * 2.449489742783178L);
    for (Int k = 1; k <= g.n; ++k) g.sigma[At(k)] = std::max(g.sigma[At(k)], scatter);
  }

  // The lower hull runs along the deepest dips of the noise: the level the
  // noise scatters about lies higher. Clipped mean of what is not a peak.
  // It starts from the lowest fifth of the bins (background, even where
  // peaks fill most of a short range) and keeps the bins below two
  // deviations above it.
  Real level = 0;
  {
    scratch.clear();
    for (Int k = 1; k <= g.n; k += stride) scratch.push_back(g.net[At(k)]);
    const std::size_t fifth = scratch.size() / 5;
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(fifth), scratch.end());
    level = scratch[fifth];
  }
  for (int pass = 0; pass < 20; ++pass) {
    Real sum = 0;
    Int count = 0;
    for (Int k = 1; k <= g.n; k += stride)
      if (g.net[At(k)] < level + 2 * g.sigma[At(k)]) sum += g.net[At(k)], ++count;
    const Real next = count > 0 ? sum / count : 0;
    if (std::fabs(next - level) <= 1e-6L * (1 + std::fabs(level))) {
      level = next;
      break;
    }
    level = next;
  }
  g.level = level;
  std::vector<Real>().swap(scratch);

  // The smoothed copy: the cubic smoothing over the stretches where some
  // point rises three deviations above the noise level, and a few widths
  // around them (`whole`: everywhere). Elsewhere nothing can become a peak
  // of four deviations, and the raw values stand; on a long range with few
  // peaks this spares most of the smoothing's work.
  g.smooth = g.net;
  const Int w = std::clamp<Int>(static_cast<Int>(std::lround(static_cast<double>(rough_width / g.bin / 3))), 2,
                                Smoothing_Half_Width);
  if (whole) {
    TForm6::Smooth_In_Place(g.smooth, g.n, w);
  } else {
    const Int margin = 3 * static_cast<Int>(rough_width / g.bin) + 3 * w;
    Int reach = 0;  // last bin of the stretch under way, 0 when none
    Int first = 0;
    Real_Array stretch;
    auto smooth_stretch = [&](Int a, Int b) {
      stretch.assign(g.smooth.begin() + a - 1, g.smooth.begin() + b + 1);  // element 0 unused
      TForm6::Smooth_In_Place(stretch, b - a + 1, w);
      std::copy(stretch.begin() + 1, stretch.end(), g.smooth.begin() + a);
    };
    for (Int k = 1; k <= g.n; ++k) {
      // A five-bin mean two deviations of one bin up: noise hardly ever
      // (4.5 deviations of that mean), a line of four deviations over
      // four bins or more always.
      const Int a = std::max<Int>(1, k - 2), b = std::min<Int>(g.n, k + 2);
      Real mean = 0;
      for (Int j = a; j <= b; ++j) mean += g.net[At(j)];
      mean /= static_cast<Real>(b - a + 1);
      if (mean - level > 2 * g.sigma[At(k)]) {
        if (reach == 0 || k - margin > reach + 1) {
          if (reach != 0) smooth_stretch(first, reach);
          first = std::max<Int>(1, k - margin);
        }
        reach = std::min<Int>(g.n, k + margin);
      }
    }
    if (reach != 0) smooth_stretch(first, reach);
  }
  Real highest = 0;
  for (Int k = 1; k <= g.n; ++k) highest = std::max(highest, g.smooth[At(k)] - level);
  g.floor = Relative_Floor * highest;
  return g;
}

// Whether a smoothed height h above the background, at bin k, is a peak.
bool Significant(const Signal& g, Int k, Real h) {
  return h - g.level > Significance * g.sigma[At(k)] && h - g.level > g.floor;
}

// A line of unit height and FWHM 1 at reduced offset u, a mixture of the
// Gaussian (weight 1 - eta) and the Lorentzian (weight eta) of that FWHM,
// and its derivative by u. The search adjusts eta so that Lorentzian tails
// are described and do not pass for further peaks; the table gets G/G.
struct Line_Value {
  Real value, slope;
  Real lorentz_minus_gauss;  // derivative by eta
};
Line_Value Mixed_Line(Real u, Real eta) {
  // Beyond about ten FWHM the Gaussian is below 1e-120 of its height.
  const Real e = Gauss_C * u * u;
  const Real gauss = e < 280 ? std::exp(-e) : 0;
  const Real q = 1 + 4 * u * u;
  const Real lorentz = 1 / q;
  return {(1 - eta) * gauss + eta * lorentz, (1 - eta) * (-2 * Gauss_C * u * gauss) + eta * (-8 * u / (q * q)),
          lorentz - gauss};
}

// A peak being searched: the proposed values and the Lorentzian share of
// its K-alpha1 and its K-alpha2 line (the two lines may differ in shape).
struct Candidate {
  Proposed_Curve c;
  Real eta = 0, eta2 = 0;
};

// Unit-height doublet at offset u = x - position: K-alpha1 line plus the
// half-height K-alpha2 line `delta` further.
Real Doublet(Real u, Real fwhm, Real delta, Real eta = 0, Real eta2 = 0) {
  Real v = Mixed_Line(u / fwhm, eta).value;
  if (std::isfinite(delta)) v += Mixed_Line((u - delta) / fwhm, eta2).value / 2;
  return v;
}

// Measures the peak of `v` (a smoothed copy, 1..n bins) whose top is bin k:
// height, FWHM from the nearer half-height crossing (the K-alpha2 line and
// neighbours widen the other side), and the K-alpha1 height that leaves,
// with the half-height K-alpha2 line of the same curve, the height seen.
Proposed_Curve Measure_Top(const Signal& g, const Real_Array& v, Int k) {
  const Real h = v[At(k)];
  Real position = g.X(k);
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
  c.intensity = h / Doublet(0, c.fwhm, delta, Greedy_Eta, Greedy_Eta);
  return c;
}

// Area of the doublet: height x FWHM x the area of a unit line of unit
// FWHM (Gaussian sqrt(pi / (4 ln 2)), Lorentzian pi / 2), 1.5 times that
// with the K-alpha2 line.
Real Doublet_Area(const Signal& g, const Candidate& k) {
  const bool second = std::isfinite(Alpha2_Offset(g, k.c.position));
  auto unit = [](Real eta) { return (1 - eta) * Gauss_Area + eta * 1.570796326794896619L; };
  return k.c.intensity * k.c.fwhm * (unit(k.eta) + (second ? unit(k.eta2) / 2 : 0));
}

// ---- Joint adjustment ---------------------------------------------------------

// The bins that matter for a set of candidates: within four FWHM of one of
// their lines.
std::vector<Int> Bins_Near(const Signal& g, const std::vector<Candidate>& cs) {
  std::vector<Int> bins;
  const Real width = g.bin * g.step;
  for (const Candidate& c : cs) {
    const Real delta = Alpha2_Offset(g, c.c.position);
    const Real lo = c.c.position - 4 * c.c.fwhm;
    const Real hi = c.c.position + (std::isfinite(delta) ? std::max<Real>(delta, 0) : 0) + 4 * c.c.fwhm;
    const Int first = std::max<Int>(1, static_cast<Int>(std::floor((lo - g.X(1)) / width)) + 1);
    const Int last = std::min<Int>(g.n, static_cast<Int>(std::ceil((hi - g.X(1)) / width)) + 1);
    for (Int k = first; k <= last; ++k) bins.push_back(k);
  }
  std::sort(bins.begin(), bins.end());
  bins.erase(std::unique(bins.begin(), bins.end()), bins.end());
  return bins;
}

// A short series of Chebyshev terms sum c_k T_k(t), t = (x - centre) /
// half running from -1 to 1 over its bins, added to what the lower hull
// leaves. Under a group of peaks a straight line (two terms): what the
// hull leaves of the background where the peaks' tails overlap (the hull
// runs on the tails, not below them), so that the tails are not cut off
// and then described by peaks of their own. Over the whole range the
// series a refinement will refine: a swell where the hull bends away from
// the true background is no peak.
struct Local_Background {
  Real centre = 0, half = 1;
  Int terms = 2;
  std::array<Real, Max_Bkg_Terms> c{};
  void Basis(Real x, Real* t) const { background::Chebyshev_Basis((x - centre) / half, terms, t); }
  Real At(Real x) const {
    std::array<Real, Max_Bkg_Terms> t;
    Basis(x, t.data());
    Real y = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(terms); ++k) y += c[k] * t[k];
    return y;
  }
};

Local_Background Local_Background_Over(const Signal& g, const std::vector<Int>& bins, Int terms = 2) {
  Local_Background bg;
  bg.terms = terms;
  if (bins.empty()) return bg;
  const Real lo = g.X(bins.front()), hi = g.X(bins.back());
  bg.centre = (lo + hi) / 2;
  bg.half = std::max<Real>((hi - lo) / 2, g.bin * g.step);
  return bg;
}

// Weighted residual sum (chi-square: each bin by its counting variance)
// of the candidates over `bins`, on the local background when given.
Real Chi_Square(const Signal& g, const std::vector<Candidate>& cs, const std::vector<Int>& bins,
                const Local_Background* bg = nullptr) {
  Real sum = 0;
  std::vector<Real> delta;
  for (const Candidate& c : cs) delta.push_back(Alpha2_Offset(g, c.c.position));
  for (const Int k : bins) {
    Real model = bg ? bg->At(g.X(k)) : 0;
    for (std::size_t i = 0; i < cs.size(); ++i) {
      const Candidate& c = cs[i];
      model += c.c.intensity * Doublet(g.X(k) - c.c.position, c.c.fwhm, delta[i], c.eta, c.eta2);
    }
    const Real r = (g.net[At(k)] - g.level - model) * g.Weight(k);
    sum += r * r;
  }
  return sum;
}

// Levenberg-Marquardt adjustment of all candidates together (position,
// height, FWHM and Lorentzian share of each doublet, and the local
// background when given) to the binned net data over `bins`, each bin
// weighted by its counting variance. The greedy measurement shares the
// overlap of close peaks badly; the joint adjustment shares it as the
// model does. Returns the final chi-square.
Real Adjust(const Signal& g, std::vector<Candidate>& cs, const std::vector<Int>& bins, int max_iterations = 40,
            Local_Background* bg = nullptr) {
  const std::size_t m = cs.size();
  constexpr std::size_t per = 5;  // position, height, FWHM, two Lorentzian shares
  const std::size_t nb = bg ? static_cast<std::size_t>(bg->terms) : 0;
  const std::size_t np = per * m + nb;
  Real current = Chi_Square(g, cs, bins, bg);
  if (m == 0 || bins.size() <= np) return current;
  Real lambda = 1e-3L;
  std::vector<Real> jtj(np * np), jtr(np), row(np), step(np), a(np * np);
  std::vector<Real> deltas(m);
  for (int iteration = 0; iteration < max_iterations; ++iteration) {
    for (std::size_t i = 0; i < m; ++i) deltas[i] = Alpha2_Offset(g, cs[i].c.position);
    std::fill(jtj.begin(), jtj.end(), 0);
    std::fill(jtr.begin(), jtr.end(), 0);
    for (const Int k : bins) {
      Real model = 0;
      const Real w = g.Weight(k);
      if (bg) {
        model = bg->At(g.X(k));
        bg->Basis(g.X(k), &row[per * m]);
        for (std::size_t q = 0; q < nb; ++q) row[per * m + q] *= w;
      }
      for (std::size_t i = 0; i < m; ++i) {
        const Proposed_Curve& c = cs[i].c;
        const Real eta = cs[i].eta;
        const Real delta = deltas[i];
        const Real u1 = (g.X(k) - c.position) / c.fwhm;
        const Line_Value l1 = Mixed_Line(u1, eta);
        Real u2 = 0;
        Line_Value l2{0, 0, 0};
        if (std::isfinite(delta)) {
          u2 = (g.X(k) - c.position - delta) / c.fwhm;
          l2 = Mixed_Line(u2, cs[i].eta2);
          l2.value /= 2, l2.slope /= 2, l2.lorentz_minus_gauss /= 2;
        }
        model += c.intensity * (l1.value + l2.value);
        // The K-alpha2 offset changes slowly with the position: taken as fixed.
        row[per * i] = -w * c.intensity * (l1.slope + l2.slope) / c.fwhm;
        row[per * i + 1] = w * (l1.value + l2.value);
        row[per * i + 2] = -w * c.intensity * (l1.slope * u1 + l2.slope * u2) / c.fwhm;
        if (g.one_eta) {
          // One eta moves both lines; the second slot stays empty (its
          // damped step is 0).
          row[per * i + 3] = w * c.intensity * (l1.lorentz_minus_gauss + l2.lorentz_minus_gauss);
          row[per * i + 4] = 0;
        } else {
          row[per * i + 3] = w * c.intensity * l1.lorentz_minus_gauss;
          row[per * i + 4] = w * c.intensity * l2.lorentz_minus_gauss;
        }
      }
      const Real r = w * (g.net[At(k)] - g.level - model);
      for (std::size_t p = 0; p < np; ++p) {
        jtr[p] += row[p] * r;
        for (std::size_t q = 0; q <= p; ++q) jtj[p * np + q] += row[p] * row[q];
      }
    }
    bool improved = false;
    for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
      // Cholesky factor of the damped normal matrix, lower triangle.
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
      std::vector<Candidate> trial = cs;
      Local_Background trial_bg;
      if (bg) {
        trial_bg = *bg;
        for (std::size_t q = 0; q < nb; ++q) trial_bg.c[q] += step[per * m + q];
      }
      bool sane = true;
      for (std::size_t i = 0; i < m; ++i) {
        Proposed_Curve& t = trial[i].c;
        t.position += step[per * i];
        t.intensity += step[per * i + 1];
        t.fwhm += step[per * i + 2];
        trial[i].eta = std::clamp<Real>(trial[i].eta + step[per * i + 3], 0, 1);
        trial[i].eta2 = g.one_eta ? trial[i].eta : std::clamp<Real>(trial[i].eta2 + step[per * i + 4], 0, 1);
        // A width may halve or double at most per step; a line may not
        // leave the range.
        if (!(t.fwhm > cs[i].c.fwhm / 2 && t.fwhm < 2 * cs[i].c.fwhm)) sane = false;
        if (!(t.position >= g.X(1) && t.position <= g.X(g.n))) sane = false;
      }
      const Real next = sane ? Chi_Square(g, trial, bins, bg ? &trial_bg : nullptr) : std::numeric_limits<Real>::infinity();
      if (next < current) {
        // Changes of the chi-square far below one are no information.
        const bool small = current - next <= 1e-4L * current + 1e-2L;
        cs = std::move(trial);
        if (bg) *bg = trial_bg;
        current = next;
        lambda = std::max<Real>(lambda / 3, 1e-9L);
        improved = true;
        if (small) return current;
      } else {
        lambda *= 4;
      }
    }
    if (!improved) return current;
  }
  return current;
}

// Bin of `two_theta` (nearest centre), 0 outside the bins.
Int Bin_Of(const Signal& g, Real two_theta) {
  if (g.n < 1) return 0;
  const Real k = std::round((two_theta - g.X(1)) / (g.bin * g.step)) + 1;
  if (!(k >= 1 && k <= g.n)) return 0;
  return static_cast<Int>(k);
}

// Whether an adjusted candidate is a peak: high enough where it stands,
// wider than a spike and narrower than the range.
bool Kept(const Signal& g, const Candidate& k) {
  const Proposed_Curve& c = k.c;
  // Its top within the range: a line whose top lies beyond the edge shows
  // only a flank here, and the adjustment parks it on the edge.
  const Int b = Bin_Of(g, c.position);
  if (b <= 1 || b >= g.n) return false;
  if (!(c.fwhm >= Min_Fwhm_Steps * g.step)) return false;
  if (!(c.fwhm <= g.n * g.bin * g.step / 2)) return false;
  // The height of its own doublet where it stands, against the noise there:
  // of the binned data, and of one point (a broad swell a few counts high,
  // where the proposed background bends away from the true one, is none).
  const Real h = c.intensity * Doublet(0, c.fwhm, Alpha2_Offset(g, c.position), k.eta, k.eta2);
  return Significant(g, b, h + g.level) && h > Point_Significance * g.Point_Sigma(b);
}

// A peak must lower the chi-square by this much to stay: the data must show
// it. A peak four deviations high over a few bins lowers it by far more;
// noise, or the imperfect shape of a neighbour, by far less.
constexpr Real Min_Chi_Square_Gain = 50;
// ... and by this fraction of the chi-square left: where strong peaks are
// not described to their counting noise (shapes the search does not model),
// a small patch of their misfit is no peak either.
constexpr Real Min_Relative_Gain = 0.02L;

// Right end of what a candidate's lines cover: four FWHM beyond its
// K-alpha2 line (or its K-alpha1 line alone).
Real Reach_Right(const Signal& g, const Candidate& k) {
  const Real delta = Alpha2_Offset(g, k.c.position);
  return k.c.position + (std::isfinite(delta) ? delta : 0) + 4 * k.c.fwhm;
}

// Adjusts a cluster of touching candidates together, then drops, weakest
// first, each one that is no peak or that the data do not need.
void Thin_Out(const Signal& g, std::vector<Candidate>& found) {
  const std::vector<Int> bins = Bins_Near(g, found);
  auto by_area = [&](std::vector<Candidate>& cs) {
    std::sort(cs.begin(), cs.end(),
              [&](const Candidate& a, const Candidate& b) { return Doublet_Area(g, a) < Doublet_Area(g, b); });
  };
  // The local background, when one is adjusted with the peaks; trials work
  // on copies and the one kept goes with the peaks kept.
  Local_Background local = Local_Background_Over(g, bins);
  Local_Background* bg = g.background_terms > 0 ? &local : nullptr;
  auto adjust = [&](std::vector<Candidate>& cs, int iterations, Local_Background* into) {
    return Adjust(g, cs, bins, iterations, into);
  };
  Real chi = adjust(found, 40, bg);
  // What is no peak goes at once.
  const std::size_t before = found.size();
  std::erase_if(found, [&](const Candidate& k) { return !Kept(g, k); });
  if (found.size() != before) chi = adjust(found, 40, bg);
  auto thin = [&] {
    for (bool dropped = true; dropped && !found.empty();) {
      dropped = false;
      by_area(found);
      for (std::size_t i = 0; i < found.size(); ++i) {
        std::vector<Candidate> trial = found;
        trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(i));
        // Sorted by area: a stronger peak at nearly the same place (within
        // a quarter of a FWHM) makes this one a mere correction of its shape.
        bool no_peak = !Kept(g, found[i]);
        for (std::size_t j = i + 1; j < found.size(); ++j)
          if (std::fabs(found[j].c.position - found[i].c.position) <
              std::max(found[i].c.fwhm, found[j].c.fwhm) / 4)
            no_peak = true;
        // A few iterations show whether a peak is needed: its gain is
        // either large or small, seldom near the bar.
        // With one eta a reflection, a stronger line's tails that a weak
        // neighbour described must be taken back by that line's eta, which
        // moves slowly: the whole adjustment decides.
        Local_Background trial_bg = local;
        const Real without = trial.empty() ? Chi_Square(g, trial, bins, bg ? &trial_bg : nullptr)
                                           : adjust(trial, g.one_eta ? 40 : Quick_Iterations, bg ? &trial_bg : nullptr);
        if (no_peak || without - chi < std::max(Min_Chi_Square_Gain, Min_Relative_Gain * chi)) {
          found = std::move(trial);
          local = trial_bg;
          chi = without;
          dropped = true;
          break;
        }
      }
    }
  };
  thin();
  // Two peaks about one FWHM apart can look like one broad peak, and the
  // adjustment stays there. Each peak, strongest first, is tried as two
  // narrower ones on either side; the pair stays when the data show it.
  // Not where the description already matches the data to the noise.
  auto well_described = [&] {
    const Real freedom = static_cast<Real>(bins.size()) - 5 * static_cast<Real>(found.size());
    return freedom > 0 && chi <= Good_Fit * freedom;
  };
  for (int splits = 0; splits < Max_Splits && !well_described();) {
    by_area(found);
    bool split = false;
    for (std::size_t i = found.size(); i-- > 0 && !split;) {
      const Candidate one = found[i];
      std::vector<Candidate> trial = found;
      trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(i));
      for (const Real side : {-1, 1}) {
        Candidate half = one;
        half.c.position += side * one.c.fwhm / 4;
        half.c.fwhm = one.c.fwhm * 0.6L;
        half.c.intensity = one.c.intensity * 0.7L;
        trial.push_back(half);
      }
      Local_Background trial_bg = local;
      const Real with_two = adjust(trial, 40, bg ? &trial_bg : nullptr);
      const Candidate& x = trial[trial.size() - 1];
      const Candidate& y = trial[trial.size() - 2];
      const bool both = Kept(g, x) && Kept(g, y) &&
                        std::fabs(x.c.position - y.c.position) >= Min_Split_Distance * std::max(x.c.fwhm, y.c.fwhm);
      if (both && chi - with_two >= std::max(Min_Chi_Square_Gain, Min_Split_Gain * chi)) {
        found = std::move(trial);
        local = trial_bg;
        chi = with_two;
        split = true;
      }
    }
    if (!split) break;
    ++splits;
    thin();
  }
}

// With a background refined with the curves: the peaks found, adjusted
// together over the whole range on the series of the background's terms,
// each dropped, weakest first, when the data do not need it there (a swell
// of what the lower hull left, which the refined background will take).
// The range is sampled on at most Quantile_Sample bins, evenly spread,
// and the bins near the peaks.
void Thin_Out_Over_The_Range(const Signal& g, std::vector<Candidate>& found) {
  if (found.empty() || g.n < 5) return;
  std::vector<Int> bins = Bins_Near(g, found);
  const Int stride = std::max<Int>(1, g.n / Quantile_Sample);
  for (Int k = 1; k <= g.n; k += stride) bins.push_back(k);
  std::sort(bins.begin(), bins.end());
  bins.erase(std::unique(bins.begin(), bins.end()), bins.end());
  std::vector<Int> ends{1, g.n};
  Local_Background series = Local_Background_Over(g, ends, std::min<Int>(g.background_terms, Max_Bkg_Terms));
  Real chi = Adjust(g, found, bins, 40, &series);
  for (bool dropped = true; dropped && !found.empty();) {
    dropped = false;
    std::sort(found.begin(), found.end(),
              [&](const Candidate& a, const Candidate& b) { return Doublet_Area(g, a) < Doublet_Area(g, b); });
    for (std::size_t i = 0; i < found.size(); ++i) {
      std::vector<Candidate> trial = found;
      trial.erase(trial.begin() + static_cast<std::ptrdiff_t>(i));
      Local_Background trial_series = series;
      const Real without = Adjust(g, trial, bins, 40, &trial_series);
      if (without - chi < Min_Chi_Square_Gain) {
        found = std::move(trial);
        series = trial_series;
        chi = without;
        dropped = true;
        break;
      }
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.c.position < b.c.position; });
}

std::vector<Candidate> Find_All(const Signal& g) {
  std::vector<Candidate> found;
  if (g.n < 5) return found;
  // Greedy: the highest remaining top of the smoothed copy, measured, then
  // its doublet taken away, until nothing significant is left.
  Real_Array rest = g.smooth;
  // Taking a doublet away only lowers the rest: the bins that can ever be
  // a top are those significant from the start.
  std::vector<Int> open;
  for (Int k = 1; k <= g.n; ++k)
    if (Significant(g, k, rest[At(k)])) open.push_back(k);
  while (static_cast<Int>(found.size()) < Max_Candidates) {
    Int top = 0;
    for (const Int k : open)
      if (Significant(g, k, rest[At(k)]) && (top == 0 || rest[At(k)] > rest[At(top)])) top = k;
    if (top == 0) break;
    const Proposed_Curve c = Measure_Top(g, rest, top);
    if (!(c.intensity > 0)) break;
    // What is left within half a FWHM of a much higher peak found before is
    // its imperfect removal, not a peak: that bin is no top any more.
    bool remainder = false;
    for (const Candidate& f : found)
      if (std::fabs(f.c.position - c.position) < f.c.fwhm / 2 && c.intensity < f.c.intensity / 4) remainder = true;
    if (remainder) {
      std::erase(open, top);
      continue;
    }
    const Real delta = Alpha2_Offset(g, c.position);
    // Taken away as half Gaussian, half Lorentzian: neither a Gaussian's
    // nor a Lorentzian's tails are left behind as peaks of their own.
    // Within fifty FWHM: beyond, the Lorentzian half is below 1e-4 of the height.
    const Real width = g.bin * g.step;
    const Real reach = 50 * c.fwhm + (std::isfinite(delta) ? std::fabs(delta) : 0);
    const Int first = std::max<Int>(1, static_cast<Int>(std::floor((c.position - reach - g.X(1)) / width)) + 1);
    const Int last = std::min<Int>(g.n, static_cast<Int>(std::ceil((c.position + reach - g.X(1)) / width)) + 1);
    for (Int k = first; k <= last; ++k)
      rest[At(k)] -= c.intensity * Doublet(g.X(k) - c.position, c.fwhm, delta, Greedy_Eta, Greedy_Eta);
    found.push_back({c, Greedy_Eta, Greedy_Eta});
  }
  if (found.empty()) return found;

  // Peaks whose lines lie more than four FWHM apart do not touch: each
  // cluster of touching peaks is adjusted and thinned out on its own.
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.c.position < b.c.position; });
  std::vector<Candidate> kept;
  for (std::size_t first = 0; first < found.size();) {
    std::size_t last = first + 1;
    Real reach = Reach_Right(g, found[first]);
    while (last < found.size() && found[last].c.position - 4 * found[last].c.fwhm < reach)
      reach = std::max(reach, Reach_Right(g, found[last++]));
    std::vector<Candidate> cluster(found.begin() + static_cast<std::ptrdiff_t>(first),
                                   found.begin() + static_cast<std::ptrdiff_t>(last));
    Thin_Out(g, cluster);
    kept.insert(kept.end(), cluster.begin(), cluster.end());
    first = last;
  }
  found = std::move(kept);
  if (g.background_terms > 0) Thin_Out_Over_The_Range(g, found);
  for (Candidate& c : found) c.c.area = Doublet_Area(g, c);
  return found;
}

}  // namespace

Proposal Propose_Curves(const App_State& s, Int max_curves, const Propose_Options& options) {
  max_curves = std::clamp<Int>(max_curves, 1, Max_Curves);
  Signal g = Build_Signal(s, false, std::clamp<Int>(options.background_terms, 0, Max_Bkg_Terms));
  g.one_eta = options.shape == Curve_Table::Shape_PV;
  g.background_terms = std::clamp<Int>(options.background_terms, 0, Max_Bkg_Terms);
  Proposal p;
  std::vector<Proposed_Curve> all;
  for (const Candidate& c : Find_All(g)) {
    all.push_back(c.c);
    all.back().eta = c.eta;
  }
  p.found = static_cast<Int>(all.size());
  std::sort(all.begin(), all.end(), [](const Proposed_Curve& a, const Proposed_Curve& b) { return a.area > b.area; });
  if (static_cast<Int>(all.size()) > max_curves) all.resize(At(max_curves));
  std::sort(all.begin(), all.end(),
            [](const Proposed_Curve& a, const Proposed_Curve& b) { return a.position < b.position; });
  p.curves = std::move(all);
  if (p.curves.empty()) p.message = No_Peak_Message;
  return p;
}

std::optional<Proposed_Curve> Measure_At(const App_State& s, Real two_theta, std::string* refusal) {
  auto refuse = [&](std::string why) -> std::optional<Proposed_Curve> {
    if (refusal) *refusal = std::move(why);
    return std::nullopt;
  };
  const std::string at = Fixed_Text(two_theta, 7, 3);
  const Signal g = Build_Signal(s, false);
  if (Bin_Of(g, two_theta) == 0) return refuse("No curve added: " + at + " lies outside the fitted range.");
  // The peaks "Propose curves" finds, by the same rules (high enough above
  // the counting noise, wider than a spike, needed by the data): the click
  // takes the one whose lines it falls on, within a FWHM of one of them.
  const std::vector<Candidate> found = Find_All(g);
  const Candidate* nearest = nullptr;
  Real nearest_off = std::numeric_limits<Real>::infinity();
  for (const Candidate& k : found) {
    const Real delta = Alpha2_Offset(g, k.c.position);
    Real off = std::fabs(two_theta - k.c.position);
    if (std::isfinite(delta)) off = std::min(off, std::fabs(two_theta - k.c.position - delta));
    if (off / k.c.fwhm < (nearest ? nearest_off / nearest->c.fwhm : std::numeric_limits<Real>::infinity())) {
      nearest = &k;
      nearest_off = off;
    }
  }
  if (!nearest) return refuse("No curve added: " + std::string(No_Peak_Message));
  if (nearest_off > nearest->c.fwhm)
    return refuse("No curve added: no peak stands above the noise at " + at + "; the nearest lies at " +
                  Fixed_Text(nearest->c.position, 7, 3) + ".");
  return nearest->c;
}

namespace {

void Put_Curve(App_State& s, Int i, const Proposed_Curve& c, Int shape = Curve_Table::Shape_G) {
  s.Pos_Alpha1[At(i)] = c.position;
  s.Int_Alpha1[At(i)] = c.intensity;
  s.Fwhm_Alpha1[At(i)] = c.fwhm;
  s.Shape_Code[At(i)] = s.Alpha1_Only ? Curve_Table::Single_Line_Code_Of(shape) : Curve_Table::Shape_Code_Of(shape, shape);
  if (Shapes::Pseudo_Voigt(s.Shape_Code[At(i)]) && s.Eta.size() > At(i)) s.Eta[At(i)] = std::clamp<Real>(c.eta, 0, 1);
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

void Fill_Table(App_State& s, const std::vector<Proposed_Curve>& curves, Int shape) {
  if (curves.empty()) return;
  const Int count = std::min<Int>(static_cast<Int>(curves.size()), Max_Curves);
  // Every row a new Variable curve: statuses first, so that the count
  // processing finds them in order.
  Curve_Table::Set_Count(s, count);
  for (Int i = 1; i <= count; ++i) s.Curve_Status[At(i)] = Status_Variable;
  for (Int i = 1; i <= count; ++i) Put_Curve(s, i, curves[At(i - 1)], shape);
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
