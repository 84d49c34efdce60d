// A sequential series through tessaly-batch's own series machinery against
// the refinements alone. 10,000 small patterns (101 points, one G/G doublet
// drifting by 0.0002 degree per pattern); the run is the batch's (model
// taken over by each pattern, pattern read, fit quality, refinement, JSON
// line, table rows, the next start), the refinements alone are the same
// TForm5::Calcul calls from the same starts, timed on their own (manual
// thread CPU time: everything around them is left out), so compare the
// run's CPU time with it. Both without output files:
//   ./build-release/bench/tessaly_series_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "thread_clock.h"
#include "batch/batch_ui.h"
#include "batch/file_job.h"
#include "batch/options.h"
#include "batch/output_order.h"
#include "batch/series.h"
#include "batch/series_files.h"  // the tests' pattern and initial-values writers
#include "fit/refinement.h"
#include "fit/reliability.h"
#include "settings/initial_values.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr int Nb_Patterns = 10000;

using bench::Thread_Seconds;

struct Series {
  fs::path dir;
  std::vector<std::string> patterns;
  std::string model;
};

const Series& Files() {
  static const Series series = [] {
    Series s;
    s.dir = fs::temp_directory_path() / "tessaly_series_bench";
    fs::create_directories(s.dir);
    for (int i = 0; i < Nb_Patterns; ++i) {
      const fs::path p = s.dir / ("p" + std::to_string(i) + ".dat");
      const testing::Peak peak{30 + 0.0002L * i, 1000, 0.3L + 0.00001L * i};
      if (!fs::exists(p)) testing::Put_File(p, testing::Pattern_Text(28, 0.06L, 101, {peak}, 10, static_cast<unsigned>(i)));
      s.patterns.push_back(p.string());
    }
    s.model = (s.dir / "model.KV1").string();
    testing::Put_File(s.model, testing::Initial_Values_Text("none.dat", 28, 34, {{30.01L, 900, 0.35L}}));
    return s;
  }();
  return series;
}

batch::Options Series_Options() {
  const Series& f = Files();
  batch::Options o;
  o.command = batch::Command::Run;
  o.files = f.patterns;
  o.models = {f.model};
  o.model_of.assign(f.patterns.size(), 0);
  o.sequential = true;
  o.save = false;
  o.output_level = Output_None;
  o.json = true;
  o.table = "series.csv";  // its rows are made; the file itself is not written here
  o.jobs = 1;
  return o;
}

void BM_Sequential_Series_Run(benchmark::State& st) {
  const batch::Options o = Series_Options();
  for (auto _ : st) {
    std::string error;
    const auto plan = batch::Run_Plan::Make(o, error);
    batch::Output_Order order(o.files.size());
    const std::atomic<bool> stop{false};
    // Each line leaves as the program's does: one write, here to nowhere.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string table;
    std::size_t good = 0;
    plan->Run(0, order, stop, [&](std::size_t, batch::File_Result r) {
      benchmark::DoNotOptimize(::write(null_fd, r.output.data(), r.output.size()));
      table += r.table_rows;
      good += r.status == batch::File_Status::Ok;
    });
    ::close(null_fd);
    benchmark::DoNotOptimize(table.data());
    st.counters["ended_normally"] = static_cast<double>(good);
  }
}

void BM_Refinements_Alone(benchmark::State& st) {
  const batch::Options o = Series_Options();
  Saved_Initial_Values items = Read_Initial_Values_Text(testing::File_Bytes(o.models[0]), false);
  for (auto _ : st) {
    double refining = 0;
    Saved_Initial_Values start = items;
    for (const std::string& p : o.files) {
      App_State s;
      batch::Batch_Ui ui(batch::Simplex_Answer::Auto);
      s.Size_Curve_Arrays_For_Six();
      s.Output_Level = Output_None;
      s.Save_Calc_Results = false;
      start.pattern_path = p;
      Take_Initial_Values(s, start, o.models[0]);
      TForm5::Reliab_Fact(s, ui);
      const double t0 = Thread_Seconds();
      const Refinement_Report r = TForm5::Calcul(s, ui);
      refining += Thread_Seconds() - t0;
      benchmark::DoNotOptimize(r.lsq_iterations);
      for (Int k = 1; k <= s.Nb_Curves; ++k) {
        auto& c = start.curves[static_cast<std::size_t>(k - 1)];
        c.position = s.Pos_Alpha1[static_cast<std::size_t>(k)];
        c.intensity = s.Int_Alpha1[static_cast<std::size_t>(k)];
        c.fwhm = s.Fwhm_Alpha1[static_cast<std::size_t>(k)];
      }
    }
    st.SetIterationTime(refining);
  }
}

BENCHMARK(BM_Sequential_Series_Run)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Refinements_Alone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
