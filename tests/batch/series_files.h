#pragma once
// Series files for the tests of tessaly-batch: patterns made from chosen
// peaks and initial-values files written out by hand, without any test
// framework, so that both the GoogleTest and the Qt Test suites use them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/types.h"

namespace tessaly::testing {

namespace fs = std::filesystem;

inline std::string File_Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void Put_File(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Copper K-alpha2 / K-alpha1, the start-up radiation.
inline constexpr Real Cu_Ratio = 1.54439L / 1.540562L;
inline constexpr Real Test_Pi = 3.14159265358979323846264338327950288L;

// One reflection as the user gives it: K-alpha1 position (degrees 2-theta),
// height and FWHM; Gaussian lines (shape G/G).
struct Peak {
  Real position, height, fwhm;
};

// The K-alpha2 2-theta of a K-alpha1 line at `pos`, by Bragg's law.
inline Real Alpha2_Of(Real pos, Real ratio) {
  return std::asin(ratio * std::sin(pos * Test_Pi / 360)) * 360 / Test_Pi;
}

// The G/G doublet written from its definition: a Gaussian of height h and
// FWHM F at the K-alpha1 position and one of height h/2 at the K-alpha2
// position, h exp(-4 ln2 (x - c)^2 / F^2).
inline Real Doublet(Real x, const Peak& p, Real ratio) {
  const Real k = 4 * std::log(2.0L) / (p.fwhm * p.fwhm);
  const Real d1 = x - p.position, d2 = x - Alpha2_Of(p.position, ratio);
  return p.height * std::exp(-k * d1 * d1) + p.height / 2 * std::exp(-k * d2 * d2);
}

// A pattern of `n` points from `start` in steps of `step`, the sum of the
// peaks plus a reproducible noise of +-noise/2 (a linear congruential
// sequence from `seed`), written with three decimals. `observed` receives
// the intensities exactly as the file holds them.
inline std::string Pattern_Text(Real start, Real step, int n, const std::vector<Peak>& peaks, Real noise,
                                unsigned seed, std::vector<Real>* observed = nullptr) {
  char line[64];
  std::snprintf(line, sizeof line, "%d   3.0    %.4Lf    4778\r\n", n, step);
  std::string t = line;
  std::snprintf(line, sizeof line, "0\r\ngenerated sample\r\n%.4Lf\r\n0.000\r\n0.000\r\n0.000\r\n", start);
  t += line;
  unsigned state = seed;
  for (int j = 0; j < n; ++j) {
    const Real x = start + j * step;
    Real y = 0;
    for (const Peak& p : peaks) y += Doublet(x, p, Cu_Ratio);
    state = state * 1664525u + 1013904223u;
    y += noise * (static_cast<Real>(state >> 8) / static_cast<Real>(1u << 24) - 0.5L);
    std::snprintf(line, sizeof line, "%.3Lf", y);
    if (observed) observed->push_back(std::strtold(line, nullptr));
    t += line;
    t += (j % 8 == 7 || j == n - 1) ? "\r\n" : "   ";
  }
  return t;
}

// An initial-values file as "Save" lays it out: pattern path, limits,
// count, then per curve position, intensity, FWHM, "G", "G", status.
inline std::string Initial_Values_Text(const std::string& pattern, Real range_start, Real range_end,
                                       const std::vector<Peak>& curves, const std::vector<int>& statuses = {}) {
  char v[64];
  std::string t = pattern + "\r\n";
  auto real = [&](Real x) {
    std::snprintf(v, sizeof v, "%.14LE", x);
    t += v;
    t += "\r\n";
  };
  real(range_start);
  real(range_end);
  t += std::to_string(curves.size()) + "\r\n";
  for (std::size_t k = 0; k < curves.size(); ++k) {
    real(curves[k].position);
    real(curves[k].height);
    real(curves[k].fwhm);
    t += "G\r\nG\r\n" + std::to_string(k < statuses.size() ? statuses[k] : 0) + "\r\n";
  }
  return t + "Reliability factor: 0 %\r\n";
}

// The five-curve, 301-point series element of the tests and the benchmark:
// 20 to 26 degrees in steps of 0.02, peaks a little apart, noise of 1% of
// the tallest.
inline std::vector<Peak> Five_Peaks() {
  return {{20.80L, 900, 0.16L}, {21.90L, 1500, 0.20L}, {23.05L, 600, 0.14L},
          {24.10L, 1200, 0.22L}, {25.20L, 800, 0.18L}};
}
// Starting values a user would type: positions 0.02 off, heights 10% low,
// widths 20% wide.
inline std::vector<Peak> Starting_Guess(const std::vector<Peak>& truth) {
  std::vector<Peak> g;
  for (const Peak& p : truth) g.push_back({p.position + 0.02L, p.height * 0.9L, p.fwhm * 1.2L});
  return g;
}

}  // namespace tessaly::testing
