// CPU time per file of a plain refinement as the batch runs it
// (tessaly-batch run FILE --jobs 1 --no-save --output-level none --simplex
// never: the initial-values file and its pattern read, the starting curves
// evaluated, least squares, the output line), against a stand-in peer
// measured in the same process: a textbook double-precision
// Levenberg-Marquardt fit of the same model to the same points from the
// same start (tests/batch/textbook_lm.h), timed around the fit alone, as a
// general fitting program's own clock around its fit would time it.
//
// Cases (tests/batch/speed_cases.h): 301-point windows of fityk's sample
// patterns (NaCl: one and two K-alpha1 lines; SiC + Zn: three and five Cu
// doublets) and the worked example of examples/. The two are timed in
// turn, each on this thread's CPU clock, so a shared machine slows both
// alike. The time column is Tessaly's per file; the counters give the
// peer's per fit and the ratio Tessaly / peer (the goal: at most 0.75).
//   bash scripts/fityk-samples.sh
//   ./build-release/bench/tessaly_per_file_bench
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_ui.h"
#include "batch/file_job.h"
#include "batch/options.h"
#include "batch/output_order.h"
#include "batch/speed_cases.h"
#include "batch/textbook_lm.h"
#include "settings/initial_values.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

double Thread_Seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_Per_File(benchmark::State& st, const testing::Speed_Case& c) {
  const fs::path dir = fs::temp_directory_path() / "tessaly_per_file_bench";
  std::string path;
  try {
    path = testing::Speed_Case_File(c, TESSALY_FITYK_SAMPLES, TESSALY_EXAMPLES, dir.string());
  } catch (const std::exception& e) {
    st.SkipWithError(e.what());
    return;
  }
  const batch::Parse_Result parsed = batch::Parse_Command_Line(
      {"run", path, "--jobs", "1", "--no-save", "--output-level", "none", "--simplex", "never"}, 1);
  if (!parsed.options) {
    st.SkipWithError(parsed.error.message.c_str());
    return;
  }
  const batch::Options& o = *parsed.options;

  // The peer's data and start: the state as loading the file leaves it.
  testing::Peer_Problem problem;
  std::vector<double> start;
  {
    App_State s;
    batch::Apply_Options(s, o);
    Load_Initial_Values_File(s, path);
    problem = testing::Peer_Problem_Of(s);
    start = testing::Curve_Parameters(s);
  }

  double tessaly_seconds = 0, peer_seconds = 0;
  batch::File_Result last;
  testing::Peer_Fit fit;
  for (auto _ : st) {
    batch::Output_Order order(1);
    const double t0 = Thread_Seconds();
    last = batch::Process_File(o, path, 0, order);
    const double t1 = Thread_Seconds();
    fit = testing::Textbook_Fit(problem, start);
    const double t2 = Thread_Seconds();
    benchmark::DoNotOptimize(last.output.data());
    benchmark::DoNotOptimize(fit.sum_of_squares);
    tessaly_seconds += t1 - t0;
    peer_seconds += t2 - t1;
    st.SetIterationTime(t1 - t0);
  }
  if (last.status != batch::File_Status::Ok) st.SkipWithError(("the refinement did not end normally: " + last.output).c_str());
  if (!fit.converged) st.SkipWithError("the peer did not converge");
  const double runs = static_cast<double>(st.iterations());
  st.counters["peer_ms"] = 1e3 * peer_seconds / runs;
  st.counters["ratio"] = tessaly_seconds / peer_seconds;
  // Least-squares iterations: the third field of the output line.
  std::size_t tab = last.output.find('\t');
  if (tab != std::string::npos) tab = last.output.find('\t', tab + 1);
  if (tab != std::string::npos) st.counters["iterations"] = std::stod(last.output.substr(tab + 1));
  st.counters["peer_steps"] = fit.accepted_steps;
  st.counters["peer_evals"] = fit.evaluations;
}

void Register() {
  static const std::vector<testing::Speed_Case> cases = testing::Speed_Cases();
  for (const testing::Speed_Case& c : cases)
    benchmark::RegisterBenchmark(("BM_Per_File/" + std::string(c.name)).c_str(), BM_Per_File, c)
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
