// The damped method (Levenberg-Marquardt) from perturbed starts, on windows
// of measured patterns (Debian's fityk samples, read through the program's
// own door) and on synthetic ones, against a textbook Levenberg-Marquardt
// written here (Marquardt's damping, a Jacobian from forward differences,
// double precision, no bounds) started from the same points: twelve windows
// of one to five doublets, four starts each, every curve's position moved
// by up to one FWHM, its height multiplied by 0.3 to 3 and its FWHM by 0.5
// to 2. Both run to their own ends; the minimum of a window is the lowest
// residual sum any of them reaches with every curve inside the range and of
// positive height. The damped method must reach it more often than the
// textbook solver, from four starts in five at least, and must never call
// converged a point from which the textbook solver still goes down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "files/fitted_range.h"
#include "files/instrument_file.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/refinement_patterns.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Doublet;
using testing::Fake_Ui;
using testing::Range_X;
using testing::True_Curve;
using testing::Type_Curve;

// ---- The windows -------------------------------------------------------------

struct Window {
  const char* name;
  // A measured window: the sample file and the range from..to (its linear
  // background, the straight line through the means of the first and the
  // last five points, is taken off); a synthetic one: no file, the curves
  // of `curves` made into a pattern of `points` points from `from` by
  // `step`.
  const char* file;
  Real from, to, step;
  Int points;
  // Measured: a start near the minimum, read off the plot; synthetic: the
  // true curves.
  std::vector<True_Curve> curves;
};

std::vector<Window> Windows() {
  return {
      {"SiC_Zn: Zn (101) and its shoulder", "SiC_Zn.dat", 42.4L, 44.0L, 0, 0,
       {{2, 43.18L, 580, 0.29L}, {2, 43.0L, 85, 0.24L}}},
      {"SiC_Zn: Zn (100)", "SiC_Zn.dat", 38.3L, 39.6L, 0, 0, {{3, 38.90L, 127, 0.31L}}},
      {"SiC_Zn: Zn (102)", "SiC_Zn.dat", 53.7L, 55.0L, 0, 0, {{2, 54.34L, 70, 0.34L}}},
      {"SiC_Zn: Zn (103) and (110)", "SiC_Zn.dat", 69.4L, 71.2L, 0, 0,
       {{4, 70.12L, 90, 0.3L}, {4, 70.5L, 100, 0.3L}}},
      {"SiC_Zn: Zn (112)", "SiC_Zn.dat", 81.4L, 82.8L, 0, 0, {{4, 82.05L, 60, 0.35L}}},
      {"nacl01: (311), (222) and (400)", "nacl01.dat", 40.4L, 50.0L, 0, 0,
       {{4, 40.95L, 145, 0.31L}, {4, 42.78L, 1320, 0.35L}, {4, 49.39L, 2950, 0.31L}}},
      {"nacl01: (200)", "nacl01.dat", 24.2L, 25.3L, 0, 0, {{4, 24.69L, 45600, 0.26L}}},
      {"nacl01: (400) and its shoulder", "nacl01.dat", 48.3L, 50.0L, 0, 0,
       {{4, 49.39L, 2950, 0.31L}, {4, 49.12L, 160, 0.55L}}},
      {"nacl01: (311) and (222)", "nacl01.dat", 40.4L, 43.4L, 0, 0,
       {{4, 40.95L, 145, 0.31L}, {4, 42.78L, 1320, 0.35L}}},
      {"synthetic: three L/L doublets", nullptr, 33, 0, 0.02L, 226,
       {{1, 33.6L, 1500, 0.12L}, {1, 34.9L, 800, 0.15L}, {1, 35.7L, 2500, 0.14L}}},
      {"synthetic: overlapping L/G and G/L doublets", nullptr, 37.5L, 0, 0.02L, 101,
       {{2, 38.42L, 3600, 0.18L}, {3, 38.70L, 1500, 0.24L}}},
      {"synthetic: five G/G doublets", nullptr, 20, 0, 0.01L, 601,
       {{4, 21, 900, 0.2L}, {4, 21.6L, 400, 0.25L}, {4, 22.4L, 1200, 0.18L}, {4, 23.1L, 300, 0.3L},
        {4, 24.2L, 700, 0.22L}}},
  };
}

std::string Sample_Path(const char* file) {
  return (std::filesystem::path(TESSALY_FITYK_SAMPLES) / file).string();
}

// The window's pattern in a state with its curves typed (FWHMs), as "Load
// experimental data", the range limits and the curve table leave it.
App_State Window_State(const Window& w, const std::vector<True_Curve>& curves) {
  App_State s;
  if (!w.file) {
    s = testing::Synthetic_Pattern(w.from, w.step, w.points, w.curves);
  } else {
    s.Nb_Curves = static_cast<Int>(curves.size());
    s.Size_Curve_Arrays_For_Six();
    Pattern_Choices choices;
    Load_Pattern(s, Sample_Path(w.file), choices);
    s.Range_Start = w.from;
    s.Range_End = w.to;
    TForm2::Stocke_Domaine(s);
    // The straight background through the ends of the window.
    const Int n = s.Nb_Points_Range;
    Real left = 0, right = 0;
    for (Int j = 1; j <= 5; ++j) {
      left += s.Obs_Range[static_cast<std::size_t>(j)] / 5;
      right += s.Obs_Range[static_cast<std::size_t>(n - 5 + j)] / 5;
    }
    for (Int j = 1; j <= n; ++j) {
      const Real t = (static_cast<Real>(j) - 3) / static_cast<Real>(n - 5);
      s.Obs_Range[static_cast<std::size_t>(j)] -= left + (right - left) * t;
    }
  }
  s.Nb_Curves = static_cast<Int>(curves.size());
  for (std::size_t i = 0; i < curves.size(); ++i) {
    const True_Curve& c = curves[i];
    Type_Curve(s, static_cast<Int>(i) + 1, c.code, c.position, c.height, c.fwhm);
  }
  s.Output_Level = Output_None;
  return s;
}

// ---- The reference -----------------------------------------------------------

// The window's points and observed values, in double.
struct Data {
  std::vector<double> x, y;
  double lambda_ratio = 0;
};

Data Data_Of(const App_State& s) {
  Data d;
  d.lambda_ratio = static_cast<double>(s.Lambda_Ratio);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    d.x.push_back(static_cast<double>(Range_X(s, j)));
    d.y.push_back(static_cast<double>(s.Obs_Range[static_cast<std::size_t>(j)]));
  }
  return d;
}

// The textbook line shapes in double: a line of height h and FWHM f at c,
// and the K-alpha2 line by Bragg's law with half the height.
double Line(bool gaussian, double x, double c, double h, double f) {
  const double u = 4 * (x - c) * (x - c) / (f * f);
  return gaussian ? h * std::exp(-std::log(2.0) * u) : h / (1 + u);
}

// One curve (position, height and FWHM at p[first..first + 2]) at every
// point of the window, added to y.
void Add_Curve(const Data& d, int code, const double* p, std::vector<double>& y) {
  const double pos = p[0], h = p[1], f = p[2];
  const bool alpha2 = code <= 4;
  const double p2 = alpha2 ? 2 * std::asin(d.lambda_ratio * std::sin(pos * M_PI / 360)) * 180 / M_PI : 0;
  for (std::size_t j = 0; j < d.x.size(); ++j) {
    y[j] += Line(code == 3 || code == 4 || code == 6, d.x[j], pos, h, f);
    if (alpha2) y[j] += Line(code == 2 || code == 4, d.x[j], p2, h / 2, f);
  }
}

// The calculated pattern of the curves p (position, height, FWHM of each).
void Model(const Data& d, const std::vector<int>& codes, const std::vector<double>& p, std::vector<double>& y) {
  y.assign(d.x.size(), 0.0);
  for (std::size_t k = 0; k < codes.size(); ++k) Add_Curve(d, codes[k], &p[3 * k], y);
}

double Sum_Of_Squares(const Data& d, const std::vector<int>& codes, const std::vector<double>& p) {
  std::vector<double> y;
  Model(d, codes, p, y);
  double sum = 0;
  for (std::size_t j = 0; j < d.x.size(); ++j) sum += (d.y[j] - y[j]) * (d.y[j] - y[j]);
  return sum;
}

// Textbook Levenberg-Marquardt (Marquardt 1963, as Numerical Recipes gives
// it): (A + lambda diag(A)) delta = J^T r with A = J^T J, J from forward
// differences (steps of 1e-7 of each parameter), lambda from 1e-3, tenfold
// down after a lower sum and tenfold up otherwise; it ends when the sum has
// fallen by less than 1e-12 of itself on three steps in a row, when lambda
// passes 1e12, or after 400 iterations.
std::vector<double> Reference_Fit(const Data& d, const std::vector<int>& codes, std::vector<double> p) {
  const std::size_t m = p.size(), n = d.x.size();
  std::vector<double> base(n), moved(n), g(m), a(m * m), b(m * m), delta(m);
  std::vector<std::vector<double>> jac(m, std::vector<double>(n));
  double lambda = 1e-3, sum = Sum_Of_Squares(d, codes, p);
  int quiet = 0;
  for (int it = 0; it < 400 && quiet < 3 && lambda <= 1e12; ++it) {
    Model(d, codes, p, base);
    // A parameter moves its own curve only.
    std::vector<double> curve(n);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = i / 3;
      if (i % 3 == 0) {
        std::fill(curve.begin(), curve.end(), 0.0);
        Add_Curve(d, codes[k], &p[3 * k], curve);
      }
      const double keep = p[i], h = 1e-7 * std::max(std::fabs(keep), 1e-3);
      p[i] = keep + h;
      std::fill(moved.begin(), moved.end(), 0.0);
      Add_Curve(d, codes[k], &p[3 * k], moved);
      for (std::size_t j = 0; j < n; ++j) jac[i][j] = (moved[j] - curve[j]) / h;
      p[i] = keep;
    }
    std::fill(g.begin(), g.end(), 0.0);
    std::fill(a.begin(), a.end(), 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      const double r = d.y[j] - base[j];
      for (std::size_t i = 0; i < m; ++i) {
        g[i] += jac[i][j] * r;
        for (std::size_t k = 0; k < m; ++k) a[i * m + k] += jac[i][j] * jac[k][j];
      }
    }
    while (lambda <= 1e12) {
      // Gauss-Jordan with partial pivoting on the damped system.
      b = a;
      delta = g;
      for (std::size_t i = 0; i < m; ++i) b[i * m + i] *= 1 + lambda;
      bool solved = true;
      for (std::size_t k = 0; k < m && solved; ++k) {
        std::size_t piv = k;
        for (std::size_t r = k + 1; r < m; ++r)
          if (std::fabs(b[r * m + k]) > std::fabs(b[piv * m + k])) piv = r;
        if (!(std::fabs(b[piv * m + k]) > 0)) {
          solved = false;
          break;
        }
        for (std::size_t c = 0; c < m; ++c) std::swap(b[k * m + c], b[piv * m + c]);
        std::swap(delta[k], delta[piv]);
        for (std::size_t r = 0; r < m; ++r) {
          if (r == k) continue;
          const double f = b[r * m + k] / b[k * m + k];
          for (std::size_t c = k; c < m; ++c) b[r * m + c] -= f * b[k * m + c];
          delta[r] -= f * delta[k];
        }
      }
      std::vector<double> trial = p;
      if (solved)
        for (std::size_t i = 0; i < m; ++i) trial[i] += delta[i] / b[i * m + i];
      const double trial_sum = solved ? Sum_Of_Squares(d, codes, trial) : HUGE_VAL;
      if (trial_sum < sum) {
        quiet = sum - trial_sum < 1e-12 * sum ? quiet + 1 : 0;
        p = trial;
        sum = trial_sum;
        lambda /= 10;
        break;
      }
      lambda *= 10;
    }
  }
  return p;
}

// ---- The starts ----------------------------------------------------------------

// Uniform in [0, 1) from the top 53 bits of the generator: the same numbers
// on every platform.
double Uniform(std::mt19937_64& gen) { return static_cast<double>(gen() >> 11) * 0x1.0p-53; }

// Each curve's position moved by up to one FWHM either way, its height
// multiplied by 0.3 to 3 and its FWHM by 0.5 to 2 (both evenly on a
// logarithmic scale).
std::vector<True_Curve> Perturbed(const std::vector<True_Curve>& curves, std::mt19937_64& gen) {
  std::vector<True_Curve> out = curves;
  for (True_Curve& c : out) {
    c.position += c.fwhm * static_cast<Real>(2 * Uniform(gen) - 1);
    c.height *= static_cast<Real>(std::exp(std::log(0.3) + std::log(10.0) * Uniform(gen)));
    c.fwhm *= static_cast<Real>(std::exp(std::log(0.5) + std::log(4.0) * Uniform(gen)));
  }
  return out;
}

std::vector<double> Parameters_Of(const std::vector<True_Curve>& curves) {
  std::vector<double> p;
  for (const True_Curve& c : curves) {
    p.push_back(static_cast<double>(c.position));
    p.push_back(static_cast<double>(c.height));
    p.push_back(static_cast<double>(c.fwhm));
  }
  return p;
}

std::vector<double> Parameters_Of(const App_State& s) {
  std::vector<double> p;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    p.push_back(static_cast<double>(s.Pos_Alpha1[u]));
    p.push_back(static_cast<double>(s.Int_Alpha1[u]));
    p.push_back(static_cast<double>(s.Fwhm_Alpha1[u]));
  }
  return p;
}

// Every curve inside the range with a positive height: an end that means a
// decomposition of the window.
bool Physical(const Data& d, const std::vector<double>& p) {
  for (std::size_t k = 0; k < p.size() / 3; ++k)
    if (p[3 * k] < d.x.front() || p[3 * k] > d.x.back() || !(p[3 * k + 1] > 0)) return false;
  return true;
}

// Two ends are at the same minimum when their residual sums agree to 1e-7
// of themselves: both solvers stop at relative falls of 1e-10 to 1e-12, far
// inside it, and the next minima of these windows lie percents higher.
constexpr double Same_Minimum = 1e-7;

constexpr int Starts_Per_Window = 4;

TEST(Perturbed_Starts, Damped_Method_Reaches_The_Minimum_More_Often_Than_The_Textbook_Solver) {
  for (const char* f : {"SiC_Zn.dat", "nacl01.dat"})
    ASSERT_TRUE(std::filesystem::exists(Sample_Path(f)))
        << Sample_Path(f) << " is missing: run scripts/fityk-samples.sh to unpack fityk's sample patterns";

  std::mt19937_64 gen(20260315);
  int runs = 0, damped_reached = 0, reference_reached = 0;
  std::string table;  // every start's ends, shown when the counts fail
  for (const Window& w : Windows()) {
    SCOPED_TRACE(w.name);
    std::vector<int> codes;
    for (const True_Curve& c : w.curves) codes.push_back(static_cast<int>(c.code));
    const Data data = Data_Of(Window_State(w, w.curves));

    struct End {
      double sum;
      bool physical;
    };
    std::vector<End> damped, reference;
    double minimum = HUGE_VAL;
    auto consider = [&](const End& e) {
      if (e.physical) minimum = std::min(minimum, e.sum);
    };
    // The window's minimum as seen from the start near it, and from the
    // perturbed ones below.
    const std::vector<double> near = Reference_Fit(data, codes, Parameters_Of(w.curves));
    consider({Sum_Of_Squares(data, codes, near), Physical(data, near)});

    for (int i = 0; i < Starts_Per_Window; ++i) {
      const std::vector<True_Curve> start = Perturbed(w.curves, gen);
      App_State s = Window_State(w, start);
      s.Lsq_Method = Method_Levenberg_Marquardt;
      Fake_Ui ui;
      const Refinement_Report r = TForm5::Calcul(s, ui);
      const std::vector<double> ended = Parameters_Of(s);
      damped.push_back({Sum_Of_Squares(data, codes, ended), Physical(data, ended)});
      const std::vector<double> textbook = Reference_Fit(data, codes, Parameters_Of(start));
      reference.push_back({Sum_Of_Squares(data, codes, textbook), Physical(data, textbook)});
      consider(damped.back());
      consider(reference.back());
      // Never above its start, whatever its end.
      EXPECT_LE(damped.back().sum, Sum_Of_Squares(data, codes, Parameters_Of(start)) * (1 + 1e-12)) << i;
      // A converged end without a curve to check is a minimum: the
      // textbook solver started there finds nothing lower. (An end that
      // holds a curve on a bound, a line narrowed to half the step, an
      // intensity at 0, a position on the range's edge, is named in the
      // warnings: there the unbounded textbook solver goes on into lines
      // that mean nothing.)
      if (r.lsq_end == Lsq_End::Converged && r.warnings.empty()) {
        const double polished = Sum_Of_Squares(data, codes, Reference_Fit(data, codes, ended));
        EXPECT_GE(polished, damped.back().sum * (1 - Same_Minimum)) << "start " << i << " reported converged above a minimum";
      }
    }
    for (int i = 0; i < Starts_Per_Window; ++i) {
      const bool d = std::fabs(damped[i].sum - minimum) <= Same_Minimum * minimum;
      const bool t = std::fabs(reference[i].sum - minimum) <= Same_Minimum * minimum;
      damped_reached += d;
      reference_reached += t;
      ++runs;
      char line[256];
      std::snprintf(line, sizeof line, "%s, start %d: minimum %.9g, damped %.9g%s, textbook %.9g%s\n", w.name, i,
                    minimum, damped[i].sum, d ? " (reached)" : "", reference[i].sum, t ? " (reached)" : "");
      table += line;
    }
  }
  std::printf("Damped method at the minimum from %d of %d starts, textbook solver from %d\n", damped_reached, runs,
              reference_reached);
  EXPECT_GT(damped_reached, reference_reached) << table;
  EXPECT_GE(5 * damped_reached, 4 * runs) << table;
}

}  // namespace
}  // namespace tessaly
