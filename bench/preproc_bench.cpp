// Pre-processing over whole patterns: the background anchor search (against
// the plain forward scan it replaces), the background interpolation and one
// smoothing pass, on 10,000 and 100,000 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/types.h"
#include "background/hull.h"
#include "background/interpolation.h"
#include "smoothing/data_smoothing.h"

namespace tessaly {
namespace {

// A diffraction-like pattern: a falling background, a few peaks, counting
// noise. Its hull has a few hundred anchors.
Real_Array Measured(Int n) {
  // A fixed seed means every run and every search variant sees the same noisy pattern.
  std::mt19937 gen(42);
  // Arrays are 1-based: element 0 stays unused, hence n + 1 entries.
  Real_Array p(static_cast<std::size_t>(n) + 1, 0);
  for (Int i = 1; i <= n; ++i) {
    const Real x = static_cast<Real>(i) / n;
    Real v = 300 * std::exp(-3 * x) + 50;
    // Four narrow peaks of height 5000 at fractions 0.2, 0.35, 0.5 and 0.8 of the range sit on a
    // background falling from 350 towards 65.
    for (const Real c : {0.2L, 0.35L, 0.5L, 0.8L}) v += 5000 * std::exp(-(x - c) * (x - c) / 2e-5L);
    // Poisson counts with mean v stand in for counting noise.
    std::poisson_distribution<int> counts(static_cast<double>(v));
    p[static_cast<std::size_t>(i)] = counts(gen);
  }
  return p;
}

// A convex background: every point is an anchor, the worst case of the scan.
Real_Array Convex(Int n) {
  Real_Array p(static_cast<std::size_t>(n) + 1, 0);
  for (Int i = 1; i <= n; ++i) {
    // A parabola with its minimum at 0.4 of the range; being convex, each point lies on the lower
    // hull.
    const Real x = static_cast<Real>(i) / n - 0.4L;
    p[static_cast<std::size_t>(i)] = 100 + 5000 * x * x;
  }
  return p;
}

// The plain scan: from every anchor, every point up to the search limit.
std::vector<Int> Literal_Scan(const Real_Array& p, Int n) {
  std::vector<Int> anchors{1};
  // The search end for anchor line p = c + s·i: the last point if the slope is not negative,
  // otherwise the rounded index where the line falls to -10, capped at n. For example, with p[1] =
  // 100 and p[2] = 90: s = -10, c = 110, t = 12.
  auto limit = [n](Real s, Real c) -> Real {
    if (s >= 0) return n;
    const Real t = (-10 - c) / s;
    return t > n ? Real(n) : std::round(t);
  };
  // Each pass pushes a candidate beyond the current anchor, so the loop reaches n and stops.
  while (anchors.back() < n) {
    const Int a = anchors.back();
    Real s = p[a + 1] - p[a], c = p[a] - a * s, l = limit(s, c);
    Int candidate = a + 1;
    for (Int j = a + 1; j <= l; ++j) {
      const Real slope = (p[j] - p[a]) / (j - a);
      // A lower slope replaces the candidate and recomputes the limit from the new line, so the
      // search end moves as the scan proceeds.
      if (slope < s) {
        s = slope;
        c = p[a] - a * s;
        candidate = j;
        l = limit(s, c);
      }
    }
    anchors.push_back(candidate);
  }
  return anchors;
}

void BM_Anchor_Search_Measured(benchmark::State& st) {
  const Int n = static_cast<Int>(st.range(0));
  const Real_Array p = Measured(n);
  for (auto _ : st) benchmark::DoNotOptimize(background::Find_Anchor_Points(p, n));
  // The anchor count is computed once outside the timed loop, only for the counter.
  st.counters["anchors"] = static_cast<double>(background::Find_Anchor_Points(p, n).size());
}
BENCHMARK(BM_Anchor_Search_Measured)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Anchor_Search_Convex(benchmark::State& st) {
  const Int n = static_cast<Int>(st.range(0));
  const Real_Array p = Convex(n);
  for (auto _ : st) benchmark::DoNotOptimize(background::Find_Anchor_Points(p, n));
}
BENCHMARK(BM_Anchor_Search_Convex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Tree_Search_Measured(benchmark::State& st) {
  const Int n = static_cast<Int>(st.range(0));
  const Real_Array p = Measured(n);
  for (auto _ : st) benchmark::DoNotOptimize(background::Find_Anchor_Points_With_Tree(p, n));
}
BENCHMARK(BM_Tree_Search_Measured)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Literal_Scan_Measured(benchmark::State& st) {
  const Int n = static_cast<Int>(st.range(0));
  const Real_Array p = Measured(n);
  for (auto _ : st) benchmark::DoNotOptimize(Literal_Scan(p, n));
}
BENCHMARK(BM_Literal_Scan_Measured)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Literal_Scan_Convex(benchmark::State& st) {
  const Int n = static_cast<Int>(st.range(0));
  const Real_Array p = Convex(n);
  for (auto _ : st) benchmark::DoNotOptimize(Literal_Scan(p, n));
}
// With every point an anchor, each anchor's scan still runs to its limit, so the convex case is
// measured only up to 30,000 points.
BENCHMARK(BM_Literal_Scan_Convex)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_Interpolation(benchmark::State& st) {
  const Int n = static_cast<Int>(st.range(0));
  // The second argument chooses the pattern: 1 for the convex one, 0 for the measured one.
  const Real_Array p = st.range(1) ? Convex(n) : Measured(n);
  std::vector<background::Bkg_Anchor> anchors;
  // Anchors are paired with the intensity at their index, as the interpolation expects.
  for (const Int i : background::Find_Anchor_Points(p, n)) anchors.push_back({i, p[static_cast<std::size_t>(i)]});
  Real_Array bkg;
  for (auto _ : st) {
    background::Interpolate_Background(anchors, n, bkg);
    benchmark::DoNotOptimize(bkg.data());
  }
  st.counters["anchors"] = static_cast<double>(anchors.size());
}
BENCHMARK(BM_Interpolation)->Args({10000, 0})->Args({100000, 0})->Args({10000, 1})->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Smoothing_Pass(benchmark::State& st) {
  const Int n = static_cast<Int>(st.range(0));
  const Int w = static_cast<Int>(st.range(1));
  const Real_Array original = Measured(n);
  Real_Array p;
  for (auto _ : st) {
    // Restoring the original is left out of the timing. Each pass must start from unsmoothed data,
    // since smoothing in place would otherwise compound from one iteration to the next.
    st.PauseTiming();
    p = original;
    st.ResumeTiming();
    TForm6::Smooth_In_Place(p, n, w);
    benchmark::DoNotOptimize(p.data());
  }
}
// Each size is run with the third argument of the pass at 4 and at 12.
BENCHMARK(BM_Smoothing_Pass)->Args({10000, 4})->Args({100000, 4})->Args({10000, 12})->Args({100000, 12})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
