// Proposing starting curves over a long fitted range: 100,000 points with
// six doublets on a falling background with counting noise, the whole
// pattern the range. Broad lines (hundreds of points each, a fine step) and
// narrow ones (a few points each, a coarse step) are the two ends of what
// the search meets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "core/app_state.h"
#include "files/fitted_range.h"
#include "propose/propose.h"

namespace tessaly {
namespace {

App_State Long_Pattern(Int n, Real start, Real step, Real fwhm) {
  App_State s;
  s.Nb_Curves = 1;
  s.Size_Curve_Arrays_For_Six();
  s.Nb_Points_Pattern = n;
  s.Pattern_Start = start;
  s.Pattern_Step = step;
  s.Pattern_End = start + (n - 1) * step;
  s.Pattern_Intensity.assign(static_cast<std::size_t>(n) + 1, 0);
  std::mt19937 gen(7);
  const Real span = (n - 1) * step;
  for (Int i = 1; i <= n; ++i) {
    const Real x = start + (i - 1) * step;
    Real v = 400 * std::exp(-(x - start) / span * 2) + 60;
    for (const Real f : {0.1L, 0.25L, 0.4L, 0.55L, 0.7L, 0.9L}) {
      const Real c = start + f * span;
      const Real c2 = std::asin(s.Lambda_Ratio * std::sin(c * Half_Deg_To_Rad)) / Half_Deg_To_Rad;
      const Real u1 = (x - c) / fwhm, u2 = (x - c2) / fwhm;
      v += 3000 * (std::exp(-2.772588722239781L * u1 * u1) + 0.5L * std::exp(-2.772588722239781L * u2 * u2));
    }
    std::poisson_distribution<int> counts(static_cast<double>(v));
    s.Pattern_Intensity[static_cast<std::size_t>(i)] = counts(gen);
  }
  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  TForm2::Stocke_Domaine(s);
  return s;
}

void Propose(benchmark::State& state, const App_State& s) {
  Int found = 0;
  for (auto _ : state) {
    const Propose::Proposal p = Propose::Propose_Curves(s, Max_Curves);
    found = static_cast<Int>(p.curves.size());
    benchmark::DoNotOptimize(found);
  }
  state.counters["curves"] = found;
}

// 0.001 degree steps from 10 to 110 degrees, lines 0.2 degree wide (200 points).
void BM_Propose_100k_Broad_Lines(benchmark::State& state) {
  static const App_State s = Long_Pattern(100000, 10, 0.001L, 0.2L);
  Propose(state, s);
}
BENCHMARK(BM_Propose_100k_Broad_Lines)->Unit(benchmark::kMillisecond);

// 0.0012 degree steps, lines 0.01 degree wide (8 points): nothing to bin.
void BM_Propose_100k_Narrow_Lines(benchmark::State& state) {
  static const App_State s = Long_Pattern(100000, 20, 0.0012L, 0.01L);
  Propose(state, s);
}
BENCHMARK(BM_Propose_100k_Narrow_Lines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
