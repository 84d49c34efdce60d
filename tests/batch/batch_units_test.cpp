// The pieces of tessaly-batch that stand alone: the command line, the JSON
// texts, the matrix inverse and the uncertainties read from a normal matrix,
// the integral breadth and the Scherrer size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "batch/json_text.h"
#include "batch/options.h"
#include "batch/uncertainties.h"
#include "json_reader.h"

namespace tessaly::batch {
namespace {

TEST(Batch_Options, DefaultsAndTheTwoFormsOfValues) {
  const auto r = Parse_Command_Line({"run", "a.KV3", "--jobs=3", "b.KV3", "--radiation", "co", "--",
                                     "--odd-name.KV3"},
                                    8);
  ASSERT_TRUE(r.options) << r.error.message;
  const Options& o = *r.options;
  EXPECT_EQ(o.command, Command::Run);
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.KV3", "b.KV3", "--odd-name.KV3"}));
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.radiation, 1);  // Co, second of the radiation choice
  EXPECT_EQ(o.output_level, Output_Maxi);
  EXPECT_EQ(o.simplex, Simplex_Answer::Auto);
  EXPECT_TRUE(o.save);
  EXPECT_EQ(o.max_iter, 100);
  EXPECT_FALSE(o.json);
  EXPECT_FALSE(o.scherrer_k);

  const auto d = Parse_Command_Line({"model", "x.KV1"}, 6);
  ASSERT_TRUE(d.options);
  EXPECT_EQ(d.options->jobs, 6);  // the number of cores
  EXPECT_FALSE(d.options->Writes_Files());
  const auto w = Parse_Command_Line({"run", "x.KV1", "--no-save", "--output-level", "none"}, 1);
  ASSERT_TRUE(w.options);
  EXPECT_FALSE(w.options->Writes_Files());
  const auto k = Parse_Command_Line({"run", "x.KV1", "--scherrer=0.94", "--max-iter", "250"}, 1);
  ASSERT_TRUE(k.options);
  EXPECT_EQ(*k.options->scherrer_k, 0.94L);
  EXPECT_EQ(k.options->max_iter, 250);
}

// Bytes that are not UTF-8 become \udcXX escapes, which no UTF-8 text can
// hold: "\xe9chantillon" (Latin-1) and "\xc3\xa9chantillon" (UTF-8) used to
// print the same.
TEST(Batch_Json, StringsAreEscapedAndEightBitNamesStayDistinct) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain.KV3", "\"plain.KV3\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\r\n", "\"tab\\there\\r\\n\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"\b\f", "\"\\b\\f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},          // valid UTF-8 passes through
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},        // euro sign, three bytes
      {"\xe9" "chantillon", "\"\\udce9" "chantillon\""},  // Latin-1 e-acute
      {"\xc3", "\"\\udcc3\""},                         // a lone lead byte
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},              // overlong form refused as UTF-8
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // UTF-16 surrogate refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json_String(c.in), c.out);
    EXPECT_TRUE(testing::Json_Reader::Parse(Json_String(c.in)));
  }
  // The bytes come back from the text: each escape \udcXX is byte XX.
  const std::string names[] = {"\xe9" "chantillon", "\xc3\xa9" "chantillon", "a\xff\xfe" "b\xc3"};
  for (const std::string& name : names) {
    const std::string json = Json_String(name);
    std::string back;
    for (std::size_t i = 1; i + 1 < json.size();) {
      if (json.compare(i, 4, "\\udc") == 0) {
        back.push_back(static_cast<char>(std::stoi(json.substr(i + 4, 2), nullptr, 16)));
        i += 6;
      } else {
        back.push_back(json[i++]);
      }
    }
    EXPECT_EQ(back, name);
  }
  EXPECT_NE(Json_String(names[0]), Json_String(names[1]));
}

TEST(Batch_Json, NumbersReadBackToTheSameExtendedReal) {
  const Real values[] = {0.0L, -0.0L, 1.0L, 28.4427L, 1.0L / 3, -2.5e-300L, 6.02214076e23L,
                         std::numeric_limits<Real>::max(), std::numeric_limits<Real>::denorm_min(),
                         0.1L + 0.2L};
  for (Real v : values) {
    const std::string t = Json_Number(v);
    const auto j = testing::Json_Reader::Parse(t);
    ASSERT_TRUE(j) << t;
    EXPECT_EQ(j->kind, testing::Json::Number);
    EXPECT_EQ(j->number, v) << t;
  }
  EXPECT_EQ(Json_Number(28.5L), "28.5");
  EXPECT_EQ(Json_Number(std::numeric_limits<Real>::quiet_NaN()), "null");
  EXPECT_EQ(Json_Number(-std::numeric_limits<Real>::infinity()), "null");
  EXPECT_EQ(Json_Number(std::optional<Real>{}), "null");
}

TEST(Batch_Uncertainties, InverseOfTheHilbertMatrix) {
  // H_ij = 1 / (i + j - 1); its inverse has the integer entries below.
  std::vector<Real> h(9);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) h[static_cast<std::size_t>((c - 1) * 3 + r - 1)] = 1.0L / (r + c - 1);
  const auto inv = Invert_Matrix(h, 3);
  ASSERT_TRUE(inv);
  const Real expected[9] = {9, -36, 30, -36, 192, -180, 30, -180, 180};
  // Condition number about 500: 1e-15 of entries up to 192.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(static_cast<double>((*inv)[i]), static_cast<double>(expected[i]), 1e-13);
  EXPECT_FALSE(Invert_Matrix({1, 2, 2, 4}, 2));   // rank 1
  EXPECT_FALSE(Invert_Matrix({1, 2, 3}, 2));      // wrong size
}

// One "Variable" curve and one "Fixed Pos." curve: NRC = 2 and the slots are
// P1 = 1, I2 = 2, I1 = 3, w2 = 4, w1 = 5. A diagonal normal matrix makes each
// sigma^2 = S / (N - p) / a_ii, so each slot's value shows where it went.
TEST(Batch_Uncertainties, SlotsOfTheNormalMatrixGoToTheirCurves) {
  App_State s;
  s.Size_Curve_Arrays_For_Six();
  s.Nb_Curves = 3;
  s.Shape_Code = {0, 4, 1, 4, 0, 0, 0};  // G/G, L/L, G/G
  s.Curve_Status = {0, Status_Variable, Status_Fixed_Pos, Status_Fixed, 0, 0, 0};
  s.Nb_Fixed_Curves = 1;
  s.Nb_Fixed_Pos_Curves = 1;
  s.Nb_Refined_Curves = 2;
  s.Nb_Variable_Curves = 1;

  Refinement_Report rep;
  rep.lsq_end = Lsq_End::Converged;
  rep.nb_params = 5;
  rep.nb_points = 25;
  rep.residual_sum = 40;  // S / (N - p) = 2
  rep.normal_matrix.assign(25, 0);
  const Real diagonal[5] = {2, 8, 32, 50, 200};  // sigma^2 = 1, 1/4, 1/16, 1/25, 1/100
  for (int i = 0; i < 5; ++i) rep.normal_matrix[static_cast<std::size_t>(i * 5 + i)] = diagonal[i];

  const auto u = Standard_Uncertainties(s, rep);
  ASSERT_EQ(u.size(), 4u);
  const Real two_sqrt_ln2 = 2 * std::sqrt(std::log(2.0L));
  EXPECT_EQ(*u[1].position, 1);
  EXPECT_EQ(*u[1].intensity, 0.25L);
  EXPECT_NEAR(static_cast<double>(*u[1].fwhm), static_cast<double>(0.1L * two_sqrt_ln2), 1e-17);  // Gaussian
  EXPECT_FALSE(u[2].position);  // its position is kept
  EXPECT_EQ(*u[2].intensity, 0.5L);
  EXPECT_NEAR(static_cast<double>(*u[2].fwhm), 0.4, 1e-17);  // Lorentzian: F = 2 w
  EXPECT_FALSE(u[3].position || u[3].intensity || u[3].fwhm);  // Fixed

  // Every other end of the run, too few points, or a report that does not
  // match the curves gives no uncertainty at all.
  auto none = [&](Refinement_Report r) {
    for (const auto& c : Standard_Uncertainties(s, r))
      if (c.position || c.intensity || c.fwhm) return false;
    return true;
  };
  for (Lsq_End e : {Lsq_End::Iteration_Limit, Lsq_End::Singular, Lsq_End::Diverged}) {
    Refinement_Report r = rep;
    r.lsq_end = e;
    EXPECT_TRUE(none(r));
  }
  Refinement_Report r = rep;
  r.nb_points = 5;  // N - p = 0
  EXPECT_TRUE(none(r));
  r = rep;
  r.simplex = Simplex_Report{};
  EXPECT_TRUE(none(r));
  r = rep;
  r.nb_params = 3;
  r.normal_matrix.resize(9);
  EXPECT_TRUE(none(r));
  r = rep;
  r.normal_matrix[0] = 0;  // singular
  EXPECT_TRUE(none(r));
}

TEST(Batch_Uncertainties, IntegralBreadthAndScherrerSize) {
  const Real pi = 3.14159265358979323846264338327950288L;
  // Lorentzian h / (1 + 4 x^2 / F^2) integrates to h pi F / 2; the Gaussian
  // h exp(-4 ln2 x^2 / F^2) to h F sqrt(pi / ln 2) / 2.
  for (Int code : {1, 2, 5}) EXPECT_EQ(*Integral_Breadth(code, 0.2L), pi * 0.2L / 2);
  for (Int code : {3, 4, 6})
    EXPECT_NEAR(static_cast<double>(*Integral_Breadth(code, -0.2L)), 0.2128934039, 1e-10);
  EXPECT_FALSE(Integral_Breadth(0, 0.2L));
  EXPECT_FALSE(Integral_Breadth(7, 0.2L));
  // K = 0.9, Cu K-alpha1, 2-theta 30 degrees, beta 0.2 degree:
  // 0.9 * 0.1540562 nm / (0.2 pi / 180 * cos 15 degrees) = 41.12 nm (41.1217).
  const Real expected = 0.9L * 0.1540562L / (0.2L * pi / 180 * std::cos(15 * pi / 180));
  EXPECT_NEAR(static_cast<double>(*Scherrer_Size_Nm(0.9L, 1.540562L, 30, 0.2L)), static_cast<double>(expected), 1e-12);
  EXPECT_NEAR(static_cast<double>(expected), 41.1217, 1e-4);
  EXPECT_FALSE(Scherrer_Size_Nm(0.9L, 1.540562L, 30, 0));
  EXPECT_FALSE(Scherrer_Size_Nm(0.9L, 1.540562L, 180, 0.2L));  // cos 90 degrees
}

// With the integral breadth the shape factor is 1 (Stokes-Wilson), and the
// size of a line of FWHM F at 2-theta is lambda / (beta cos theta) with the
// closed-form breadths: beta = pi F / 2 for a Lorentzian line, F sqrt(pi /
// ln 2) / 2 for a Gaussian one. Tolerance: a few units in the last place of
// the 80-bit reals on a chain of five operations.
TEST(Batch_Uncertainties, SizeFromTheIntegralBreadthUsesKOne) {
  EXPECT_EQ(Integral_Breadth_K, 1.0L);
  const Real pi = 3.14159265358979323846264338327950288L;
  const Real lambda_nm = 0.1540562L, fwhm = 0.15L, two_theta = 44;
  const Real cos_theta = std::cos(two_theta / 2 * pi / 180);
  const struct {
    Int code;
    Real beta_degrees;
  } lines[] = {{5, pi * fwhm / 2}, {6, fwhm * std::sqrt(pi / std::log(2.0L)) / 2}};
  for (const auto& l : lines) {
    const Real expected = lambda_nm / (l.beta_degrees * pi / 180 * cos_theta);
    const Real size = *Scherrer_Size_Nm(Integral_Breadth_K, 10 * lambda_nm, two_theta, *Integral_Breadth(l.code, fwhm));
    EXPECT_LE(std::fabs(size / expected - 1), 1e-17L) << l.code;
  }
}

}  // namespace
}  // namespace tessaly::batch
