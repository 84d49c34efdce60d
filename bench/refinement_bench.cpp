// Whole refinements, core only, with a screen that shows nothing: least
// squares from perturbed starts (five G/G doublets over 301 points, six
// mixed doublets over 5,000 points) and the simplex run (a typical two-doublet
// case over 126 points, and six broad G/G doublets over 5,000 points, the
// worst a user can ask for). Counters give the time per iteration or per
// evaluation; the simplex worst case is quoted for its 10,000 evaluations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "core/app_state.h"
#include "core/canvas.h"
#include "core/ui.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/refinement_run.h"
#include "files/fitted_range.h"
#include "background/anchors.h"
#include "background/interpolation.h"
#include "settings/initial_values.h"

namespace tessaly {
namespace {

// Counter `name`: the time of one benchmark iteration over `count` (per
// iteration of a refinement, per parameter, per evaluation).
void Time_Per(benchmark::State& state, const char* name, Int count) {
  state.counters[name] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Answers nothing and shows nothing; a failure question gets "No".
class Null_Ui : public Ui {
 public:
  void Show_Fit_Quality(const std::string&) override {}
  Canvas& Plot_Canvas() override { return canvas_; }
  void Set_Track_Bars(Int, Int) override {}
  void Bring_Plot_To_Front() override {}
  void Message_Box(const std::string&) override {}
  bool Warning_Ok_Cancel(const std::string&) override { return false; }
  void Error_Box(const std::string&) override {}
  std::optional<std::string> Open_File_Dialog(const std::string&) override { return std::nullopt; }
  std::optional<std::string> Save_File_Dialog() override { return std::nullopt; }
  void Process_Messages() override {}
  void Wait_For_Event() override {}

 private:
  Null_Canvas canvas_;
};

struct Curve {
  Int code;
  Real pos, height, fwhm;
};

// The pattern of `curves` (the program's own model) with a 1% ripple, and
// the curve table set to `start` (FWHMs), all Variable.
App_State Pattern(Real start_angle, Real end_angle, Int points, const std::vector<Curve>& curves,
                  const std::vector<Curve>& start) {
  App_State s;
  s.Nb_Curves = static_cast<Int>(curves.size());
  s.Size_Curve_Arrays_For_Six();
  s.Pattern_Start = s.Range_Start = start_angle;
  s.Pattern_Step = (end_angle - start_angle) / static_cast<Real>(points - 1);
  s.Nb_Points_Range = s.Nb_Points_Pattern = points;
  s.Range_End = s.Pattern_End = end_angle;
  const auto length = static_cast<std::size_t>(points) + 1;
  s.Obs_Range.assign(length, 0);
  s.Calc_Range.assign(length, 0);
  for (auto& row : s.Curve_Profile) row.assign(length, 0);
  auto set = [&s](const std::vector<Curve>& cs) {
    for (std::size_t i = 0; i < cs.size(); ++i) {
      const std::size_t u = i + 1;
      s.Shape_Code[u] = cs[i].code;
      s.Pos_Alpha1[u] = cs[i].pos;
      s.Int_Alpha1[u] = cs[i].height;
      s.Fwhm_Alpha1[u] = cs[i].fwhm;
      s.Curve_Status[u] = Status_Variable;
    }
  };
  set(curves);
  for (Int k = 1; k <= s.Nb_Curves; ++k)
    s.Fwhm_Alpha1[static_cast<std::size_t>(k)] =
        Working_Width(s.Shape_Code[static_cast<std::size_t>(k)], s.Fwhm_Alpha1[static_cast<std::size_t>(k)]);
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = s.Nb_Curves;
  TForm5::Calcul_Chi2(s);
  for (Int j = 1; j <= points; ++j) {
    const auto u = static_cast<std::size_t>(j);
    s.Obs_Range[u] = s.Calc_Range[u] * (1 + 0.01L * std::sin(1.7L * j));
  }
  set(start);
  s.Output_Level = Output_None;
  return s;
}

App_State Five_Gg_301() {
  std::vector<Curve> truth, start;
  for (Int k = 0; k < 5; ++k) {
    const Real p = 21 + k;
    truth.push_back({4, p, 1000 - 100 * static_cast<Real>(k), 0.25L});
    start.push_back({4, p + 0.03L, 900 - 100 * static_cast<Real>(k), 0.28L});
  }
  return Pattern(20, 26, 301, truth, start);
}

App_State Six_Mixed_5000() {
  std::vector<Curve> truth, start;
  const Int codes[] = {1, 2, 3, 4, 4, 2};
  for (Int k = 0; k < 6; ++k) {
    const Real p = 25 + 7.5L * static_cast<Real>(k);
    truth.push_back({codes[k], p, 1000 / static_cast<Real>(k + 1), 0.3L});
    start.push_back({codes[k], p - 0.04L, 1100 / static_cast<Real>(k + 1), 0.26L});
  }
  return Pattern(20, 70, 5000, truth, start);
}

// Three L/L doublets over 226 points (4.5 degrees at 0.02): Lorentzian
// lines reach every point, so no point is skipped.
App_State Three_Ll_226() {
  std::vector<Curve> truth{{1, 33.6L, 1500, 0.12L}, {1, 34.9L, 800, 0.15L}, {1, 35.7L, 2500, 0.14L}};
  std::vector<Curve> start{{1, 33.62L, 1350, 0.14L}, {1, 34.87L, 900, 0.13L}, {1, 35.69L, 2300, 0.16L}};
  return Pattern(33, 37.5L, 226, truth, start);
}

// The worked example of the README: examples/doublets.dat from
// examples/start.KV4 (four mixed doublets over 301 points), its proposed
// background subtracted as "Calculate bkg" then "Subtract bkg" do.
App_State Worked_Example() {
  App_State s;
  Load_Initial_Values_File(s, TESSALY_EXAMPLES "/start.KV4");
  Real_Array bkg;
  background::Interpolate_Background(background::Initial_Anchors(s), s.Nb_Points_Pattern, bkg);
  for (Int j = 1; j <= s.Nb_Points_Pattern; ++j) {
    const auto u = static_cast<std::size_t>(j);
    s.Pattern_Intensity[u] = std::max<Real>(s.Pattern_Intensity[u] - bkg[u], 0);
  }
  TForm2::Stocke_Domaine(s);
  s.Output_Level = Output_None;
  return s;
}

void BM_Lsq_Refinement(benchmark::State& state, App_State (*make)()) {
  const App_State original = make();
  Null_Ui ui;
  Int iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    App_State s = original;
    state.ResumeTiming();
    const Refinement_Report r = TForm5::Calcul(s, ui);
    iterations = r.lsq_iterations;
    if (r.lsq_end != Lsq_End::Converged) state.SkipWithError("the benchmark run did not converge");
  }
  state.counters["iterations"] = iterations;
  Time_Per(state, "per_iteration", iterations);
}
BENCHMARK_CAPTURE(BM_Lsq_Refinement, five_gg_301_points, Five_Gg_301)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, six_mixed_5000_points, Six_Mixed_5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, three_ll_226_points, Three_Ll_226)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, worked_example_301_points, Worked_Example)->Unit(benchmark::kMillisecond);

// A case of above with another method or weighting.
template <App_State (*Make)(), Int Method, Int Weighting>
App_State Variant() {
  App_State s = Make();
  s.Lsq_Method = Method;
  s.Weighting = Weighting;
  return s;
}

// The damped method (Levenberg-Marquardt) from the same start as the
// Gauss-Newton run of the same name, to its own, tighter stops (relative
// falls of 1e-10).
BENCHMARK_CAPTURE(BM_Lsq_Refinement, five_gg_301_points_damped,
                  (Variant<Five_Gg_301, Method_Levenberg_Marquardt, Weighting_None>))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, six_mixed_5000_points_damped,
                  (Variant<Six_Mixed_5000, Method_Levenberg_Marquardt, Weighting_None>))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, three_ll_226_points_damped,
                  (Variant<Three_Ll_226, Method_Levenberg_Marquardt, Weighting_None>))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, worked_example_301_points_damped,
                  (Variant<Worked_Example, Method_Levenberg_Marquardt, Weighting_None>))
    ->Unit(benchmark::kMillisecond);
// Counting-statistics weights, Gauss-Newton: the cost of the weights.
BENCHMARK_CAPTURE(BM_Lsq_Refinement, five_gg_301_points_counts,
                  (Variant<Five_Gg_301, Method_Gauss_Newton, Weighting_Counts>))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, six_mixed_5000_points_counts,
                  (Variant<Six_Mixed_5000, Method_Gauss_Newton, Weighting_Counts>))
    ->Unit(benchmark::kMillisecond);

// One step and one model evaluation, nothing else: what an iteration of the
// run costs at least; the run's own work is the difference.
// A pattern as a least-squares run holds it between its steps: every curve
// Variable and refined, working widths in place, the model evaluated.
App_State Ready_For_Steps(App_State (*make)()) {
  App_State s = make();
  s.Nb_Refined_Curves = s.Nb_Variable_Curves = s.Nb_Curves;
  for (Int k = 1; k <= s.Nb_Curves; ++k)
    s.Fwhm_Alpha1[static_cast<std::size_t>(k)] =
        Working_Width(s.Shape_Code[static_cast<std::size_t>(k)], s.Fwhm_Alpha1[static_cast<std::size_t>(k)]);
  TForm5::Calcul_Chi2(s);
  return s;
}

void BM_Lsq_Step_And_Model(benchmark::State& state, App_State (*make)()) {
  App_State s = Ready_For_Steps(make);
  Lsq_Workspace work;
  work.Size_For(s.Nb_Curves);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Lsq_Step(s, work));
    benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
  }
}
BENCHMARK_CAPTURE(BM_Lsq_Step_And_Model, five_gg_301_points, Five_Gg_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lsq_Step_And_Model, six_mixed_5000_points, Six_Mixed_5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lsq_Step_And_Model, five_gg_301_points_counts,
                  (Variant<Five_Gg_301, Method_Gauss_Newton, Weighting_Counts>))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Lsq_Step_And_Model, six_mixed_5000_points_counts,
                  (Variant<Six_Mixed_5000, Method_Gauss_Newton, Weighting_Counts>))
    ->Unit(benchmark::kMicrosecond);

// Pseudo-Voigt curves and a background: what one parameter of them costs
// beside one of a Gaussian or Lorentzian curve. The same five reflections
// over 301 points as G/G, L/L and pV/pV doublets (eta 0.5), and G/G with a
// background of three terms; the counter per_parameter is the time of one
// step and one model evaluation divided by the parameters refined (3 per
// G/G or L/L curve, 4 per pV/pV curve, 1 per background term).
// The normal equations hold n (n + 3) / 2 sums per point, so the cost per
// parameter grows with n whatever the shapes: the cases of 12 and 15
// parameters (four G/G, L/L, L/G or G/L doublets against three pV/pV
// ones; five doublets against four, or three pV/pV ones, with three
// background terms) compare the shapes at the same n.
App_State Curves_301(Int code, Int curves, Int background_terms) {
  std::vector<Curve> truth, start;
  for (Int k = 0; k < curves; ++k) {
    const Real p = 21 + k;
    truth.push_back({code, p, 1000 - 100 * static_cast<Real>(k), 0.25L});
    start.push_back({code, p + 0.03L, 900 - 100 * static_cast<Real>(k), 0.28L});
  }
  App_State s = Pattern(20, 26, 301, truth, start);
  for (Int k = 1; k <= curves; ++k) s.Eta[static_cast<std::size_t>(k)] = 0.5L;
  s.Bkg_Terms = background_terms;
  s.Bkg_Coefficient.assign(static_cast<std::size_t>(background_terms), 10);
  s.Bkg_Range_Start = s.Range_Start;
  s.Bkg_Range_End = s.Range_End;
  return s;
}
App_State Five_301(Int code, Int background_terms) { return Curves_301(code, 5, background_terms); }
App_State Four_Ll_301() { return Curves_301(1, 4, 0); }
App_State Four_Gg_301() { return Curves_301(4, 4, 0); }
App_State Four_Lg_301() { return Curves_301(2, 4, 0); }
App_State Four_Gl_301() { return Curves_301(3, 4, 0); }
App_State Three_Pv_301() { return Curves_301(Shapes::Pseudo_Voigt_Doublet, 3, 0); }
App_State Three_Pv_301_Background() { return Curves_301(Shapes::Pseudo_Voigt_Doublet, 3, 3); }
App_State Four_Gg_301_Background() { return Curves_301(4, 4, 3); }
App_State Four_Ll_301_Background() { return Curves_301(1, 4, 3); }
App_State Five_Gg_301_Plain() { return Five_301(4, 0); }
App_State Five_Ll_301() { return Five_301(1, 0); }
App_State Five_Pv_301() { return Five_301(Shapes::Pseudo_Voigt_Doublet, 0); }
App_State Five_Gg_301_Background() { return Five_301(4, 3); }
App_State Five_Pv_301_Background() { return Five_301(Shapes::Pseudo_Voigt_Doublet, 3); }

void BM_Step_Per_Parameter(benchmark::State& state, App_State (*make)()) {
  App_State s = Ready_For_Steps(make);
  Lsq_Workspace work;
  work.Size_For(s.Nb_Curves);
  const Int parameters = Lsq_Nb_Params(s);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Lsq_Step(s, work));
    benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
  }
  state.counters["parameters"] = parameters;
  Time_Per(state, "per_parameter", parameters);
}
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, five_gg_301_points, Five_Gg_301_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, five_ll_301_points, Five_Ll_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, five_pv_301_points, Five_Pv_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, five_gg_301_points_background_3, Five_Gg_301_Background)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, five_pv_301_points_background_3, Five_Pv_301_Background)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, four_ll_301_points, Four_Ll_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, four_gg_301_points, Four_Gg_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, three_pv_301_points, Three_Pv_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, four_lg_301_points, Four_Lg_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, four_gl_301_points, Four_Gl_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, three_pv_301_points_background_3, Three_Pv_301_Background)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, four_gg_301_points_background_3, Four_Gg_301_Background)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step_Per_Parameter, four_ll_301_points_background_3, Four_Ll_301_Background)->Unit(benchmark::kMicrosecond);

// The model evaluation alone at the same parameters (no step): its share
// of the per-parameter figures above. A pseudo-Voigt curve's model costs
// more per parameter than an L/L curve's (its two Gaussian lines take the
// recurrence, its restarts and the grid's correction in 80 bits); its step
// costs less, its slopes and their products being taken in doubles.
void BM_Model_Per_Parameter(benchmark::State& state, App_State (*make)()) {
  App_State s = Ready_For_Steps(make);
  const Int parameters = Lsq_Nb_Params(s);
  for (auto _ : state) benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
  state.counters["parameters"] = parameters;
  Time_Per(state, "per_parameter", parameters);
}
BENCHMARK_CAPTURE(BM_Model_Per_Parameter, four_ll_301_points, Four_Ll_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Model_Per_Parameter, four_gg_301_points, Four_Gg_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Model_Per_Parameter, four_gl_301_points, Four_Gl_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Model_Per_Parameter, three_pv_301_points, Three_Pv_301)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Model_Per_Parameter, four_ll_301_points_background_3, Four_Ll_301_Background)->Unit(benchmark::kMicrosecond);

// Whole refinements of the pV/pV and background cases, Gauss-Newton.
BENCHMARK_CAPTURE(BM_Lsq_Refinement, five_pv_301_points, Five_Pv_301)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lsq_Refinement, five_pv_301_points_background_3, Five_Pv_301_Background)->Unit(benchmark::kMillisecond);

// The simplex run alone, from a run context as least squares hands it over.
void Simplex_Run(benchmark::State& state, const App_State& original, Int max_evaluations) {
  Null_Ui ui;
  Int evaluations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    App_State s = original;
    s.Max_Iter_Simplex = max_evaluations;
    refinement::Run run(s, ui);
    run.Initial_Pos = s.Pos_Alpha1;
    run.Initial_Int = s.Int_Alpha1;
    run.Initial_Fwhm = s.Fwhm_Alpha1;
    run.Initial_Pos2 = s.Pos_Alpha2;
    run.Initial_Int2 = s.Int_Alpha2;
    run.Initial_Fwhm2 = s.Fwhm_Alpha2;
    run.Nb_Params = 3 * s.Nb_Curves;
    state.ResumeTiming();
    refinement::Simplex_Refinement(run);
    evaluations = run.report.simplex->iterations;
  }
  state.counters["evaluations"] = evaluations;
  Time_Per(state, "per_evaluation", evaluations);
}

// Two doublets over 126 points, the start off by a few hundredths.
void BM_Simplex_Typical(benchmark::State& state) {
  const App_State s = Pattern(29, 31.5L, 126, {{4, 29.8L, 1000, 0.25L}, {4, 30.6L, 500, 0.3L}},
                              {{4, 29.83L, 900, 0.3L}, {4, 30.57L, 550, 0.25L}});
  Simplex_Run(state, s, 10000);
}
BENCHMARK(BM_Simplex_Typical)->Unit(benchmark::kMillisecond);

// Six G/G doublets of FWHM 3 degrees over 20..70 degrees, 5,000 points:
// every line covers the whole range, so no Gaussian term is cut off.
void BM_Simplex_Worst_Case(benchmark::State& state) {
  std::vector<Curve> truth, start;
  for (Int k = 0; k < 6; ++k) {
    const Real p = 25 + 8 * static_cast<Real>(k);
    truth.push_back({4, p, 1000, 3});
    start.push_back({4, p + 0.5L, 800, 3.5L});
  }
  const App_State s = Pattern(20, 70, 5000, truth, start);
  Simplex_Run(state, s, static_cast<Int>(state.range(0)));
}
BENCHMARK(BM_Simplex_Worst_Case)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The model evaluation alone on the worst case's start: what one simplex
// evaluation cannot be faster than; the difference is the run's own work
// per iteration (copying the point, the precision test, the objective).
void BM_Simplex_Worst_Case_Model_Only(benchmark::State& state) {
  std::vector<Curve> truth, start;
  for (Int k = 0; k < 6; ++k) {
    const Real p = 25 + 8 * static_cast<Real>(k);
    truth.push_back({4, p, 1000, 3});
    start.push_back({4, p + 0.5L, 800, 3.5L});
  }
  App_State s = Pattern(20, 70, 5000, truth, start);
  for (Int k = 1; k <= s.Nb_Curves; ++k)
    s.Fwhm_Alpha1[static_cast<std::size_t>(k)] = Working_Width(4, s.Fwhm_Alpha1[static_cast<std::size_t>(k)]);
  for (auto _ : state) benchmark::DoNotOptimize(TForm5::Calcul_Chi2(s));
}
BENCHMARK(BM_Simplex_Worst_Case_Model_Only)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
