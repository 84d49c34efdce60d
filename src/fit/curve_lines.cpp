#include "fit/curve_lines.h"

#include <string>

#include "core/errors.h"

namespace tessaly::curve_lines {

Curve Prepare(Int code, Real pos_alpha1, Real int_alpha1, Real w2, Real lambda_ratio) {
  Curve c;
  c.code = code;
  c.pos1 = pos_alpha1;
  c.pos2 = Has_Alpha2(code) ? Alpha2_Position(pos_alpha1, lambda_ratio) : 0;
  c.height = int_alpha1;
  c.w2 = w2;
  c.area = int_alpha1 * w2;
  c.ln_2 = Ln_2();
  return c;
}

namespace {

// The per-point loop, written once per shape code so that the choice of the
// formula is made once per curve, not once per point.
template <class Value_At>
Real Fill(App_State& s, Real_Array& profile, Value_At value_at) {
  Real sum = 0;
  const Int n = s.Nb_Points_Range;
  for (Int j = 1; j <= n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const Real v = value_at(Range_X(s, j));
    profile[u] = v;
    s.Calc_Range[u] += v;
    sum += v;
  }
  return sum;
}

}  // namespace

Real Evaluate(const Curve& c, App_State& s, Int k) {
  Real_Array& profile = s.Curve_Profile[static_cast<std::size_t>(k)];
  const Real p1 = c.pos1, p2 = c.pos2, i = c.height, w2 = c.w2, a = c.area;
  const Real half_i = i / 2, half_a = a / 2;
  const Real ln2 = c.ln_2, w2_ln2 = w2 * ln2, half_a_ln2 = a * ln2 / 2;

  // Gaussian line of height h: the exponent first, the exponential only
  // when the exponent is above the cut-off.
  auto gauss = [](Real h, Real exponent) -> Real {
    return Gaussian_Counts(exponent) ? h * std::exp(exponent) : Real(0);
  };

  switch (c.code) {
    case 1:
      return Fill(s, profile, [&](Real x) {
        const Real d1 = x - p1, d2 = x - p2;
        return a / (w2 + d1 * d1) + half_a / (d2 * d2 + w2);
      });
    case 2:
      return Fill(s, profile, [&](Real x) {
        const Real d1 = x - p1, d2 = x - p2;
        return a / (w2 + d1 * d1) + gauss(half_i, -(d2 * d2 / w2) * ln2);
      });
    case 3:
      return Fill(s, profile, [&](Real x) {
        const Real d1 = x - p1, d2 = x - p2;
        return half_a_ln2 / (d2 * d2 + w2_ln2) + gauss(i, -(d1 * d1) / w2);
      });
    case 4:
      return Fill(s, profile, [&](Real x) {
        const Real d1 = x - p1, d2 = x - p2;
        return gauss(i, -(d1 * d1) / w2) + gauss(half_i, -(d2 * d2) / w2);
      });
    case 5:
      return Fill(s, profile, [&](Real x) {
        const Real d1 = x - p1;
        return a / (w2 + d1 * d1);
      });
    case 6:
      return Fill(s, profile, [&](Real x) {
        const Real d1 = x - p1;
        return gauss(i, -(d1 * d1) / w2);
      });
    default:
      return 0;
  }
}

void Require_Model_Arrays(const App_State& s) {
  if (s.Nb_Points_Range < 1)
    throw Float_Error("Floating point division by zero: the fitted range holds no point.");
  const std::size_t points = static_cast<std::size_t>(s.Nb_Points_Range) + 1;
  const std::size_t curves = static_cast<std::size_t>(s.Nb_Curves) + 1;
  bool ok = s.Nb_Curves >= 0 && s.Nb_Curves <= Max_Curves && s.Obs_Range.size() >= points &&
            s.Calc_Range.size() >= points && s.Curve_Profile.size() >= curves;
  for (const Real_Array* a : {&s.Pos_Alpha1, &s.Int_Alpha1, &s.Fwhm_Alpha1})
    ok = ok && a->size() >= curves;
  ok = ok && s.Shape_Code.size() >= curves;
  for (std::size_t k = 1; ok && k < curves; ++k) ok = s.Curve_Profile[k].size() >= points;
  if (!ok)
    throw Error("Internal error: the curve or range arrays are shorter than " +
                std::to_string(s.Nb_Curves) + " curves of " + std::to_string(s.Nb_Points_Range) +
                " points.");
}

Real Fit_Ratio(const App_State& s) {
  const Int n = s.Nb_Points_Range;
  if (n < 1) throw Float_Error("Floating point division by zero: the fitted range holds no point.");
  Real sum = 0;
  for (Int j = 1; j <= n; ++j) sum += s.Calc_Range[static_cast<std::size_t>(j)];
  const Real mean = sum / static_cast<Real>(n);

  Real s_calc = 0, s_res = 0;
  for (Int j = 1; j <= n; ++j) {
    const Real c = s.Calc_Range[static_cast<std::size_t>(j)];
    const Real spread = c - mean;
    const Real residual = s.Obs_Range[static_cast<std::size_t>(j)] - c;
    s_calc += spread * spread;
    s_res += residual * residual;
  }
  const Real denominator = s_calc + s_res;
  if (denominator == 0)
    throw Float_Error(
        "Floating point division by zero: the fit quality is undefined when the calculated "
        "pattern is constant and equal to the observed one (for example every curve empty "
        "and every observed intensity 0).");
  const Real q = s_calc / denominator;
  if (!std::isfinite(q))
    throw Float_Error(
        "Invalid floating point operation: the calculated pattern is not a finite number "
        "(look for a zero width or an intensity out of range).");
  return q;
}

}  // namespace tessaly::curve_lines
