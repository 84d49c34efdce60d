#pragma once
// The cases of the per-file speed comparison: four 301-point windows of the
// measured sample patterns that Debian ships with fityk (NaCl with one and
// with two K-alpha1 lines; SiC + Zn with three and with five Cu doublets)
// and the worked example of examples/. Each window becomes a pattern file of
// the program's own layout and an initial-values file beside it, so that
// the batch reads and refines it as a user's file; the textbook peer gets
// the same points and the same starting curves.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/textbook_lm.h"
#include "core/app_state.h"

namespace tessaly::testing {

struct Speed_Curve {
  int code;  // shape code, 1..6
  double position, height, fwhm;
};

struct Speed_Case {
  const char* name;
  // A window: the sample file, the index of its first point in the file
  // (from 0) and the starting curves, read off the plot; the worked example:
  // no file (its own initial-values file is used as it is).
  const char* sample;
  int first_point;
  std::vector<Speed_Curve> start;
};

inline constexpr int Window_Points = 301;

// The starts are what a user reads off the plot: positions to a few
// hundredths of a degree, heights and widths to a tenth or so.
inline std::vector<Speed_Case> Speed_Cases() {
  return {
      // 26.3 .. 37.9 degrees: the (220) reflection alone, a Lorentzian line.
      {"nacl01_one_line", "nacl01.dat", 165, {{5, 34.90, 5000, 0.22}}},
      // 19.9 .. 31.5 degrees: (111) and the strong (200), Gaussian lines.
      {"nacl01_two_lines", "nacl01.dat", 0, {{6, 21.40, 400, 0.25}, {6, 24.70, 55000, 0.22}}},
      // 67.6 .. 73.6 degrees: Zn (103) and (110) and a broad SiC line, L/L.
      {"sic_zn_three_doublets", "SiC_Zn.dat", 2380,
       {{1, 70.13, 60, 0.35}, {1, 70.49, 90, 0.32}, {1, 71.60, 20, 0.70}}},
      // 33.5 .. 39.5 degrees: a broad band under the SiC line near 35.6, Zn
      // (002) as a narrow and a wide line, Zn (100), G/G.
      {"sic_zn_five_doublets", "SiC_Zn.dat", 675,
       {{4, 35.95, 55, 1.50}, {4, 35.58, 25, 0.30}, {4, 36.47, 85, 0.40}, {4, 36.35, 50, 0.15},
        {4, 38.89, 120, 0.30}}},
      {"worked_example", nullptr, 0, {}},
  };
}

// Two columns of numbers, 2-theta and counts, as fityk's samples hold them.
inline void Read_Columns(const std::string& path, std::vector<double>& x, std::vector<double>& y) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + " is missing: run scripts/fityk-samples.sh");
  double a, b;
  while (in >> a >> b) {
    x.push_back(a);
    y.push_back(b);
  }
}

// Writes the case's window as <dir>/<name>.dat (own layout) and its starting
// curves as <dir>/<name>.KV<n> naming it; returns the initial-values file's
// path. The window's straight background, the line through the means of its
// first and of its last five points, is taken off (the model has none);
// the values are written with three decimals and a step that spans the
// window exactly.
inline std::string Write_Speed_Case(const Speed_Case& c, const std::string& samples, const std::string& dir) {
  std::vector<double> x, y;
  Read_Columns(samples + "/" + c.sample, x, y);
  const int first = c.first_point, n = Window_Points;
  if (first + n > static_cast<int>(x.size())) throw std::runtime_error("the window passes the pattern's end");
  double left = 0, right = 0;
  for (int j = 0; j < 5; ++j) {
    left += y[first + j] / 5;
    right += y[first + n - 5 + j] / 5;
  }
  // The step to the seven decimals the file gives it.
  const double step = std::round((x[first + n - 1] - x[first]) / (n - 1) * 1e7) / 1e7;
  const double start = x[first], end = start + (n - 1) * step;
  char line[128];
  std::string t;
  std::snprintf(line, sizeof line, "%d   3.0    %.7f    4778\r\n0\r\n%s window\r\n%.7f\r\n0.000\r\n0.000\r\n0.000\r\n",
                n, step, c.sample, start);
  t += line;
  for (int j = 0; j < n; ++j) {
    const double at = (j - 2.0) / (n - 5);
    std::snprintf(line, sizeof line, "%.3f", y[first + j] - (left + (right - left) * at));
    t += line;
    t += (j % 8 == 7 || j == n - 1) ? "\r\n" : "   ";
  }
  const std::filesystem::path folder(dir);
  std::filesystem::create_directories(folder);
  const std::string pattern = std::string(c.name) + ".dat";
  std::ofstream(folder / pattern, std::ios::binary) << t;

  // The initial-values file: five lines a curve for K-alpha1 lines alone,
  // six for doublets.
  const bool alpha1_only = c.start.front().code >= 5;
  t = pattern + "\r\n";
  auto real = [&](double v) {
    std::snprintf(line, sizeof line, "%.14E\r\n", v);
    t += line;
  };
  real(start);
  real(end);
  t += std::to_string(c.start.size()) + "\r\n";
  for (const Speed_Curve& k : c.start) {
    real(k.position);
    real(k.height);
    real(k.fwhm);
    const bool g1 = k.code == 3 || k.code == 4 || k.code == 6, g2 = k.code == 2 || k.code == 4;
    t += g1 ? "G\r\n" : "L\r\n";
    if (!alpha1_only) t += g2 ? "G\r\n" : "L\r\n";
    t += "0\r\n";
  }
  t += "Reliability factor: 0 %\r\n";
  const std::string kv = (folder / (std::string(c.name) + ".KV" + std::to_string(c.start.size()))).string();
  std::ofstream(kv, std::ios::binary) << t;
  return kv;
}

// The initial-values file of the case: the window written into `dir`, or
// the worked example's own file.
inline std::string Speed_Case_File(const Speed_Case& c, const std::string& samples, const std::string& examples,
                                   const std::string& dir) {
  return c.sample ? Write_Speed_Case(c, samples, dir) : examples + "/start.KV4";
}

// The peer's problem from a state as loading the initial-values file left
// it (fitted range, observed values, curve table with FWHMs), and its start.
inline Peer_Problem Peer_Problem_Of(const App_State& s) {
  Peer_Problem p;
  p.lambda_ratio = static_cast<double>(s.Lambda_Ratio);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    p.x.push_back(static_cast<double>(s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step));
    p.y.push_back(static_cast<double>(s.Obs_Range[static_cast<std::size_t>(j)]));
  }
  for (Int k = 1; k <= s.Nb_Curves; ++k) p.codes.push_back(static_cast<int>(s.Shape_Code[static_cast<std::size_t>(k)]));
  return p;
}

inline std::vector<double> Curve_Parameters(const App_State& s) {
  std::vector<double> a;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    a.push_back(static_cast<double>(s.Pos_Alpha1[u]));
    a.push_back(static_cast<double>(s.Int_Alpha1[u]));
    a.push_back(static_cast<double>(s.Fwhm_Alpha1[u]));
  }
  return a;
}

}  // namespace tessaly::testing
