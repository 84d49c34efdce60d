// The stand-in peer of the per-file speed benchmark is a fair one: on each
// of the benchmark's cases, the textbook Levenberg-Marquardt fit
// (textbook_lm.h) started from the file's curves ends at the minimum that
// the batch's plain refinement of the same file reaches, so both do the
// same work. Both ends are rated by the same double-precision sum of
// squares written in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "batch/batch_ui.h"
#include "batch/file_job.h"
#include "batch/options.h"
#include "batch/speed_cases.h"
#include "batch/textbook_lm.h"
#include "settings/initial_values.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The peer stops once the sum has fallen by less than 1e-4 of itself on two
// steps in a row, so its end may lie that much above the minimum; least
// squares runs on to the last digits.
constexpr double Peer_Stop = 1e-4;
// Rounding of a 301-point double sum and of the 80-bit parameters taken to
// double, far below any step either method takes.
constexpr double Rounding = 1e-9;
// Where the sums agree that closely, the lines stand within a small share of
// their FWHM of each other (the weakest line of a case moves most along the
// valley's floor).
constexpr double Position_Share_Of_Fwhm = 0.02;

TEST(Textbook_Peer, Reaches_The_Minimum_Of_The_Plain_Refinement_On_Every_Speed_Case) {
  for (const char* f : {"SiC_Zn.dat", "nacl01.dat"})
    ASSERT_TRUE(fs::exists(fs::path(TESSALY_FITYK_SAMPLES) / f))
        << f << " is missing: run scripts/fityk-samples.sh to unpack fityk's sample patterns";
  const fs::path dir = fs::temp_directory_path() / ("tessaly_peer_test_" + std::to_string(::getpid()));
  for (const testing::Speed_Case& c : testing::Speed_Cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = testing::Speed_Case_File(c, TESSALY_FITYK_SAMPLES, TESSALY_EXAMPLES, dir.string());
    const batch::Parse_Result parsed = batch::Parse_Command_Line(
        {"run", path, "--jobs", "1", "--no-save", "--output-level", "none", "--simplex", "never"}, 1);
    ASSERT_TRUE(parsed.options) << parsed.error.message;

    App_State start;
    batch::Apply_Options(start, *parsed.options);
    Load_Initial_Values_File(start, path);
    const testing::Peer_Problem problem = testing::Peer_Problem_Of(start);
    ASSERT_EQ(problem.x.size(), c.sample ? static_cast<std::size_t>(testing::Window_Points) : 301u);

    App_State s;
    batch::Batch_Ui ui(batch::Simplex_Answer::Never);
    const batch::File_Result r = batch::Run_File(*parsed.options, path, s, ui);
    ASSERT_EQ(r.status, batch::File_Status::Ok) << r.output << r.diagnostics;
    ASSERT_NE(r.output.find("\tconverged\t"), std::string::npos) << r.output;

    const testing::Peer_Fit fit = testing::Textbook_Fit(problem, testing::Curve_Parameters(start));
    EXPECT_TRUE(fit.converged);
    const std::vector<double> refined = testing::Curve_Parameters(s);
    const double tessaly_sum = testing::peer::Sum_Of_Squares(problem, refined);
    const double peer_sum = testing::peer::Sum_Of_Squares(problem, fit.parameters);
    EXPECT_LE(tessaly_sum, peer_sum * (1 + Rounding));
    EXPECT_LE(peer_sum, tessaly_sum * (1 + Peer_Stop));
    for (std::size_t k = 0; k < problem.codes.size(); ++k)
      EXPECT_NEAR(fit.parameters[3 * k], refined[3 * k], Position_Share_Of_Fwhm * refined[3 * k + 2]) << "curve " << k + 1;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaly
