#include "background/interpolation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace tessaly::background {

namespace {

std::size_t At(Int i) { return static_cast<std::size_t>(i); }

// The cubic Hermite form on t = (i - xa) / h in [0, 1]: value ya at t = 0
// and yb at t = 1, slopes m0 and m1 (per point) at the two ends.
Real Hermite(Real ya, Real yb, Real h, Real m0, Real m1, Real t) {
  const Real t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * ya + (t3 - 2 * t2 + t) * h * m0 + (-2 * t3 + 3 * t2) * yb + (t3 - t2) * h * m1;
}

// The end slopes of a stretch limited as Fritsch and Carlson limit them
// ("Monotone piecewise cubic interpolation", SIAM J. Numer. Anal. 17, 1980),
// so that its cubic is monotone and stays between its two anchors. With
// delta the stretch's chord slope, alpha = m0 / delta and beta = m1 / delta:
// on a flat chord both slopes are 0; a slope whose sign differs from the
// chord's becomes 0; and when (alpha, beta) lies outside the circle of
// radius 3 both are scaled back onto it (tau = 3 / sqrt(alpha^2 + beta^2)).
void Limit_Slopes(Real delta, Real& m0, Real& m1) {
  if (delta == 0) {
    m0 = m1 = 0;
    return;
  }
  Real alpha = m0 / delta, beta = m1 / delta;
  if (alpha < 0) alpha = 0;
  if (beta < 0) beta = 0;
  const Real radius2 = alpha * alpha + beta * beta;
  if (radius2 > 9) {
    const Real tau = 3 / std::sqrt(radius2);
    alpha *= tau;
    beta *= tau;
  }
  m0 = alpha * delta;
  m1 = beta * delta;
}

}  // namespace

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
    const Real chord = (b.intensity - a.intensity) / h;
    Real m0 = (a.intensity - before.intensity) / static_cast<Real>(a.index - before.index);
    Real m1 = chord;
    // The designed stretch carries the slope of the stretch before. When
    // that slope does not suit this stretch (anchors a few points apart give
    // a noise-sized chord, carried over hundreds of points) its cubic runs
    // far beyond both anchors: down to 0, or over the peaks. A stretch whose
    // values at its points all lie between its two anchors' values (give or
    // take the roundings of the evaluation) keeps the designed cubic; any
    // other takes the monotone cubic of the limited slopes.
    const Real low = std::min(a.intensity, b.intensity), high = std::max(a.intensity, b.intensity);
    const Real rounding = 16 * LDBL_EPSILON *
                          (std::fabs(a.intensity) + std::fabs(b.intensity) + h * (std::fabs(m0) + std::fabs(m1)));
    bool within = true;
    for (Int i = a.index + 1; i <= b.index && within; ++i) {
      const Real v = Hermite(a.intensity, b.intensity, h, m0, m1, (i - a.index) / h);
      within = v >= low - rounding && v <= high + rounding;
      put(i, std::max<Real>(v, 0));
    }
    if (within) continue;
    Limit_Slopes(chord, m0, m1);
    for (Int i = a.index + 1; i <= b.index; ++i)
      put(i, std::max<Real>(Hermite(a.intensity, b.intensity, h, m0, m1, (i - a.index) / h), 0));
  }
}

}  // namespace tessaly::background
