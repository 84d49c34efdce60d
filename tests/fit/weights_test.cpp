// Counting-statistics weights: the refinements, the statistics and the
// uncertainties under w = 1 / max(Obs, 1), against a Poisson series made
// here, and the listing that names the weighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fit/listing_folder.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/refinement_patterns.h"
#include "fit/results_table.h"
#include "fit/uncertainties.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Doublet;
using testing::Fake_Ui;
using testing::Range_X;
using testing::True_Curve;
using testing::Type_Curve;

// Uniform in (0, 1) from the top 53 bits of the generator.
long double Uniform(std::mt19937_64& gen) {
  return (static_cast<long double>(gen() >> 11) + 0.5L) * 0x1.0p-53L;
}

// A Poisson count of mean mu by inversion: the first k at which the
// cumulative probability passes a uniform number, the probabilities by
// their recurrence p(k) = p(k - 1) mu / k from p(0) = exp(-mu) (80-bit reals
// hold exp(-mu) for every mean used here).
long long Poisson(long double mu, std::mt19937_64& gen) {
  const long double u = Uniform(gen);
  long double p = std::exp(-mu), cumulative = p;
  long long k = 0;
  while (cumulative < u && k < 100000) {
    ++k;
    p *= mu / static_cast<long double>(k);
    cumulative += p;
  }
  return k;
}

// One G/G doublet on a background of about 60 counts, which the model
// refines as a second, very broad Lorentzian line: the counts run from 60
// to 860, so are their variances.
constexpr Real True_Position = 30, True_Height = 800, True_Fwhm = 0.25L;
const std::vector<True_Curve> Truth{{4, True_Position, True_Height, True_Fwhm}, {5, 30.2L, 60, 8}};

App_State Poisson_Pattern(std::mt19937_64& gen) {
  App_State s = testing::Synthetic_Pattern(29, 0.02L, 111, Truth, 0);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    s.Obs_Range[u] = static_cast<Real>(Poisson(s.Obs_Range[u], gen));
    s.Pattern_Intensity[u] = s.Obs_Range[u];
  }
  for (std::size_t k = 0; k < Truth.size(); ++k)
    Type_Curve(s, static_cast<Int>(k) + 1, Truth[k].code, Truth[k].position, Truth[k].height, Truth[k].fwhm);
  s.Lsq_Method = Method_Levenberg_Marquardt;
  return s;
}

// The spread of (refined - true) / sigma over the series: the root mean
// square, which is 1 when the uncertainties say what the errors are.
struct Spread {
  Real position = 0, intensity = 0, fwhm = 0;
};

TEST(Counting_Weights, Uncertainties_Match_The_Spread_Of_A_Poisson_Series) {
  constexpr int Patterns = 300;
  std::mt19937_64 gen(32032);
  Spread weighted, unweighted;
  for (int i = 0; i < Patterns; ++i) {
    const App_State pattern = Poisson_Pattern(gen);
    for (const Int weighting : {Weighting_Counts, Weighting_None}) {
      App_State s = pattern;
      s.Weighting = weighting;
      Fake_Ui ui;
      const Refinement_Report r = TForm5::Calcul(s, ui);
      ASSERT_EQ(r.lsq_end, Lsq_End::Converged) << i;
      const Curve_Uncertainty u = Standard_Uncertainties(s, r)[1];
      ASSERT_TRUE(u.position && u.intensity && u.fwhm) << i;
      Spread& spread = weighting == Weighting_Counts ? weighted : unweighted;
      const Real zp = (s.Pos_Alpha1[1] - True_Position) / *u.position;
      const Real zi = (s.Int_Alpha1[1] - True_Height) / *u.intensity;
      const Real zf = (s.Fwhm_Alpha1[1] - True_Fwhm) / *u.fwhm;
      spread.position += zp * zp / Patterns;
      spread.intensity += zi * zi / Patterns;
      spread.fwhm += zf * zf / Patterns;
    }
  }
  for (Spread* s : {&weighted, &unweighted}) {
    s->position = std::sqrt(s->position);
    s->intensity = std::sqrt(s->intensity);
    s->fwhm = std::sqrt(s->fwhm);
  }
  std::printf("Spread of (refined - true) / sigma over %d Poisson patterns:\n", Patterns);
  std::printf("  counting weights: position %.3Lf, intensity %.3Lf, FWHM %.3Lf\n", weighted.position,
              weighted.intensity, weighted.fwhm);
  std::printf("  no weights:       position %.3Lf, intensity %.3Lf, FWHM %.3Lf\n", unweighted.position,
              unweighted.intensity, unweighted.fwhm);
  // The spread of a sample of M standard normal numbers has a standard
  // error of 1 / sqrt(2 (M - 1)), 0.041 for 300: four of them either side of
  // 1 is the band in which honest uncertainties fall.
  const Real band = 4 / std::sqrt(2.0L * (Patterns - 1));
  for (const auto& [name, w, u] : {std::tuple{"position", weighted.position, unweighted.position},
                                    std::tuple{"intensity", weighted.intensity, unweighted.intensity},
                                    std::tuple{"FWHM", weighted.fwhm, unweighted.fwhm}}) {
    SCOPED_TRACE(name);
    EXPECT_LE(std::fabs(w - 1), band);
    // Without weights one variance for every point, about the mean of the
    // counts, stands for variances from 60 to 860: the uncertainties of the
    // line are too small, and the spread lies far outside the band.
    EXPECT_GT(u, 1 + band);
  }
}

// The listing says which weighting ran, on the line after the radiation,
// only when it is counting statistics (an unweighted listing keeps its
// designed layout); both methods refine with the weights.
class Weighted_Listing_Test : public testing::Listing_Folder_Test {};

TEST_F(Weighted_Listing_Test, Names_Counting_Statistics_After_The_Radiation) {
  for (const Int method : {Method_Gauss_Newton, Method_Levenberg_Marquardt}) {
    for (const Int weighting : {Weighting_None, Weighting_Counts}) {
      SCOPED_TRACE(std::to_string(method) + " " + std::to_string(weighting));
      std::mt19937_64 gen(7);
      App_State s = Poisson_Pattern(gen);
      s.Lsq_Method = method;
      s.Weighting = weighting;
      Name_Pattern(s);
      Fake_Ui ui;
      const Refinement_Report r = TForm5::Calcul(s, ui);
      EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
      EXPECT_EQ(r.weighting, weighting);
      const std::string listing = Listing();
      const std::string radiation = "\r\nRadiation: Cu Kalpha1+Kalpha2\r\n";
      const std::string next = weighting == Weighting_Counts
                                   ? "Weighting: counting statistics, w = 1/max(Obs, 1)\r\n\r\nInitial values"
                                   : "\r\nInitial values";
      EXPECT_NE(listing.find(radiation + next), std::string::npos) << listing.substr(0, 200);
      EXPECT_EQ(listing.find("Weighting") != std::string::npos, weighting == Weighting_Counts);
    }
  }
}

}  // namespace
}  // namespace tessaly
