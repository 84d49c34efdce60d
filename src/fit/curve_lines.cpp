#include "fit/curve_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"

namespace tessaly::curve_lines {

Grid Make_Grid(const App_State& s) {
  Grid g;
  g.start = s.Range_Start;
  g.step = s.Pattern_Step;
  g.points = s.Nb_Points_Range;
  // Veltkamp's split: step_hi keeps the top 56 of the 64 bits, step_lo the
  // rest, so t step_hi and t step_lo are exact for t below 256.
  const Real spread = g.step * 257;
  g.step_hi = spread - (spread - g.step);
  g.step_lo = g.step - g.step_hi;
  return g;
}

void Load_Block(const Grid& g, Int first, Grid_Block& b) {
  b.first = first;
  b.count = std::min(Block_Points, g.points - first + 1);
  // Only the ends now; the other points when a line needs them.
  b.x[0] = g.start + static_cast<Real>(first - 1) * g.step;
  b.x[static_cast<std::size_t>(b.count - 1)] = g.start + static_cast<Real>(first + b.count - 2) * g.step;
  b.x_ready = b.count <= 2;
  const Real x0 = b.x[0], xn = b.x[static_cast<std::size_t>(b.count - 1)];
  // x[t] - x[0] is exact when both lie within a factor 2 (Sterbenz); it
  // then differs from t step by a few units of x's last place, so the
  // subtraction of t step_hi is exact too.
  b.exact = std::isfinite(x0) && x0 > 0 && xn <= 2 * x0 && std::isfinite(g.step) && g.step > 0 &&
            g.step >= 1e-15L * xn;
  // Each point carries two roundings of at most half a unit of xn's last
  // place, the first point as many: |eta| <= 2 eps xn.
  b.eta_bound = 2 * std::numeric_limits<Real>::epsilon() * xn;
  b.eta_ready = false;
}

const Real* Block_X(const Grid& g, Grid_Block& b) {
  if (!b.x_ready) {
    for (Int t = 1; t < b.count - 1; ++t)
      b.x[static_cast<std::size_t>(t)] = g.start + static_cast<Real>(b.first + t - 1) * g.step;
    b.x_ready = true;
  }
  return b.x.data();
}

const Real* Block_Eta(const Grid& g, Grid_Block& b) {
  Block_X(g, b);
  if (!b.eta_ready) {
    const Real x0 = b.x[0];
    for (Int t = 0; t < b.count; ++t) {
      const auto u = static_cast<std::size_t>(t);
      const Real k = static_cast<Real>(t);
      b.eta[u] = ((b.x[u] - x0) - k * g.step_hi) - k * g.step_lo;
    }
    b.eta_ready = true;
  }
  return b.eta.data();
}

namespace {

bool Holds(const App_State::Gaussian_Factors& e, Real centre, Real w2, bool ln2_form, const Grid& g) {
  return e.ln2_form == ln2_form && e.centre == centre && e.w2 == w2 && e.range_start == g.start &&
         e.step == g.step && e.points == g.points;
}

// The entry made ready for line l on grid g, not valid until the whole
// range is written; the address of range point 0.
Real* Begin_Factors(App_State::Gaussian_Factors& e, const Gauss_Line& l, const Grid& g) {
  e.valid = false;
  e.ln2_form = l.ln2_form;
  e.centre = l.centre;
  e.w2 = l.w2;
  e.range_start = g.start;
  e.step = g.step;
  e.points = g.points;
  e.first = l.first;
  e.last = l.last;
  const auto size = static_cast<std::size_t>(g.points) + 1;
  if (e.values.size() < size) e.values.resize(size);
  return e.values.data();
}

}  // namespace

const Real* Cached_Factors(const App_State::Gaussian_Factors& e, Real centre, Real w2, bool ln2_form, const Grid& g,
                           Gauss_Line& l) {
  if (!e.valid || !Holds(e, centre, w2, ln2_form, g) || e.values.size() < static_cast<std::size_t>(g.points) + 1)
    return nullptr;
  l = Gauss_Line{};
  l.centre = centre;
  l.w2 = w2;
  l.ln_2 = Ln_2();
  l.ln2_form = ln2_form;
  l.first = e.first;
  l.last = e.last;
  return e.values.data();
}

Gauss_Line Prepare_Gauss_Line(Real centre, Real w2, bool ln2_form, const Grid& g) {
  Gauss_Line l;
  l.centre = centre;
  l.w2 = w2;
  l.ln_2 = Ln_2();
  l.ln2_form = ln2_form;
  l.f = ln2_form ? l.ln_2 / w2 : 1 / w2;
  const Int n = g.points;
  l.first = 1;
  l.last = n;  // until shown otherwise, every point is tried with the plain formula
  if (n < 1 || !std::isfinite(centre) || !std::isfinite(w2) || !(w2 > 0) || !std::isfinite(g.start) ||
      !std::isfinite(g.step) || !(g.step > 0) || !std::isfinite(l.f))
    return l;

  auto x_at = [&](Int j) { return g.start + static_cast<Real>(j - 1) * g.step; };
  auto exponent = [&](Int j) { return l.Exponent(x_at(j)); };
  auto counts = [&](Int j) { return Gaussian_Counts(exponent(j)); };

  // The rounded offsets never decrease with j, so the exponent rises to its
  // largest value at the point nearest the centre and falls on either side:
  // the points above the cut-off are one run around that point, found
  // exactly by bisection of the plain formula's own decision.
  const Real nearest = std::clamp(1 + (centre - g.start) / g.step, Real(1), static_cast<Real>(n));
  Int peak = static_cast<Int>(std::llround(nearest));
  peak = std::clamp(peak, Int(1), n);
  Int best = peak;
  for (Int j = std::max(Int(1), peak - 1); j <= std::min(n, peak + 1); ++j)
    if (exponent(j) > exponent(best)) best = j;
  if (!counts(best)) {
    l.first = 1;
    l.last = 0;
    return l;
  }
  // Each end is first looked for a few points around where the cut-off
  // falls in exact arithmetic, |d| = sqrt(83 / f); a point is taken only
  // when the plain formula's decision flips right there, which by the
  // shape above makes it the end. Should the estimate be off by more than
  // a few points, bisection finds the end.
  const Real reach = std::sqrt(-Exponent_Cutoff / l.f);
  // The outermost counting point from `best` towards `limit`, `dir` -1
  // (towards point 1) or +1 (towards point n), from the point nearest x.
  auto end_of_run = [&](Real x, Int limit, Int dir) {
    const Int lowest = std::min(best, limit), highest = std::max(best, limit);
    const Real nearest_j = 1 + (x - g.start) / g.step;
    Int j = !(nearest_j >= static_cast<Real>(lowest))    ? lowest  // NaN included
            : !(nearest_j <= static_cast<Real>(highest)) ? highest
                                                         : std::clamp(static_cast<Int>(std::llround(nearest_j)), lowest, highest);
    constexpr int Walk = 4;
    for (int k = 0; k < Walk && j >= lowest && j <= highest; ++k) {
      if (!counts(j))
        j -= dir;
      else if (j == limit || !counts(j + dir))
        return j;
      else
        j += dir;
    }
    // Bisection: `in` counts, no point beyond `out` does.
    Int in = best, out = limit;
    while (in != out) {
      const Int mid = in + (out - in + dir) / 2;
      if (counts(mid)) in = mid; else out = mid - dir;
    }
    return in;
  };
  l.first = end_of_run(centre - reach, 1, -1);
  l.last = end_of_run(centre + reach, n, +1);

  // The recurrence pays from a few points on, needs exact offsets
  // x - centre (x within a factor 2 of the centre) and a correction for the
  // grid's rounding that stays below 1e-9.
  constexpr Real Eps = std::numeric_limits<Real>::epsilon();
  const Real x_first = x_at(l.first), x_last = x_at(l.last);
  const Real correction_bound = 16 * Eps * x_last * std::sqrt(83 * l.f);
  if (l.last - l.first + 1 < 8 || !(centre > 0) || !(x_first >= centre / 2) || !(x_last <= 2 * centre) ||
      !(correction_bound <= 1e-9L))
    return l;
  l.c_exponent = -2 * g.step * g.step * l.f;
  l.cm = std::expm1(l.c_exponent);
  l.c = std::exp(l.c_exponent);
  l.correction_scale = 4 * std::sqrt(83 * l.f);
  l.sweep = true;
  return l;
}

void Prepare_Gauss_Lines(Int code, Real pos1, Real pos2, Real w2, const Grid& g, Gauss_Line& line1,
                         Gauss_Line& line2) {
  if (Gaussian_Factor1(code)) line1 = Prepare_Gauss_Line(pos1, w2, Ln2_Form1(code), g);
  if (Gaussian_Factor2(code)) line2 = Prepare_Gauss_Line(pos2, w2, Ln2_Form2(code), g);
}

void Gauss_Fill(const Gauss_Line& l, const Grid& g, Grid_Block& b, Real* out) {
  const Int lo = std::max(l.first, b.first) - b.first;
  const Int hi = std::min(l.last, b.first + b.count - 1) - b.first;
  const Int before = std::min(lo, b.count), after = std::max(hi + 1, Int(0));
  for (Int t = 0; t < before; ++t) out[t] = 0;
  for (Int t = after; t < b.count; ++t) out[t] = 0;
  if (lo > hi) return;
  const Real* x = Block_X(g, b);
  if (!l.sweep || !b.exact) {
    for (Int t = lo; t <= hi; ++t) {
      const Real e = l.Exponent(x[t]);
      out[t] = Gaussian_Counts(e) ? std::exp(e) : Real(0);
    }
    return;
  }
  // Restart from the plain formula at the first point of the block.
  const Real xs = x[lo];
  Real value = std::exp(l.Exponent(xs));
  out[lo] = value;
  const Real h = g.step, d = xs - l.centre;
  const Real first_step = -((2 * d + h) * h) * l.f;
  const bool negligible = Correction_Negligible(l, b);
  const Real* eta = negligible ? nullptr : Block_Eta(g, b);
  const Real slope = -2 * l.f, slope_step = slope * h, eta_s = negligible ? 0 : eta[lo];
  Real slope_d = slope * d;  // -2 f D for the ideal offset D of the point
  // The grid's rounding moves the values by 1 - 2 eta D f, unless that is
  // negligible (a wide line).
  auto put = [&](Int t, Real v) {
    if (negligible) {
      out[t] = v;
    } else {
      slope_d += slope_step;
      out[t] = v + v * ((eta[t] - eta_s) * slope_d);
    }
  };
  if (Near_One_Steps(l, first_step, hi - lo)) {
    // The ratios r_k = 1 + m_k stay near 1 and are carried as their
    // differences from 1, which expm1 gives to the last bit: rounding r_k
    // itself would cost up to half a unit of 1 at every step.
    // m_(k+1) = m_k c + (c - 1), where the rounding of c costs half a unit
    // of m_k.
    Real m = std::expm1(first_step);
    const Real cm = l.cm, c = 1 + cm;
    for (Int t = lo + 1; t <= hi; ++t) {
      value += value * m;
      m = m * c + cm;
      put(t, value);
    }
  } else {
    // Steps far from 1 (a grid coarse against the width, few points per
    // line): r_k and c themselves to the last bit.
    Real r = std::exp(first_step);
    const Real c = l.c;
    for (Int t = lo + 1; t <= hi; ++t) {
      value *= r;
      r *= c;
      put(t, value);
    }
  }
}

void Require_Gaussian_Width(Int code, Real w2, Int k) {
  if (w2 == 0 && Has_Gaussian(code))
    throw Float_Error("Floating point division by zero: curve " + std::to_string(k) +
                      " has a width of 0, which leaves its Gaussian line undefined.");
}

Curve Prepare(Int code, Real pos_alpha1, Real int_alpha1, Real w2, Real eta, Real lambda_ratio, const Grid& g) {
  Curve c;
  c.code = code;
  c.pos1 = pos_alpha1;
  c.pos2 = Has_Alpha2(code) ? Alpha2_Position(pos_alpha1, lambda_ratio) : 0;
  c.height = int_alpha1;
  c.w2 = w2;
  c.area = int_alpha1 * w2;
  c.ln_2 = Ln_2();
  Prepare_Gauss_Lines(code, c.pos1, c.pos2, w2, g, c.g1, c.g2);
  if (Pseudo_Voigt(code)) {
    c.eta = eta;
    c.lorentz_area = eta * c.area;
    c.gauss_height = (1 - eta) * int_alpha1;
  }
  return c;
}

namespace {

// One curve over one block, written once per shape code so that the choice
// of the formula is made once per curve and block, not once per point.
template <class Value_At>
void Fill(const Grid& g, Grid_Block& b, Real* profile, Real& sum, Value_At value_at) {
  const Real* x = Block_X(g, b);
  for (Int t = 0; t < b.count; ++t) {
    const Real v = value_at(t, x[t]);
    profile[t] = v;
    sum += v;
  }
}

// The recurrence can run over the whole block with no correction for the
// grid's rounding.
bool Fast_Block(const Gauss_Line& l, const Grid& g, const Grid_Block& b) {
  if (!(l.sweep && b.exact && l.first <= b.first && l.last >= b.first + b.count - 1 && Correction_Negligible(l, b)))
    return false;
  const Real h = g.step, d = b.x[0] - l.centre;
  return Near_One_Steps(l, -((2 * d + h) * h) * l.f, b.count - 1);
}

// Start of the recurrence at the block's first point: the line's value
// there by the plain formula, times the height, and m = r_0 - 1.
struct Sweep_Start {
  Real value, m;
};
Sweep_Start Start(const Gauss_Line& l, Real height, Real h, Real x0) {
  const Real d = x0 - l.centre;
  return {height * std::exp(l.Exponent(x0)), std::expm1(-((2 * d + h) * h) * l.f)};
}

// sum += values[0] + ... in point order, as the plain loop adds them; kept
// out of the recurrences, whose x87 registers are all taken.
void Add_In_Order(const Real* values, Int count, Real& sum) {
  Real total = sum;
  for (Int t = 0; t < count; ++t) total += values[t];
  sum = total;
}

// A G/G doublet over a block, both lines by the recurrence, kept in
// registers: the two lines share W2 and so c.
void Fused_Doublet(const Gauss_Line& l1, const Gauss_Line& l2, Real i1, Real i2, const Grid& g,
                   const Grid_Block& b, Real* profile, Real& sum) {
  const Real h = g.step, x0 = b.x[0];
  auto [v1, m1] = Start(l1, i1, h, x0);
  auto [v2, m2] = Start(l2, i2, h, x0);
  const Real cm = l1.cm, c = 1 + cm;
  Real v = v1 + v2;
  profile[0] = v;
  for (Int t = 1; t < b.count; ++t) {
    v1 += v1 * m1;
    m1 = m1 * c + cm;
    v2 += v2 * m2;
    m2 = m2 * c + cm;
    v = v1 + v2;
    profile[t] = v;
  }
  Add_In_Order(profile, b.count, sum);
}

void Fused_Line(const Gauss_Line& l, Real height, const Grid& g, const Grid_Block& b, Real* profile, Real& sum) {
  const Real h = g.step;
  auto [v, m] = Start(l, height, h, b.x[0]);
  const Real cm = l.cm, c = 1 + cm;
  profile[0] = v;
  for (Int t = 1; t < b.count; ++t) {
    v += v * m;
    m = m * c + cm;
    profile[t] = v;
  }
  Add_In_Order(profile, b.count, sum);
}

}  // namespace

void Evaluate(const Curve_Set& curves, const Curve_Flags& evaluate, App_State& s, Curve_Sums& sums,
              Real& calc_sum) {
  calc_sum = 0;
  const Grid g = Make_Grid(s);
  Grid_Block b;
  std::array<Real, Block_Points> line1, line2;
  for (auto& v : sums) v = 0;
  // The Gaussian factors of the mixed doublets and the pseudo-Voigt curves
  // go to the state's cache (range point 0 first), for the step that
  // follows; the G/G and G codes, whose blocks mostly take the fused
  // recurrences, keep the block's buffers.
  std::array<std::array<Real*, 2>, Max_Curves + 1> cached{};
  const bool cache = g.points <= App_State::Gaussian_Factors::Max_Points;
  for (Int k = 1; cache && k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (!evaluate[u]) continue;
    const Curve& c = curves[u];
    const bool fusing = c.code == 4 || c.code == 6;
    if (!fusing && Gaussian_Factor1(c.code)) cached[u][0] = Begin_Factors(s.Gaussian_Cache[u][0], c.g1, g);
    if (!fusing && Gaussian_Factor2(c.code)) cached[u][1] = Begin_Factors(s.Gaussian_Cache[u][1], c.g2, g);
  }
  for (Int first = 1; first <= g.points; first += Block_Points) {
    Load_Block(g, first, b);
    for (Int k = 1; k <= s.Nb_Curves; ++k) {
      const auto u = static_cast<std::size_t>(k);
      if (!evaluate[u]) continue;
      const Curve& c = curves[u];
      Real* profile = s.Curve_Profile[u].data() + first;
      Real sum = sums[u];
      const Real p1 = c.pos1, p2 = c.pos2, i = c.height, w2 = c.w2, a = c.area;
      const Real half_i = i / 2, half_a = a / 2;
      const Real ln2 = c.ln_2, w2_ln2 = w2 * ln2, half_a_ln2 = a * ln2 / 2;
      const bool fused = (c.code == 4 && Fast_Block(c.g1, g, b) && Fast_Block(c.g2, g, b)) ||
                         (c.code == 6 && Fast_Block(c.g1, g, b));
      Real* const g1 = cached[u][0] ? cached[u][0] + first : line1.data();
      Real* const g2 = cached[u][1] ? cached[u][1] + first : line2.data();
      if (!fused && Gaussian_Factor1(c.code)) Gauss_Fill(c.g1, g, b, g1);
      if (!fused && Gaussian_Factor2(c.code)) Gauss_Fill(c.g2, g, b, g2);
      switch (c.code) {
        case 1:
          Fill(g, b, profile, sum, [&](Int, Real x) {
            const Real d1 = x - p1, d2 = x - p2;
            return a / (w2 + d1 * d1) + half_a / (d2 * d2 + w2);
          });
          break;
        case 2:
          Fill(g, b, profile, sum, [&](Int t, Real x) {
            const Real d1 = x - p1;
            const Real lorentz = a / (w2 + d1 * d1);
            return c.g2.Covers(first + t) ? lorentz + half_i * g2[t] : lorentz + Real(0);
          });
          break;
        case 3:
          Fill(g, b, profile, sum, [&](Int t, Real x) {
            const Real d2 = x - p2;
            const Real lorentz = half_a_ln2 / (d2 * d2 + w2_ln2);
            return c.g1.Covers(first + t) ? lorentz + i * g1[t] : lorentz + Real(0);
          });
          break;
        case 4:
          if (fused) {
            Fused_Doublet(c.g1, c.g2, i, half_i, g, b, profile, sum);
            break;
          }
          Fill(g, b, profile, sum, [&](Int t, Real) {
            const Real alpha1 = c.g1.Covers(first + t) ? i * g1[t] : Real(0);
            return c.g2.Covers(first + t) ? alpha1 + half_i * g2[t] : alpha1 + Real(0);
          });
          break;
        case 5:
          Fill(g, b, profile, sum, [&](Int, Real x) {
            const Real d1 = x - p1;
            return a / (w2 + d1 * d1);
          });
          break;
        case 6:
          if (fused) {
            Fused_Line(c.g1, i, g, b, profile, sum);
            break;
          }
          Fill(g, b, profile, sum,
               [&](Int t, Real) { return c.g1.Covers(first + t) ? i * g1[t] : Real(0); });
          break;
        case Shapes::Pseudo_Voigt_Doublet: {
          const Real la = c.lorentz_area, half_la = la / 2, gi = c.gauss_height, half_gi = gi / 2;
          Fill(g, b, profile, sum, [&](Int t, Real x) {
            const Real d1 = x - p1, d2 = x - p2;
            Real v = la / (w2 + d1 * d1) + half_la / (d2 * d2 + w2);
            if (c.g1.Covers(first + t)) v += gi * g1[t];
            if (c.g2.Covers(first + t)) v += half_gi * g2[t];
            return v;
          });
          break;
        }
        case Shapes::Pseudo_Voigt_Alone: {
          const Real la = c.lorentz_area, gi = c.gauss_height;
          Fill(g, b, profile, sum, [&](Int t, Real x) {
            const Real d1 = x - p1;
            const Real lorentz = la / (w2 + d1 * d1);
            return c.g1.Covers(first + t) ? lorentz + gi * g1[t] : lorentz + Real(0);
          });
          break;
        }
        default:
          break;
      }
      sums[u] = sum;
    }
    // The calculated pattern: the curves' values added in curve order.
    std::array<const Real*, Max_Curves> rows;
    Int nb_rows = 0;
    for (Int k = 1; k <= s.Nb_Curves; ++k)
      if (evaluate[static_cast<std::size_t>(k)])
        rows[static_cast<std::size_t>(nb_rows++)] = s.Curve_Profile[static_cast<std::size_t>(k)].data() + first;
    Real* out = s.Calc_Range.data() + first;
    for (Int t = 0; t < b.count; ++t) {
      Real total = 0;
      for (Int r = 0; r < nb_rows; ++r) total += rows[static_cast<std::size_t>(r)][t];
      out[t] = total;
      calc_sum += total;
    }
  }
  for (Int k = 1; k <= s.Nb_Curves; ++k)
    for (std::size_t line = 0; line < 2; ++line)
      if (cached[static_cast<std::size_t>(k)][line]) s.Gaussian_Cache[static_cast<std::size_t>(k)][line].valid = true;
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
  for (std::size_t k = 1; ok && k < curves; ++k) {
    ok = s.Curve_Profile[k].size() >= points;
    if (ok && Pseudo_Voigt(s.Shape_Code[k])) ok = s.Eta.size() > k;
  }
  if (!ok)
    throw Error("Internal error: the curve or range arrays are shorter than " +
                std::to_string(s.Nb_Curves) + " curves of " + std::to_string(s.Nb_Points_Range) +
                " points.");
}

Real Fit_Ratio(const App_State& s, Real sum, Real* abs_residual_sum) {
  const Int n = s.Nb_Points_Range;
  if (n < 1) throw Float_Error("Floating point division by zero: the fitted range holds no point.");
  // A sum that is not finite is reported as the fault it comes from: an
  // infinite residual sum would otherwise give a quality of exactly 0.
  auto require_finite = [](Real v, const char* what) {
    if (std::isnan(v))
      throw Float_Error(std::string("Invalid floating point operation: ") + what +
                        " is not a number (look for a zero width or an intensity out of range).");
    if (std::isinf(v))
      throw Float_Error(std::string("Floating point overflow: ") + what +
                        " is out of range (look for an intensity out of range).");
  };
  require_finite(sum, "the sum of the calculated pattern");
  const Real mean = sum / static_cast<Real>(n);

  // Three independent sums in one pass; |Obs - Calc| equals |Calc - Obs|
  // to the bit, so the absolute sum is the one a separate pass would give.
  Real s_calc = 0, s_res = 0, s_abs = 0;
  for (Int j = 1; j <= n; ++j) {
    const Real c = s.Calc_Range[static_cast<std::size_t>(j)];
    const Real spread = c - mean;
    const Real residual = s.Obs_Range[static_cast<std::size_t>(j)] - c;
    s_calc += spread * spread;
    s_res += residual * residual;
    s_abs += std::fabs(residual);
  }
  if (abs_residual_sum) *abs_residual_sum = s_abs;
  require_finite(s_calc, "the spread of the calculated pattern");
  require_finite(s_res, "the residual sum of squares");
  const Real denominator = s_calc + s_res;
  require_finite(denominator, "the sum of the spread and the residual sum of squares");
  if (denominator == 0)
    throw Float_Error(
        "Floating point division by zero: the fit quality is undefined when the calculated "
        "pattern is constant and equal to the observed one (for example every curve empty "
        "and every observed intensity 0).");
  const Real q = s_calc / denominator;
  require_finite(q, "the fit quality");
  return q;
}

}  // namespace tessaly::curve_lines
