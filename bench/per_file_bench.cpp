// CPU time per file of a plain refinement as the batch runs it
// (tessaly-batch run FILE --jobs 1 --no-save --output-level none --simplex
// never), against a stand-in peer measured in the same process: a textbook
// double-precision Levenberg-Marquardt fit of the same model to the same
// points from the same start (tests/batch/textbook_lm.h), timed around the
// fit alone, as a general fitting program's own clock around its fit would
// time it.
//
// Cases (tests/batch/speed_cases.h): 301-point windows of fityk's sample
// patterns (NaCl: one and two K-alpha1 lines; SiC + Zn: three and five Cu
// doublets) and the worked example of examples/. Each file is loaded once;
// what is timed is the batch's work on a fresh copy of the loaded state
// (the starting curves evaluated, least squares, the output line: the time
// column, and `ratio` over the peer's fit, the goal being at most 0.75),
// and apart from it the reading of the initial-values file and its pattern
// (`read_ms`; `file_ratio` counts it in). `tight_ratio` is the ratio to the
// same textbook fit run on to relative falls of 1e-10, the precision least
// squares ends at, instead of fityk's default 1e-4. Tessaly and the peers
// are timed in turn, each on this thread's CPU clock, so a shared machine
// slows them alike.
//   bash scripts/fityk-samples.sh
//   ./build-release/bench/tessaly_per_file_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "thread_clock.h"
#include "batch/batch_ui.h"
#include "batch/file_job.h"
#include "batch/options.h"
#include "batch/speed_cases.h"
#include "batch/textbook_lm.h"
#include "fit/lsq_step.h"
#include "settings/initial_values.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The textbook fit run on to the last digits, as least squares runs to its
// "Maximum precision": relative falls below 1e-10 twice in a row.
constexpr double Tight_Stop = 1e-10;

using bench::Thread_Seconds;

// A case's initial-values file, the batch's options for it and the file as
// loaded, with what the loading had to say.
struct Loaded_Case {
  std::string path;
  batch::Options options;
  App_State state;
  std::vector<std::string> warnings;
};

// The case written out and loaded; nullopt, the benchmark skipped with the
// cause, when that fails.
std::optional<Loaded_Case> Load_Case(benchmark::State& st, const testing::Speed_Case& c) {
  Loaded_Case l;
  try {
    const fs::path dir = fs::temp_directory_path() / "tessaly_per_file_bench";
    l.path = testing::Speed_Case_File(c, TESSALY_FITYK_SAMPLES, TESSALY_EXAMPLES, dir.string());
    const batch::Parse_Result parsed = batch::Parse_Command_Line(
        {"run", l.path, "--jobs", "1", "--no-save", "--output-level", "none", "--simplex", "never"}, 1);
    if (!parsed.options) {
      st.SkipWithError(parsed.error.message.c_str());
      return std::nullopt;
    }
    l.options = *parsed.options;
    batch::Apply_Options(l.state, l.options);
    l.warnings = Load_Initial_Values_File(l.state, l.path);
  } catch (const std::exception& e) {
    st.SkipWithError(e.what());
    return std::nullopt;
  }
  return l;
}

// Least-squares iterations: the third field of a run's output line.
std::optional<int> Iterations_Of(const std::string& output) {
  std::size_t tab = output.find('\t');
  if (tab != std::string::npos) tab = output.find('\t', tab + 1);
  if (tab == std::string::npos) return std::nullopt;
  return std::stoi(output.substr(tab + 1));
}

void BM_Per_File(benchmark::State& st, const testing::Speed_Case& c) {
  const std::optional<Loaded_Case> loaded_case = Load_Case(st, c);
  if (!loaded_case) return;
  const std::string& path = loaded_case->path;
  const batch::Options& o = loaded_case->options;
  // The file as loaded, and the peer's data and start from it.
  const App_State& loaded = loaded_case->state;
  const std::vector<std::string>& warnings = loaded_case->warnings;
  const testing::Peer_Problem problem = testing::Peer_Problem_Of(loaded);
  const std::vector<double> start = testing::Curve_Parameters(loaded);

  double read_seconds = 0, refine_seconds = 0, peer_seconds = 0, tight_seconds = 0;
  batch::File_Result last;
  testing::Peer_Fit fit, tight;
  for (auto _ : st) {
    App_State read;
    App_State s = loaded;
    const double t0 = Thread_Seconds();
    batch::Apply_Options(read, o);
    benchmark::DoNotOptimize(Load_Initial_Values_File(read, path));
    const double t1 = Thread_Seconds();
    batch::Batch_Ui ui(o.simplex);
    last = batch::Run_Taken(o, path, s, ui, warnings);
    const double t2 = Thread_Seconds();
    fit = testing::Textbook_Fit(problem, start);
    const double t3 = Thread_Seconds();
    tight = testing::Textbook_Fit(problem, start, Tight_Stop);
    const double t4 = Thread_Seconds();
    benchmark::DoNotOptimize(tight.sum_of_squares);
    tight_seconds += t4 - t3;
    benchmark::DoNotOptimize(last.output.data());
    benchmark::DoNotOptimize(fit.sum_of_squares);
    read_seconds += t1 - t0;
    refine_seconds += t2 - t1;
    peer_seconds += t3 - t2;
    st.SetIterationTime(t2 - t1);
  }
  if (last.status != batch::File_Status::Ok) st.SkipWithError(("the refinement did not end normally: " + last.output).c_str());
  if (!fit.converged) st.SkipWithError("the peer did not converge");
  const double runs = static_cast<double>(st.iterations());
  st.counters["peer_ms"] = 1e3 * peer_seconds / runs;
  st.counters["ratio"] = refine_seconds / peer_seconds;
  st.counters["read_ms"] = 1e3 * read_seconds / runs;
  st.counters["file_ratio"] = (read_seconds + refine_seconds) / peer_seconds;
  st.counters["tight_ratio"] = refine_seconds / tight_seconds;
  st.counters["tight_steps"] = tight.accepted_steps;
  if (const auto iterations = Iterations_Of(last.output)) st.counters["iterations"] = *iterations;
  st.counters["peer_steps"] = fit.accepted_steps;
  st.counters["peer_evals"] = fit.evaluations;
}

// The least extended-precision work that a Gauss-Newton refinement of one
// Lorentzian line (three parameters) must do, whatever its code: the start's
// model, then at each iteration the residuals and the three derivative rows
// (one division per point), the nine sums of products of the normal
// equations (the rows summed one at a time, the quickest arrangement found
// on the x87), and the model at the new values with its residual sum of
// squares (one division per point). Not counted: the solution of the 3 x 3
// system, the fit quality, the listing's numbers and the output line. Times
// the iterations of the case's refinement (fixed by its listing), over the
// peer's fit of the same case: `floor_ratio`, which no faster code can go
// below while the arithmetic stays 80-bit and the listing stays the same.
void BM_Extended_Floor(benchmark::State& st, const testing::Speed_Case& c) {
  const std::optional<Loaded_Case> loaded_case = Load_Case(st, c);
  if (!loaded_case) return;
  const App_State& loaded = loaded_case->state;
  if (loaded.Nb_Curves != 1 || Lsq_Nb_Params(loaded) != 3) {
    st.SkipWithError("the floor is written for one curve of three parameters");
    return;
  }
  // The refinement's iterations, from its output line.
  App_State once = loaded;
  batch::Batch_Ui once_ui(loaded_case->options.simplex);
  const batch::File_Result result =
      batch::Run_Taken(loaded_case->options, loaded_case->path, once, once_ui, loaded_case->warnings);
  const std::optional<int> counted = Iterations_Of(result.output);
  if (!counted) {
    st.SkipWithError("no iteration count in the output line");
    return;
  }
  const int iterations = *counted;

  const testing::Peer_Problem problem = testing::Peer_Problem_Of(loaded);
  const std::vector<double> start = testing::Curve_Parameters(loaded);
  const std::size_t points = problem.x.size();
  std::vector<Real> x(points), obs(points), calc(points), r0(points), r1(points), r2(points), r3(points);
  for (std::size_t j = 0; j < points; ++j) {
    x[j] = problem.x[j];
    obs[j] = problem.y[j];
  }
  // A Lorentzian line I W2 / (W2 + d^2) from the peer's start, moved a
  // little at each iteration as a step would move it.
  const Real height = static_cast<Real>(start[1]), w2 = static_cast<Real>(start[2] * start[2] / 4);
  const Real area = height * w2;
  double floor_seconds = 0, peer_seconds = 0;
  Real keep = 0;
  for (auto _ : st) {
    const double t0 = Thread_Seconds();
    Real position = static_cast<Real>(start[0]);
    // The start's model.
    for (std::size_t j = 0; j < points; ++j) {
      const Real d = x[j] - position;
      calc[j] = area / (w2 + d * d);
    }
    for (int it = 0; it < iterations; ++it) {
      // The step: residual and derivative rows (one division per point)...
      for (std::size_t j = 0; j < points; ++j) {
        const Real d = x[j] - position;
        const Real q = 1 / (w2 + d * d);
        const Real dqq = d * q * q;
        r0[j] = obs[j] - calc[j];
        r1[j] = 2 * area * dqq;
        r2[j] = w2 * q;
        r3[j] = 2 * area * d * dqq;
      }
      // ... and the sums of the normal equations, a row at a time.
      Real s11 = 0, s12 = 0, s13 = 0, b1 = 0;
      for (std::size_t j = 0; j < points; ++j) {
        const Real a = r1[j];
        s11 += a * a;
        s12 += a * r2[j];
        s13 += a * r3[j];
        b1 += a * r0[j];
      }
      Real s22 = 0, s23 = 0, b2 = 0;
      for (std::size_t j = 0; j < points; ++j) {
        const Real b = r2[j];
        s22 += b * b;
        s23 += b * r3[j];
        b2 += b * r0[j];
      }
      Real s33 = 0, b3 = 0;
      for (std::size_t j = 0; j < points; ++j) {
        const Real v = r3[j];
        s33 += v * v;
        b3 += v * r0[j];
      }
      keep += s11 + s12 + s13 + s22 + s23 + s33 + b1 + b2 + b3;
      benchmark::DoNotOptimize(keep);
      // The model at the new values (one division per point) and its
      // residual sum of squares, which decides whether the run goes on.
      position += 1e-6L;
      Real sum = 0;
      for (std::size_t j = 0; j < points; ++j) {
        const Real d = x[j] - position;
        calc[j] = area / (w2 + d * d);
        const Real r = obs[j] - calc[j];
        sum += r * r;
      }
      keep += sum;
      benchmark::DoNotOptimize(keep);
    }
    const double t1 = Thread_Seconds();
    const testing::Peer_Fit fit = testing::Textbook_Fit(problem, start);
    const double t2 = Thread_Seconds();
    benchmark::DoNotOptimize(fit.sum_of_squares);
    floor_seconds += t1 - t0;
    peer_seconds += t2 - t1;
    st.SetIterationTime(t1 - t0);
  }
  const double runs = static_cast<double>(st.iterations());
  st.counters["iterations"] = iterations;
  st.counters["peer_ms"] = 1e3 * peer_seconds / runs;
  st.counters["floor_ratio"] = floor_seconds / peer_seconds;
}

void Register() {
  static const std::vector<testing::Speed_Case> cases = testing::Speed_Cases();
  for (const testing::Speed_Case& c : cases)
    benchmark::RegisterBenchmark(("BM_Per_File/" + std::string(c.name)).c_str(), BM_Per_File, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  for (const testing::Speed_Case& c : cases)
    if (c.start.size() == 1 && c.start.front().code == 5)
      benchmark::RegisterBenchmark(("BM_Extended_Floor/" + std::string(c.name)).c_str(), BM_Extended_Floor, c)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
  tessaly::Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
