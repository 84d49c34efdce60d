// Loading instrument files through the one door: a 100,000-point XRDML scan
// (the size of a long, fine-step measurement) and the same pattern as xy
// columns and in the program's own layout, for comparison. Run from an
// optimised build:
//   ./build-release/bench/tessaly_instrument_file_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/instrument_file.h"

namespace {

using namespace tessaly;

// The point count written into each of the three files and the count Load demands back from every
// read, so the three formats carry identical data.
constexpr int Points = 100000;

// Count at index i as a whole number: 200 plus a Gaussian peak of 5000 that repeats every 5,000
// points, centred where i % 5000 is 2500 with width 40. For example, i = 2500 gives 5200, and i =
// 0 gives about 200 because the exponential is negligible there.
std::string Count_Text(int i) {
  char v[32];
  std::snprintf(v, sizeof v, "%.0f", 200 + 5000 * std::exp(-std::pow((i % 5000 - 2500) / 40.0, 2)));
  return v;
}

std::string Temp_File(const std::string& name, const std::string& text) {
  // The process id in the name keeps concurrent runs from overwriting each other's files.
  const auto p = std::filesystem::temp_directory_path() / ("tessaly_bench_" + std::to_string(::getpid()) + "_" + name);
  // Binary mode keeps the \r\n line ends of Own exactly as composed.
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

std::string Xrdml() {
  // The start and end positions span 100,000 points at a 0.001 step, matching the angles that Xy
  // writes out explicitly.
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\">"
      "<sample><name>bench</name></sample><xrdMeasurement><scan><dataPoints><positions axis=\"2Theta\" unit=\"deg\">"
      "<startPosition>5.0000</startPosition><endPosition>104.9990</endPosition></positions>"
      "<intensities unit=\"counts\">";
  // The counts are separated by single spaces, with none before the first.
  for (int i = 0; i < Points; ++i) t += (i ? " " : "") + Count_Text(i);
  return t + "</intensities></dataPoints></scan></xrdMeasurement></xrdMeasurements>\n";
}

std::string Xy() {
  std::string t;
  for (int i = 0; i < Points; ++i) {
    char a[32];
    std::snprintf(a, sizeof a, "%.4f ", 5 + 0.001 * i);
    t += a + Count_Text(i) + "\n";
  }
  return t;
}

std::string Own() {
  std::string t = std::to_string(Points) + "   3.0    0.0010    4778\r\n0\r\nbench\r\n5.0000\r\n0.000\r\n0.000\r\n0.000\r\n";
  // Five counts per line, with \r\n after every fifth (i % 5 == 4).
  for (int i = 0; i < Points; ++i) t += Count_Text(i) + ".0   " + (i % 5 == 4 ? "\r\n" : "");
  return t + "\r\n";
}

// Each iteration reads the whole file from disk with default choices. The file is removed once the
// timed loop ends.
void Load(benchmark::State& state, const std::string& path) {
  Pattern_Choices defaults;
  for (auto _ : state) {
    Pattern_Record r = Read_Pattern_File(path, defaults);
    // A read that yields another point count marks the benchmark as failed.
    if (r.nb_points != Points) state.SkipWithError("wrong point count");
    benchmark::DoNotOptimize(r.intensity.data());
  }
  std::filesystem::remove(path);
}

void BM_Load_Xrdml_100k(benchmark::State& state) { Load(state, Temp_File("scan.xrdml", Xrdml())); }
void BM_Load_Xy_100k(benchmark::State& state) { Load(state, Temp_File("scan.xy", Xy())); }
void BM_Load_Own_Pattern_100k(benchmark::State& state) { Load(state, Temp_File("scan.dat", Own())); }

BENCHMARK(BM_Load_Xrdml_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Xy_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Own_Pattern_100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
