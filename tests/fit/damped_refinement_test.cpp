// The damped least-squares method (Levenberg-Marquardt) run whole, headless,
// against a textbook Levenberg-Marquardt written here on the textbook line
// shapes with a Jacobian from central differences: its own path to the
// minimum, sharing nothing with the program but the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/fitted_range.h"
#include "fit/listing_folder.h"
#include "fit/lsq_step.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/refinement_patterns.h"
#include "background/anchors.h"
#include "background/interpolation.h"
#include "settings/initial_values.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

using testing::Fake_Ui;
using testing::Range_X;
using testing::Misfit_Of;
using testing::Synthetic_Pattern;
using testing::True_Curve;
using testing::Type_Curve;

class Damped_Refinement_Test : public testing::Listing_Folder_Test {};

// ---- The reference ---------------------------------------------------------

// Sum of squared residuals of `curves` (FWHMs) against the observed range.
Real Sum_Of_Squares(const App_State& s, const std::vector<True_Curve>& curves) {
  Real sum = 0;
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const Real x = Range_X(s, j);
    Real y = 0;
    for (const auto& c : curves) y += testing::Doublet(c, x, s.Lambda_Ratio);
    const Real r = s.Obs_Range[static_cast<std::size_t>(j)] - y;
    sum += r * r;
  }
  return sum;
}

// Textbook Levenberg-Marquardt (Marquardt 1963, as in Numerical Recipes):
// (A + lambda diag(A)) delta = J^T r with A = J^T J, lambda 1e-3, tenfold
// down on a lower sum and up otherwise, every parameter of every curve free,
// until the sum stops falling to 80-bit precision. Returns the curves at
// its minimum.
std::vector<True_Curve> Reference_Fit(const App_State& s, std::vector<True_Curve> curves) {
  const std::size_t m = 3 * curves.size();
  auto get = [&](std::size_t i) -> Real& {
    True_Curve& c = curves[i / 3];
    return i % 3 == 0 ? c.position : i % 3 == 1 ? c.height : c.fwhm;
  };
  const auto n = static_cast<std::size_t>(s.Nb_Points_Range);
  auto model = [&](std::vector<Real>& y) {
    y.assign(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
      const Real x = Range_X(s, static_cast<Int>(j) + 1);
      for (const auto& c : curves) y[j] += testing::Doublet(c, x, s.Lambda_Ratio);
    }
  };
  Real lambda = 1e-3L;
  Real sum = Sum_Of_Squares(s, curves);
  int quiet = 0;
  for (int it = 0; it < 500 && quiet < 3 && lambda < 1e20L; ++it) {
    // Central differences, steps of about 1e-7 of each parameter.
    std::vector<std::vector<Real>> jac(m);
    std::vector<Real> plus, minus;
    for (std::size_t i = 0; i < m; ++i) {
      const Real keep = get(i), h = 1e-7L * std::max<Real>(std::fabs(keep), 1e-3L);
      get(i) = keep + h;
      model(plus);
      get(i) = keep - h;
      model(minus);
      get(i) = keep;
      jac[i].resize(n);
      for (std::size_t j = 0; j < n; ++j) jac[i][j] = (plus[j] - minus[j]) / (2 * h);
    }
    std::vector<Real> y;
    model(y);
    std::vector<std::vector<Real>> a(m, std::vector<Real>(m, 0));
    std::vector<Real> g(m, 0);
    for (std::size_t j = 0; j < n; ++j) {
      const Real r = s.Obs_Range[j + 1] - y[j];
      for (std::size_t p = 0; p < m; ++p) {
        g[p] += jac[p][j] * r;
        for (std::size_t q = 0; q < m; ++q) a[p][q] += jac[p][j] * jac[q][j];
      }
    }
    for (;;) {
      // Gauss-Jordan on the damped system.
      std::vector<std::vector<Real>> b = a;
      std::vector<Real> d = g;
      for (std::size_t p = 0; p < m; ++p) b[p][p] *= 1 + lambda;
      for (std::size_t k = 0; k < m; ++k) {
        std::size_t piv = k;
        for (std::size_t r = k + 1; r < m; ++r)
          if (std::fabs(b[r][k]) > std::fabs(b[piv][k])) piv = r;
        std::swap(b[k], b[piv]);
        std::swap(d[k], d[piv]);
        for (std::size_t r = 0; r < m; ++r) {
          if (r == k) continue;
          const Real f = b[r][k] / b[k][k];
          for (std::size_t c = k; c < m; ++c) b[r][c] -= f * b[k][c];
          d[r] -= f * d[k];
        }
      }
      const std::vector<True_Curve> before = curves;
      for (std::size_t p = 0; p < m; ++p) get(p) += d[p] / b[p][p];
      const Real trial = Sum_Of_Squares(s, curves);
      if (trial < sum) {
        quiet = (sum - trial) < 1e-16L * sum ? quiet + 1 : 0;
        sum = trial;
        lambda /= 10;
        break;
      }
      curves = before;
      lambda *= 10;
      if (lambda >= 1e20L) break;
    }
  }
  return curves;
}

// The curves of the table (FWHMs) as the reference takes them.
std::vector<True_Curve> Table_Curves(const App_State& s) {
  std::vector<True_Curve> out;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    out.push_back({s.Shape_Code[u], s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u]});
  }
  return out;
}

// Refinements run again and again from their own results, as a user who
// presses "Run" until nothing moves, while each converges and lowers the
// residual sum by more than 1e-13 of itself. One run stops once every
// increment is below its limits, which on a pattern that the model cannot
// fit exactly (a background left in, noise) can leave the sum a few 1e-8 of
// itself above the bottom: Gauss-Newton converges only linearly there.
Refinement_Report Refine_To_The_Bottom(App_State& s) {
  Refinement_Report r;
  Real previous = 0;
  for (int run = 0; run < 40; ++run) {
    Fake_Ui ui;
    r = TForm5::Calcul(s, ui);
    if (r.lsq_end != Lsq_End::Converged) return r;
    if (run > 0 && !(previous - r.residual_sum > 1e-13L * previous)) break;
    previous = r.residual_sum;
  }
  return r;
}

// Two minima are the same when their residual sums agree to 1e-9 of
// themselves (the reference stops at the 80-bit bottom).
constexpr Real Same_Minimum = 1e-9L;

struct Start_Case {
  const char* name;
  std::vector<True_Curve> truth, start;
  Real first, step;
  Int points;
  bool gauss_newton_diverges;  // or stops on the singular matrix of a runaway
};

std::vector<Start_Case> Start_Cases() {
  return {
      {"one G/G doublet, good start", {{4, 30.0L, 1000, 0.3L}}, {{4, 30.03L, 900, 0.27L}}, 28, 0.02L, 201, false},
      {"one G/G doublet, poor start", {{4, 30.0L, 1000, 0.3L}}, {{4, 30.4L, 300, 0.2L}}, 28, 0.02L, 201, true},
      {"one G/G doublet, narrow start", {{4, 30.0L, 1000, 0.3L}}, {{4, 30.2L, 1500, 0.15L}}, 28, 0.02L, 201, true},
      {"one Gaussian line, start 1.5 FWHM off", {{6, 30.0L, 1000, 0.3L}}, {{6, 30.45L, 800, 0.3L}}, 28, 0.02L, 201,
       true},
      {"two overlapping L/G and G/L doublets, poor start",
       {{2, 38.42L, 3600, 0.18L}, {3, 38.70L, 1500, 0.24L}},
       {{2, 38.25L, 2500, 0.35L}, {3, 38.9L, 2500, 0.12L}},
       37.5L, 0.02L, 101, true},
      {"three L/L doublets, good start",
       {{1, 33.6L, 1500, 0.12L}, {1, 34.9L, 800, 0.15L}, {1, 35.7L, 2500, 0.14L}},
       {{1, 33.62L, 1350, 0.14L}, {1, 34.87L, 900, 0.13L}, {1, 35.69L, 2300, 0.16L}},
       33, 0.02L, 226, false},
  };
}

App_State Case_State(const Start_Case& c, Int method) {
  App_State s = Synthetic_Pattern(c.first, c.step, c.points, c.truth);
  for (std::size_t i = 0; i < c.start.size(); ++i) {
    const True_Curve& t = c.start[i];
    Type_Curve(s, static_cast<Int>(i) + 1, t.code, t.position, t.height, t.fwhm);
  }
  s.Lsq_Method = method;
  return s;
}

TEST(Damped_Refinement, Reaches_The_Reference_Minimum_From_Good_And_Poor_Starts) {
  for (const Start_Case& c : Start_Cases()) {
    SCOPED_TRACE(c.name);
    App_State gn = Case_State(c, Method_Gauss_Newton);
    const Refinement_Report g = Refine_To_The_Bottom(gn);
    // The starts called poor are those plain Gauss-Newton cannot use: its
    // iterates run away until the quality falls tenfold or the matrix
    // becomes singular.
    EXPECT_EQ(g.lsq_end == Lsq_End::Diverged || g.lsq_end == Lsq_End::Singular, c.gauss_newton_diverges);

    App_State s = Case_State(c, Method_Levenberg_Marquardt);
    const Real start_sum = Misfit_Of(s).squares;
    // The true minimum: the reference started from the true curves.
    const std::vector<True_Curve> reference = Reference_Fit(s, c.truth);
    const Real reference_sum = Sum_Of_Squares(s, reference);
    const Refinement_Report r = Refine_To_The_Bottom(s);
    EXPECT_EQ(r.method, Method_Levenberg_Marquardt);
    EXPECT_EQ(r.lsq_end, Lsq_End::Converged);
    EXPECT_FALSE(r.simplex);
    const Real sum = Misfit_Of(s).squares;
    EXPECT_LT(sum, start_sum);
    EXPECT_LE(std::fabs(sum - reference_sum), Same_Minimum * reference_sum)
        << static_cast<double>(sum) << " " << static_cast<double>(reference_sum);
    // The refined curves are the reference's: 1e-5 degree and 1e-5 of the
    // height lie far inside what a residual sum equal to 1e-9 allows to
    // differ on these well-determined curves.
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const auto u = i + 1;
      EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[u]), static_cast<double>(reference[i].position), 1e-5) << i;
      EXPECT_NEAR(static_cast<double>(s.Int_Alpha1[u] / reference[i].height), 1.0, 1e-5) << i;
      // The model holds the width squared: -F and F are the same line.
      EXPECT_NEAR(static_cast<double>(std::fabs(s.Fwhm_Alpha1[u])), static_cast<double>(std::fabs(reference[i].fwhm)),
                  1e-5)
          << i;
    }
    // The same minimum as Gauss-Newton wherever Gauss-Newton gets there.
    if (g.lsq_end == Lsq_End::Converged) {
      const Real gn_sum = Misfit_Of(gn).squares;
      EXPECT_LE(std::fabs(sum - gn_sum), Same_Minimum * gn_sum);
    }
  }
}

// The worked example: examples/doublets.dat from examples/start.KV4 with the
// proposed background subtracted, as the README's walk-through does.
App_State Worked_Example(Int method) {
  App_State s;
  Load_Initial_Values_File(s, TESSALY_EXAMPLES "/start.KV4");
  Real_Array bkg;
  background::Interpolate_Background(background::Initial_Anchors(s), s.Nb_Points_Pattern, bkg);
  for (Int j = 1; j <= s.Nb_Points_Pattern; ++j) {
    Real& v = s.Pattern_Intensity[static_cast<std::size_t>(j)];
    v -= bkg[static_cast<std::size_t>(j)];
    if (v < 0) v = 0;
  }
  TForm2::Stocke_Domaine(s);
  s.Output_Level = Output_None;
  s.Lsq_Method = method;
  return s;
}

// Hard cases of my own where Gauss-Newton still converges: the worked
// example with and without its background, and six mixed doublets two of
// which overlap.
TEST(Damped_Refinement, Same_Minimum_As_Gauss_Newton_Where_Gauss_Newton_Converges) {
  struct Case {
    const char* name;
    App_State (*make)(Int method);
  };
  const Case cases[] = {
      {"worked example, background subtracted", Worked_Example},
      {"worked example, background kept",
       [](Int method) {
         App_State s;
         Load_Initial_Values_File(s, TESSALY_EXAMPLES "/start.KV4");
         s.Output_Level = Output_None;
         s.Lsq_Method = method;
         return s;
       }},
      {"six mixed doublets",
       [](Int method) {
         App_State s = Synthetic_Pattern(20, 0.01L, 1201,
                                         {{1, 22, 900, 0.2L}, {2, 24.5L, 700, 0.25L}, {3, 24.8L, 500, 0.3L},
                                          {4, 27, 1200, 0.18L}, {5, 29.5L, 300, 0.22L}, {6, 31, 650, 0.35L}},
                                         0.02L, 20);
         const True_Curve start[] = {{1, 22.02L, 800, 0.22L},  {2, 24.47L, 800, 0.22L}, {3, 24.83L, 450, 0.28L},
                                     {4, 26.98L, 1100, 0.2L}, {5, 29.52L, 350, 0.2L},  {6, 31.03L, 600, 0.32L}};
         for (Int k = 1; k <= 6; ++k) {
           const True_Curve& t = start[k - 1];
           Type_Curve(s, k, t.code, t.position, t.height, t.fwhm);
         }
         s.Lsq_Method = method;
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App_State gn = c.make(Method_Gauss_Newton);
    App_State lm = c.make(Method_Levenberg_Marquardt);
    const Refinement_Report g = Refine_To_The_Bottom(gn);
    const Refinement_Report l = Refine_To_The_Bottom(lm);
    ASSERT_EQ(g.lsq_end, Lsq_End::Converged);
    ASSERT_EQ(l.lsq_end, Lsq_End::Converged);
    EXPECT_LE(std::fabs(l.residual_sum - g.residual_sum), Same_Minimum * g.residual_sum)
        << static_cast<double>(l.residual_sum) << " " << static_cast<double>(g.residual_sum);
    for (Int k = 1; k <= gn.Nb_Curves; ++k) {
      const auto u = static_cast<std::size_t>(k);
      // One minimum: far inside the limits both runs stop at.
      EXPECT_NEAR(static_cast<double>(lm.Pos_Alpha1[u]), static_cast<double>(gn.Pos_Alpha1[u]), 1e-5) << k;
      EXPECT_NEAR(static_cast<double>(std::fabs(lm.Fwhm_Alpha1[u])), static_cast<double>(std::fabs(gn.Fwhm_Alpha1[u])),
                  1e-5)
          << k;
      EXPECT_NEAR(static_cast<double>(lm.Int_Alpha1[u]), static_cast<double>(gn.Int_Alpha1[u]), 0.05) << k;
    }
  }
}

// The listing names the method and gives lambda on each iteration line
// (one line per model evaluation); lambda follows Nielsen's rule: a taken
// step divides it by at most 3, a refused one multiplies it by 2, then 4,
// 8, ... until a step is taken again. The stop is named on the line before
// "Maximum precision", and the results are those of the best point.
TEST_F(Damped_Refinement_Test, Listing_Gives_Lambda_The_Fate_Of_Every_Step_And_The_Stop) {
  int taken = 0, refused = 0;
  // The starts Gauss-Newton diverges from: some need damping.
  for (const Start_Case& c : Start_Cases()) {
    if (!c.gauss_newton_diverges) continue;
    SCOPED_TRACE(c.name);
    App_State s = Case_State(c, Method_Levenberg_Marquardt);
    Name_Pattern(s);
    Fake_Ui ui;
    const Refinement_Report r = TForm5::Calcul(s, ui);
    ASSERT_EQ(r.lsq_end, Lsq_End::Converged);

    const std::string listing = Listing();
    const std::string head = "Levenberg-Marquardt method\r\n\r\n";
    const auto at = listing.find(head);
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> lines;
    for (std::size_t p = at + head.size(); p < listing.size();) {
      const auto end = listing.find("\r\n", p);
      lines.push_back(listing.substr(p, end - p));
      p = end + 2;
    }
    Real previous_lambda = 0, nu = 2;
    bool previous_taken = false;
    std::size_t i = 0;
    for (; i < lines.size() && lines[i].rfind("Iteration ", 0) == 0; ++i) {
      const std::string expected = "Iteration " + std::to_string(i + 1) + ": lambda ";
      ASSERT_EQ(lines[i].substr(0, expected.size()), expected) << lines[i];
      // "1.234E-03": four digits and the exponent.
      const std::string number = lines[i].substr(expected.size(), 9);
      ASSERT_EQ(number.size(), 9u);
      EXPECT_EQ(number[1], '.');
      EXPECT_EQ(number[5], 'E');
      const Real lambda = std::strtold(number.c_str(), nullptr);
      if (i == 0) {
        EXPECT_EQ(number, "1.000E-03");
      } else if (previous_taken) {
        // Four printed digits: a ratio within 1e-3 of its bound.
        EXPECT_GE(lambda / previous_lambda, Real(1) / 3 - 1e-3L) << lines[i];
        EXPECT_LE(lambda / previous_lambda, 2 + 1e-3L) << lines[i];
        nu = 2;
      } else {
        EXPECT_NEAR(static_cast<double>(lambda / previous_lambda), static_cast<double>(nu),
                    1e-3 * static_cast<double>(nu))
            << lines[i];
        nu *= 2;
      }
      const std::string rest = lines[i].substr(expected.size() + 9);
      if (rest.rfind(", step taken, reliability ", 0) == 0) {
        ++taken;
        previous_taken = true;
      } else {
        ASSERT_EQ(rest.rfind(", step refused", 0), 0u) << lines[i];
        ++refused;
        previous_taken = false;
      }
      previous_lambda = lambda;
    }
    EXPECT_EQ(static_cast<Int>(i), r.lsq_iterations);
    ASSERT_LT(i + 1, lines.size());
    const std::string stops[] = {"Relative fall of the residual sum at most 1E-10",
                                 "Relative step at most 1E-10 of the parameters",
                                 "Residual orthogonal to the derivatives: cosine at most 1E-10"};
    EXPECT_NE(std::find(std::begin(stops), std::end(stops), lines[i]), std::end(stops)) << lines[i];
    EXPECT_EQ(lines[i + 1], "Maximum precision - Iterations performed: " + std::to_string(r.lsq_iterations));
    EXPECT_NE(listing.find("Reliability: " + Fixed_Text(r.lsq_fit_quality, 7, 3)), std::string::npos);
  }
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused, 0);  // some of these starts need damping
}

// The uncertainties come from the undamped normal matrix at the best point:
// the report's matrix is the one accumulated afresh at the refined values.
TEST(Damped_Refinement, Normal_Matrix_Of_The_Report_Is_The_Undamped_One_At_The_Best_Point) {
  const Start_Case c = Start_Cases()[4];
  App_State s = Case_State(c, Method_Levenberg_Marquardt);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_EQ(r.lsq_end, Lsq_End::Converged);
  ASSERT_EQ(r.nb_params, 6);
  App_State at = s;
  for (Int k = 1; k <= at.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    at.Fwhm_Alpha1[u] = Working_Width(at.Shape_Code[u], at.Fwhm_Alpha1[u]);
  }
  TForm5::Calcul_Chi2(at);
  Lsq_Workspace ws;
  Accumulate_Normal_Equations(at, ws);
  // The FWHMs went to working widths and back: a few units of the last
  // place of each width, 1e-15 of the matrix on its own scale.
  for (Int a = 1; a <= 6; ++a)
    for (Int b = 1; b <= 6; ++b) {
      const Real mine = r.normal_matrix[static_cast<std::size_t>((b - 1) * 6 + a - 1)];
      EXPECT_LE(std::fabs(mine - ws.Matrix(a, b)), 1e-15L * std::sqrt(ws.Matrix(a, a) * ws.Matrix(b, b))) << a << b;
    }
  EXPECT_LE(std::fabs(r.residual_sum - Misfit_Of(s).squares), 1e-12L * r.residual_sum);
}

// The iteration limit counts model evaluations, taken and refused steps
// alike: 2 (P + 1) Max_Iter_Lsq of them, 8 for one curve and a limit of 1
// (this start needs 11); the run ends normally at the best point. Two
// identical curves give the singular-matrix question.
TEST(Damped_Refinement, Iteration_Limit_And_Singular_Matrix) {
  {
    const Start_Case c = Start_Cases()[1];
    App_State s = Case_State(c, Method_Levenberg_Marquardt);
    s.Max_Iter_Lsq = 1;
    const Real start_sum = Misfit_Of(s).squares;
    Fake_Ui ui;
    const Refinement_Report r = TForm5::Calcul(s, ui);
    EXPECT_EQ(r.lsq_end, Lsq_End::Iteration_Limit);
    EXPECT_EQ(r.lsq_iterations, 8);
    EXPECT_LE(Misfit_Of(s).squares, start_sum);
    EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), "table"), 1);
  }
  {
    App_State s = Synthetic_Pattern(28, 0.02L, 201, {{4, 30.0L, 500, 0.3L}, {4, 30.0L, 500, 0.3L}});
    Type_Curve(s, 1, 4, 30.0L, 500, 0.3L);
    Type_Curve(s, 2, 4, 30.0L, 500, 0.3L);
    s.Lsq_Method = Method_Levenberg_Marquardt;
    Fake_Ui ui;
    const Refinement_Report r = TForm5::Calcul(s, ui);
    EXPECT_EQ(r.lsq_end, Lsq_End::Singular);
    EXPECT_NE(std::find(ui.log.begin(), ui.log.end(),
                        "ask:Singular matrix - Program halted / Non linear simplex (Y)/N ?"),
              ui.log.end());
    EXPECT_EQ(s.Fwhm_Alpha1[1], 0.3L);  // FWHMs again
  }
}

// The stops are relative to the problem's own scale: the same pattern and
// start, counts multiplied by 1e-3 (a pattern normalised to a few counts),
// 1 or 1e4, reach the same minimum as the textbook solver, the same
// positions and widths, and intensities and residual sums in proportion.
// (Fixed increments of 0.5 counts would stop the first at once and drive
// the last through hundreds of needless iterations.)
TEST(Damped_Refinement, Stops_Relative_To_The_Scale_Of_The_Pattern) {
  const Start_Case c = Start_Cases()[5];  // three L/L doublets, good start
  const Real scales[] = {1e-3L, 1, 1e4L};
  std::vector<App_State> ends;
  for (const Real k : scales) {
    SCOPED_TRACE(static_cast<double>(k));
    App_State s = Case_State(c, Method_Levenberg_Marquardt);
    for (Int j = 1; j <= s.Nb_Points_Range; ++j) s.Obs_Range[static_cast<std::size_t>(j)] *= k;
    for (Int e = 1; e <= s.Nb_Curves; ++e) s.Int_Alpha1[static_cast<std::size_t>(e)] *= k;
    const std::vector<True_Curve> reference = Reference_Fit(s, Table_Curves(s));
    const Real reference_sum = Sum_Of_Squares(s, reference);
    Fake_Ui ui;
    const Refinement_Report r = TForm5::Calcul(s, ui);
    ASSERT_EQ(r.lsq_end, Lsq_End::Converged);
    const Real sum = Misfit_Of(s).squares;
    EXPECT_LE(std::fabs(sum - reference_sum), Same_Minimum * reference_sum)
        << static_cast<double>(sum) << " " << static_cast<double>(reference_sum);
    ends.push_back(s);
  }
  // A minimum reached to relative falls of 1e-10 of the residual sum leaves
  // the parameters within about 1e-5 of their own uncertainty-sized scale;
  // 1e-7 degree and 1e-7 of an intensity lie far inside what separates
  // minima of this pattern.
  for (std::size_t i = 1; i < ends.size(); ++i)
    for (Int e = 1; e <= ends[0].Nb_Curves; ++e) {
      const auto u = static_cast<std::size_t>(e);
      EXPECT_NEAR(static_cast<double>(ends[i].Pos_Alpha1[u]), static_cast<double>(ends[0].Pos_Alpha1[u]), 1e-7) << i;
      EXPECT_NEAR(static_cast<double>(ends[i].Fwhm_Alpha1[u]), static_cast<double>(ends[0].Fwhm_Alpha1[u]), 1e-7) << i;
      EXPECT_NEAR(static_cast<double>(ends[i].Int_Alpha1[u] / scales[i] / (ends[0].Int_Alpha1[u] / scales[0])), 1.0,
                  1e-7)
          << i;
    }
}

// The parameters stay where the model means something, and a curve that
// the misfit pulls out of the fitted range is held on its edge and named,
// instead of walking out until the normal matrix is singular. Here the
// second peak lies just beyond the range's upper end (its tail is in the
// range) and the second curve starts inside the range: it ends on the
// edge, the first curve on its peak; the listing and the report name the
// held curve.
TEST_F(Damped_Refinement_Test, A_Curve_Pulled_Out_Of_The_Range_Is_Held_On_Its_Edge_And_Named) {
  App_State s = Synthetic_Pattern(28, 0.02L, 201, {{6, 30.0L, 1000, 0.3L}, {6, 32.25L, 800, 0.3L}});
  Type_Curve(s, 1, 6, 30.05L, 900, 0.28L);
  Type_Curve(s, 2, 6, 31.8L, 300, 0.3L);
  s.Lsq_Method = Method_Levenberg_Marquardt;
  Name_Pattern(s);
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_EQ(r.lsq_end, Lsq_End::Converged);
  EXPECT_FALSE(r.simplex);
  EXPECT_EQ(s.Pos_Alpha1[2], s.Range_End);
  EXPECT_NEAR(static_cast<double>(s.Pos_Alpha1[1]), 30.0, 0.01);
  const std::string held = "Curve 2: position 32.000 is held at the edge of the fitted range 28.000 - 32.000";
  EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(), held), r.warnings.end());
  EXPECT_NE(Listing().find("Warning - " + held + "\r\n"), std::string::npos);
  EXPECT_NE(std::find(ui.log.begin(), ui.log.end(), "ok:Check curve 2: position held at the range's edge"),
            ui.log.end());
}

// Intensities stay at or above 0 and widths at or above half the step,
// whatever the start: on a pattern whose background was taken off too
// deep (3 counts below 0 everywhere) a curve away from the peak would
// fit best as a negative line; it ends held at intensity 0 (and is named).
TEST(Damped_Refinement, Intensities_And_Widths_Stay_Within_Their_Bounds) {
  App_State s = Synthetic_Pattern(28, 0.02L, 201, {{6, 30.0L, 1000, 0.3L}}, 0.01L, -3);
  s.Nb_Curves = 2;
  Type_Curve(s, 1, 6, 30.0L, 1000, 0.3L);
  Type_Curve(s, 2, 6, 29.0L, 300, 0.3L);
  s.Lsq_Method = Method_Levenberg_Marquardt;
  Fake_Ui ui;
  const Refinement_Report r = TForm5::Calcul(s, ui);
  ASSERT_EQ(r.lsq_end, Lsq_End::Converged);
  for (Int e = 1; e <= 2; ++e) {
    const auto u = static_cast<std::size_t>(e);
    EXPECT_GE(s.Int_Alpha1[u], 0) << e;
    EXPECT_GE(s.Fwhm_Alpha1[u], s.Pattern_Step / 2 * (1 - 1e-15L)) << e;
    EXPECT_GE(s.Pos_Alpha1[u], s.Range_Start) << e;
    EXPECT_LE(s.Pos_Alpha1[u], s.Range_End) << e;
  }
  EXPECT_EQ(s.Int_Alpha1[2], 0);
  EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(), "Curve 2: intensity 0.0 is not positive"),
            r.warnings.end());
}

// Escape stops it between model evaluations as it stops Gauss-Newton
// between iterations, and keeps the best point of the evaluations
// completed: the point that a run whose evaluation limit ends it there
// reports. A limit of 1 allows 8 evaluations for one curve (this start
// needs 11); the stop comes as the ninth is announced.
TEST(Damped_Refinement, A_Stop_Keeps_The_Best_Point_So_Far) {
  const Start_Case c = Start_Cases()[1];
  App_State limited = Case_State(c, Method_Levenberg_Marquardt);
  limited.Max_Iter_Lsq = 1;
  Fake_Ui limited_ui;
  const Refinement_Report l = TForm5::Calcul(limited, limited_ui);
  ASSERT_EQ(l.lsq_end, Lsq_End::Iteration_Limit);
  const Int n = l.lsq_iterations;
  ASSERT_EQ(n, 8);

  App_State s = Case_State(c, Method_Levenberg_Marquardt);
  Fake_Ui ui;
  const std::string next = "Iteration: " + std::to_string(n + 1);
  ui.stop_when = [&ui, next] { return ui.panel_text == next; };
  const Refinement_Report r = TForm5::Calcul(s, ui);
  EXPECT_EQ(r.lsq_end, Lsq_End::Stopped);
  EXPECT_EQ(r.lsq_iterations, n);
  EXPECT_NE(s.Pos_Alpha1[1], c.start[0].position);
  EXPECT_EQ(s.Pos_Alpha1[1], limited.Pos_Alpha1[1]);
  EXPECT_EQ(s.Int_Alpha1[1], limited.Int_Alpha1[1]);
  EXPECT_EQ(s.Fwhm_Alpha1[1], limited.Fwhm_Alpha1[1]);
  EXPECT_EQ(r.lsq_fit_quality, l.lsq_fit_quality);
  EXPECT_EQ(ui.fit_quality_texts.back(), limited_ui.fit_quality_texts.back());
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_EQ(ui.statuses.back(), "Stopped after iteration 8: its values are kept.");
}

}  // namespace
}  // namespace tessaly
