// The files of a refinement stay byte for byte what they were: the
// listing (.LST), the initial-values file (.KVn) and the fit file (.FIT),
// and the output lines, of tessaly-batch run on the worked example (plain,
// damped, counting weights, Fixed Pos. and Fixed curves, the proposed
// background subtracted, the short listing), on the five windows of the
// per-file speed benchmark and on a window where least squares hands over
// to the simplex. The expected files in data/identical/<case>/ were written
// by the program as it stood before its engine was made faster; nothing may
// change them. (TESSALY_WRITE_IDENTICAL=1 writes them anew from the program
// under test, which is only ever right for an engine known to be the old
// one.) The folder of a run is written "<dir>" in them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_fixture.h"
#include "batch/speed_cases.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

using testing::Batch_Test;
using testing::File_Bytes;
using testing::Put_File;
using testing::Run_Batch;

struct Identical_Case {
  std::string name;
  // The initial-values file the run starts from, written into the case's
  // folder; the options after it.
  std::string (*input)(const fs::path& dir);
  std::vector<std::string> options;
};

fs::path Examples() { return TESSALY_EXAMPLES; }

std::string Worked_Example(const fs::path& dir) {
  fs::copy_file(Examples() / "doublets.dat", dir / "doublets.dat");
  fs::copy_file(Examples() / "start.KV4", dir / "start.KV4");
  return "start.KV4";
}

// The worked example with curve 2 at a fixed position and curve 4 fixed
// (the status lines of its second and fourth curves).
std::string Worked_Example_Statuses(const fs::path& dir) {
  Worked_Example(dir);
  std::string t = File_Bytes(dir / "start.KV4");
  const std::size_t curves_end = t.find("Reliability");
  std::vector<std::size_t> zeros;
  for (std::size_t at = t.find("\r\n0\r\n"); at < curves_end; at = t.find("\r\n0\r\n", at + 1))
    zeros.push_back(at + 2);
  EXPECT_EQ(zeros.size(), 4u);
  t[zeros[1]] = '2';  // Fixed Pos.
  t[zeros[3]] = '1';  // Fixed
  Put_File(dir / "start.KV4", t);
  return "start.KV4";
}

// A case's window and start, the initial-values file renamed start.KV<n>
// so that the results file of the same name does not replace it.
std::string Window(const testing::Speed_Case& c, const fs::path& dir) {
  const fs::path written = testing::Write_Speed_Case(c, TESSALY_FITYK_SAMPLES, dir.string());
  const std::string start = "start" + written.extension().string();
  fs::rename(written, dir / start);
  return start;
}

template <int Index>
std::string Speed_Window(const fs::path& dir) {
  return Window(testing::Speed_Cases()[Index], dir);
}

// Five L/L doublets on the SiC + Zn window of 33.5 to 39.5 degrees, from
// where least squares ends at a singular matrix: the simplex takes over.
std::string Simplex_Window(const fs::path& dir) {
  testing::Speed_Case c = testing::Speed_Cases()[3];
  c.name = "sic_zn_simplex";
  c.start = {{1, 35.60, 60, 0.60}, {1, 36.05, 20, 0.30}, {1, 36.35, 110, 0.20}, {1, 36.55, 80, 0.30}, {1, 38.90, 130, 0.25}};
  return Window(c, dir);
}

std::vector<Identical_Case> Cases() {
  return {
      {"worked_example", Worked_Example, {}},
      {"worked_example_damped", Worked_Example, {"--method", "lm"}},
      {"worked_example_counts", Worked_Example, {"--weights", "counts"}},
      {"worked_example_statuses", Worked_Example_Statuses, {}},
      {"worked_example_background", Worked_Example, {"--subtract-bkg"}},
      {"worked_example_mini", Worked_Example, {"--output-level", "mini"}},
      {"nacl01_one_line", Speed_Window<0>, {}},
      {"nacl01_two_lines", Speed_Window<1>, {}},
      {"sic_zn_three_doublets", Speed_Window<2>, {}},
      {"sic_zn_five_doublets", Speed_Window<3>, {}},
      {"sic_zn_simplex", Simplex_Window, {"--simplex", "auto"}},
  };
}

// Every occurrence of `from` in t replaced by `to`.
std::string Replaced(std::string t, const std::string& from, const std::string& to) {
  for (std::size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
    t.replace(at, from.size(), to);
  return t;
}

class Identical_Files : public Batch_Test {};

TEST_F(Identical_Files, Refinements_Write_The_Same_Bytes_As_Before) {
  for (const char* f : {"SiC_Zn.dat", "nacl01.dat"})
    ASSERT_TRUE(fs::exists(fs::path(TESSALY_FITYK_SAMPLES) / f))
        << f << " is missing: run scripts/fityk-samples.sh to unpack fityk's sample patterns";
  const bool write = std::getenv("TESSALY_WRITE_IDENTICAL") != nullptr;
  const fs::path expected_root = fs::path(TESSALY_TEST_DATA) / "identical";
  for (const Identical_Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path dir = dir_ / c.name;
    fs::create_directories(dir);
    const std::string input = c.input(dir);
    std::vector<std::string> args{"run", input, "--jobs", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testing::Run_Result r = Run_Batch(args, dir);
    // What the run wrote, and its output lines, with the folder named <dir>.
    std::vector<std::pair<std::string, std::string>> produced{{"stdout.txt", r.out}, {"stderr.txt", r.err}};
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (ext == ".LST" || ext == ".FIT" || (ext.rfind(".KV", 0) == 0 && name != input))
        produced.emplace_back(name, File_Bytes(entry.path()));
    }
    ASSERT_GE(produced.size(), 4u) << "the run wrote no listing or results: " << r.out << r.err;
    const fs::path expected_dir = expected_root / c.name;
    if (write) fs::create_directories(expected_dir);
    std::size_t compared = 0;
    for (auto& [name, bytes] : produced) {
      bytes = Replaced(bytes, dir.string(), "<dir>");
      if (write) {
        Put_File(expected_dir / name, bytes);
        continue;
      }
      ASSERT_TRUE(fs::exists(expected_dir / name)) << name << " was not written before";
      EXPECT_EQ(bytes, File_Bytes(expected_dir / name)) << name;
      ++compared;
    }
    // And nothing written before is missing now.
    if (!write) {
      std::size_t expected_files = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(expected_dir)) ++expected_files;
      EXPECT_EQ(compared, expected_files);
    }
  }
}

}  // namespace
}  // namespace tessaly
