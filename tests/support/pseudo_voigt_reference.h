#pragma once
// An independent description of pseudo-Voigt doublets on a Chebyshev
// background, written from the textbook forms, and a textbook
// Levenberg-Marquardt fit of it (Marquardt 1963: (A + lambda diag A) delta
// = J^T r, A = J^T J from central differences, lambda tenfold down after a
// lower sum and up otherwise, every parameter free and unbounded, until the
// sum stops falling to 80-bit precision), weighted when the data carry
// weights (A = J^T W J, J^T W r, S = sum w r^2). It shares nothing with the
// program but the data, so that the tests can ask whether the program's
// refinements reach the same minimum.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/types.h"

namespace tessaly::testing {

struct Pv_Line {
  Real position, height, fwhm, eta;  // K-alpha1 line; the K-alpha2 line has half the height
};
struct Pv_Model {
  std::vector<Pv_Line> lines;
  std::vector<Real> background;  // c_0 .. c_(n-1) over the range start..end
};

inline Real Pv_Pi() { return 3.14159265358979323846264338327950288L; }

// h [eta / (1 + 4 d^2 / F^2) + (1 - eta) exp(-4 ln2 d^2 / F^2)], d = x - c.
inline Real Pv_Line_At(Real x, Real c, Real h, Real f, Real eta) {
  const Real q = 4 * (x - c) * (x - c) / (f * f);
  return h * (eta / (1 + q) + (1 - eta) * std::exp(-std::log(2.0L) * q));
}

// Bragg's law for the second wavelength (ratio = lambda2 / lambda1).
inline Real Pv_Alpha2(Real position, Real ratio) {
  return std::asin(ratio * std::sin(position * Pv_Pi() / 360)) * 360 / Pv_Pi();
}

inline Real Pv_Doublet_At(Real x, const Pv_Line& l, Real ratio) {
  return Pv_Line_At(x, l.position, l.height, l.fwhm, l.eta) +
         Pv_Line_At(x, Pv_Alpha2(l.position, ratio), l.height / 2, l.fwhm, l.eta);
}

// The background: sum of c_k cos(k arccos u), u = 2 (x - start) / (end - start) - 1.
inline Real Pv_Background_At(Real x, const std::vector<Real>& c, Real start, Real end) {
  const Real u = std::clamp<Real>(2 * (x - start) / (end - start) - 1, -1, 1);
  Real y = 0;
  for (std::size_t k = 0; k < c.size(); ++k) y += c[k] * std::cos(static_cast<Real>(k) * std::acos(u));
  return y;
}

inline Real Pv_Model_At(const Pv_Model& m, Real x, Real start, Real end, Real ratio) {
  Real y = Pv_Background_At(x, m.background, start, end);
  for (const Pv_Line& l : m.lines) y += Pv_Doublet_At(x, l, ratio);
  return y;
}

// The points of a fit: 2-theta and observed value, and the weight of each
// point (none: every point weighs 1).
struct Pv_Data {
  std::vector<Real> x, y, w;
  Real start = 0, end = 0, ratio = 1;
  Real Weight(std::size_t j) const { return w.empty() ? Real(1) : w[j]; }
};

inline Real Pv_Sum_Of_Squares(const Pv_Data& d, const Pv_Model& m) {
  Real sum = 0;
  for (std::size_t j = 0; j < d.x.size(); ++j) {
    const Real r = d.y[j] - Pv_Model_At(m, d.x[j], d.start, d.end, d.ratio);
    sum += d.Weight(j) * r * r;
  }
  return sum;
}

inline Pv_Model Pv_Reference_Fit(const Pv_Data& d, Pv_Model m) {
  std::vector<Real*> p;
  for (auto& l : m.lines) p.insert(p.end(), {&l.position, &l.height, &l.fwhm, &l.eta});
  for (auto& c : m.background) p.push_back(&c);
  const std::size_t n = p.size(), points = d.x.size();
  auto model = [&](std::size_t j) { return Pv_Model_At(m, d.x[j], d.start, d.end, d.ratio); };
  Real lambda = 1e-3L, sum = Pv_Sum_Of_Squares(d, m);
  std::vector<Real> jac(n * points), a(n * n), g(n), now(points);
  for (int it = 0; it < 400 && lambda < 1e12L; ++it) {
    for (std::size_t j = 0; j < points; ++j) now[j] = model(j);
    for (std::size_t i = 0; i < n; ++i) {
      const Real keep = *p[i], h = 1e-7L * std::max<Real>(1, std::fabs(keep));
      std::vector<Real> up(points);
      *p[i] = keep + h;
      for (std::size_t j = 0; j < points; ++j) up[j] = model(j);
      *p[i] = keep - h;
      for (std::size_t j = 0; j < points; ++j) jac[i * points + j] = (up[j] - model(j)) / (2 * h);
      *p[i] = keep;
    }
    for (std::size_t i = 0; i < n; ++i) {
      g[i] = 0;
      for (std::size_t j = 0; j < points; ++j) g[i] += d.Weight(j) * jac[i * points + j] * (d.y[j] - now[j]);
      for (std::size_t k = 0; k < n; ++k) {
        Real v = 0;
        for (std::size_t j = 0; j < points; ++j) v += d.Weight(j) * jac[i * points + j] * jac[k * points + j];
        a[i * n + k] = v;
      }
    }
    bool better = false;
    while (!better && lambda < 1e12L) {
      std::vector<Real> b = a, r = g;
      for (std::size_t i = 0; i < n; ++i) b[i * n + i] *= 1 + lambda;
      for (std::size_t c = 0; c < n; ++c) {  // Gauss-Jordan with partial pivoting
        std::size_t piv = c;
        for (std::size_t i = c + 1; i < n; ++i)
          if (std::fabs(b[i * n + c]) > std::fabs(b[piv * n + c])) piv = i;
        for (std::size_t k = 0; k < n; ++k) std::swap(b[c * n + k], b[piv * n + k]);
        std::swap(r[c], r[piv]);
        for (std::size_t i = 0; i < n; ++i) {
          if (i == c) continue;
          const Real f = b[i * n + c] / b[c * n + c];
          for (std::size_t k = c; k < n; ++k) b[i * n + k] -= f * b[c * n + k];
          r[i] -= f * r[c];
        }
      }
      std::vector<Real> old(n);
      for (std::size_t i = 0; i < n; ++i) old[i] = *p[i], *p[i] += r[i] / b[i * n + i];
      const Real next = Pv_Sum_Of_Squares(d, m);
      if (next < sum) {
        better = true;
        const bool done = sum - next <= 1e-15L * sum;
        sum = next;
        lambda /= 10;
        if (done) return m;
      } else {
        for (std::size_t i = 0; i < n; ++i) *p[i] = old[i];
        lambda *= 10;
      }
    }
  }
  return m;
}

}  // namespace tessaly::testing
