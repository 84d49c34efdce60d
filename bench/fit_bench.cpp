// Inner loops of the refinements: one model evaluation, one Gauss-Newton
// step with 18 parameters, and simplex steps, on a synthetic pattern of
// six K-alpha1/K-alpha2 doublets of mixed shapes; one least-squares
// iteration (step and model) of five G/G doublets over 301 points and of
// six mixed ones over 5,000 points; 10,000 model evaluations as the simplex
// asks for them, in the worst case (six wide G/G doublets over 5,000
// points) and in a typical one (two doublets over 126 points).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "core/app_state.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/simplex.h"

namespace tessaly {
namespace {

// points over 20..70 degrees, six Variable doublets of codes 1..4, observed
// pattern slightly off the model so the step has residuals to work on.
// fwhm sets the width of every curve.
App_State Synthetic_Pattern(Int points, Real fwhm = 0.25L) {
  App_State s;
  s.Nb_Curves = 6;
  s.Size_Curve_Arrays_For_Six();
  s.Pattern_Start = s.Range_Start = 20;
  s.Pattern_Step = 50.0L / static_cast<Real>(points - 1);
  s.Nb_Points_Range = points;
  s.Range_End = 70;
  const auto length = static_cast<std::size_t>(points) + 1;
  s.Obs_Range.assign(length, 0);
  s.Calc_Range.assign(length, 0);
  for (auto& row : s.Curve_Profile) row.assign(length, 0);
  const Int codes[] = {1, 2, 3, 4, 4, 2};
  for (Int k = 1; k <= 6; ++k) {
    const auto u = static_cast<std::size_t>(k);
    s.Shape_Code[u] = codes[k - 1];
    s.Pos_Alpha1[u] = 22 + 7.5L * static_cast<Real>(k);
    s.Int_Alpha1[u] = 1000 / static_cast<Real>(k);
    s.Fwhm_Alpha1[u] = Working_Width(codes[k - 1], fwhm);
  }
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = 6;
  TForm5::Calcul_Chi2(s);
  for (Int j = 1; j <= points; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] = s.Calc_Range[static_cast<std::size_t>(j)] * 1.01L + 2;
  TForm5::Calcul_Chi2(s);
  return s;
}

void BM_Calcul_Chi2(benchmark::State& state) {
  App_State s = Synthetic_Pattern(static_cast<Int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Calcul_Chi2)->Arg(1250)->Arg(5000)->Arg(20000)->Complexity(benchmark::oN);

// Narrow lines: most points lie beyond the -83 cut-off of the Gaussian lines
// and cost no exponential (the Lorentzian lines are evaluated everywhere).
void BM_Calcul_Chi2_Narrow_Lines(benchmark::State& state) {
  App_State s = Synthetic_Pattern(5000, 0.02L);
  for (auto _ : state) benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
}
BENCHMARK(BM_Calcul_Chi2_Narrow_Lines);

void BM_Lsq_Step_18_Params(benchmark::State& state) {
  const App_State s = Synthetic_Pattern(static_cast<Int>(state.range(0)));
  Lsq_Workspace ws;
  ws.Size_For(s.Nb_Curves);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Lsq_Step(s, ws));
    benchmark::DoNotOptimize(ws.Normal_Rhs.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Lsq_Step_18_Params)->Arg(1250)->Arg(5000)->Arg(20000)->Complexity(benchmark::oN);

// A pattern of `curves` G/G doublets over `points` points, FWHM `fwhm`,
// spread evenly over the range with the observed pattern slightly off.
App_State Doublets(Int curves, Int points, Real first, Real last, Real fwhm) {
  App_State s;
  s.Nb_Curves = curves;
  s.Size_Curve_Arrays_For_Six();
  s.Pattern_Start = s.Range_Start = first;
  s.Pattern_Step = (last - first) / static_cast<Real>(points - 1);
  s.Nb_Points_Range = points;
  s.Range_End = last;
  const auto length = static_cast<std::size_t>(points) + 1;
  s.Obs_Range.assign(length, 0);
  s.Calc_Range.assign(length, 0);
  for (auto& row : s.Curve_Profile) row.assign(length, 0);
  for (Int k = 1; k <= curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    s.Shape_Code[u] = 4;
    s.Pos_Alpha1[u] = first + (last - first) * (static_cast<Real>(k) - 0.5L) / static_cast<Real>(curves);
    s.Int_Alpha1[u] = 1000 / static_cast<Real>(k);
    s.Fwhm_Alpha1[u] = Working_Width(4, fwhm * (1 + 0.1L * static_cast<Real>(k)));
  }
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = curves;
  TForm5::Calcul_Chi2(s);
  for (Int j = 1; j <= points; ++j)
    s.Obs_Range[static_cast<std::size_t>(j)] =
        s.Calc_Range[static_cast<std::size_t>(j)] * 1.01L + 2 + std::sin(static_cast<Real>(j));
  TForm5::Calcul_Chi2(s);
  return s;
}

// One least-squares iteration as the refinement runs it: the step on the
// current model, then the model at the new parameters.
void Lsq_Iteration(benchmark::State& state, App_State s) {
  Lsq_Workspace ws;
  ws.Size_For(s.Nb_Curves);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Lsq_Step(s, ws));
    benchmark::DoNotOptimize(ws.Normal_Rhs.data());
    benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
  }
}

// Five G/G doublets of FWHM 0.12..0.18 over 301 points (6 degrees).
void BM_Lsq_Iteration_5GG_301(benchmark::State& state) { Lsq_Iteration(state, Doublets(5, 301, 40, 46, 0.12L)); }
BENCHMARK(BM_Lsq_Iteration_5GG_301);

// Six mixed doublets over 5,000 points.
void BM_Lsq_Iteration_6Mixed_5000(benchmark::State& state) { Lsq_Iteration(state, Synthetic_Pattern(5000)); }
BENCHMARK(BM_Lsq_Iteration_6Mixed_5000);

// Model evaluations as the simplex asks for them: a parameter moves a
// little between calls.
void Simplex_Evaluations(benchmark::State& state, App_State s, int evaluations) {
  for (auto _ : state) {
    for (int e = 0; e < evaluations; ++e) {
      s.Pos_Alpha1[static_cast<std::size_t>(1 + e % s.Nb_Curves)] += ((e / s.Nb_Curves) % 2 ? -1e-4L : 1e-4L);
      benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
    }
  }
}

// The worst case a user can ask for: six G/G doublets whose lines cover the
// whole range (FWHM 3 to 4.8 degrees) over 5,000 points, 10,000 evaluations.
void BM_Simplex_Worst_10000_Evaluations(benchmark::State& state) {
  Simplex_Evaluations(state, Doublets(6, 5000, 20, 70, 2.7L), 10000);
}
BENCHMARK(BM_Simplex_Worst_10000_Evaluations)->Unit(benchmark::kSecond)->Iterations(1);

// A typical run: two doublets over 126 points, 10,000 evaluations.
void BM_Simplex_Typical_10000_Evaluations(benchmark::State& state) {
  Simplex_Evaluations(state, Doublets(2, 126, 30, 32.5L, 0.15L), 10000);
}
BENCHMARK(BM_Simplex_Typical_10000_Evaluations)->Unit(benchmark::kMillisecond);

// 1,000 steps of the minimiser in 18 dimensions on a quadratic bowl, so the
// figure is the minimiser's own bookkeeping.
void BM_Simplex_1000_Steps(benchmark::State& state) {
  constexpr Int N = 18;
  auto bowl = [](const std::array<Real, N + 1>& p) {
    Real v = 0;
    for (Int i = 1; i <= N; ++i) {
      const Real d = p[static_cast<std::size_t>(i)] - static_cast<Real>(i);
      v += d * d;
    }
    return v;
  };
  std::array<Real, N + 1> step{};
  step.fill(0.5L);
  for (auto _ : state) {
    Simplex_Workspace ws{};
    ws.N = N;
    ws.Tolerance = 0;  // never converges: exactly 1,000 steps
    std::array<Real, N + 1> x{};
    Real f = bowl(x);
    for (int call = 0; call < 1000; ++call) {
      Simplex_Step(ws, x, f, step);
      f = bowl(x);
    }
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Simplex_1000_Steps);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
