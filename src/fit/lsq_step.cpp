#include "fit/lsq_step.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "background/chebyshev_series.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "fit/curve_lines.h"
#include "fit/profile_model.h"

namespace tessaly {

using namespace curve_lines;

// Counted from the two numbers the layout is built on, so the count and the
// slots cannot disagree.
Int Lsq_Designed_Params(const App_State& s) {
  return 3 * s.Nb_Variable_Curves + 2 * (s.Nb_Refined_Curves - s.Nb_Variable_Curves);
}

Real Clamp_To_Slot(Real v, const Slot_Description& d) {
  if (d.lower && v < *d.lower) v = *d.lower;
  if (d.upper && v > *d.upper) v = *d.upper;
  return v;
}

namespace {

// Refined pseudo-Voigt curves among curves 1..last (at most the refined ones).
Int Refined_Pseudo_Voigt(const App_State& s, Int last) {
  Int n = 0;
  last = std::min(last, s.Nb_Refined_Curves);
  for (Int e = 1; e <= last; ++e)
    if (static_cast<std::size_t>(e) < s.Shape_Code.size() && Pseudo_Voigt(s.Shape_Code[static_cast<std::size_t>(e)]))
      ++n;
  return n;
}

Int Refined_Background_Terms(const App_State& s) {
  return s.Bkg_Refined ? std::clamp<Int>(s.Bkg_Terms, 0, Max_Bkg_Terms) : 0;
}

}  // namespace

Lsq_Slots Lsq_Curve_Slots(const App_State& s, Int curve) {
  const Int nrc = s.Nb_Refined_Curves, nvc = s.Nb_Variable_Curves;
  Lsq_Slots slots;
  if (curve >= 1 && curve <= nvc) slots = {curve, nrc + curve, 2 * nrc + curve, 0};
  else if (curve > nvc && curve <= nrc) slots = {0, curve, nrc + curve, 0};
  else return slots;
  if (Pseudo_Voigt(s.Shape_Code[static_cast<std::size_t>(curve)]))
    slots.eta = Lsq_Designed_Params(s) + Refined_Pseudo_Voigt(s, curve);
  return slots;
}

Int Lsq_Background_Slot(const App_State& s, Int k) {
  if (k < 0 || k >= Refined_Background_Terms(s)) return 0;
  return Lsq_Designed_Params(s) + Refined_Pseudo_Voigt(s, s.Nb_Refined_Curves) + k + 1;
}

Int Lsq_Nb_Params(const App_State& s) {
  return Lsq_Designed_Params(s) + Refined_Pseudo_Voigt(s, s.Nb_Refined_Curves) + Refined_Background_Terms(s);
}

Slot_Layout Lsq_Slot_Layout(const App_State& s) {
  Slot_Layout layout(static_cast<std::size_t>(Lsq_Nb_Params(s)) + 1);
  for (Int k = 1; k <= s.Nb_Refined_Curves; ++k) {
    const Lsq_Slots slot = Lsq_Curve_Slots(s, k);
    const Int code = s.Shape_Code[static_cast<std::size_t>(k)];
    if (slot.position)
      layout[static_cast<std::size_t>(slot.position)] = {Slot_Kind::Position, k, s.Range_Start, s.Range_End};
    if (slot.intensity) layout[static_cast<std::size_t>(slot.intensity)] = {Slot_Kind::Intensity, k, Real(0), {}};
    if (slot.width)
      layout[static_cast<std::size_t>(slot.width)] = {
          Slot_Kind::Width, k, std::fabs(Working_Width(code, s.Pattern_Step / 2)), {}};
    if (slot.eta) layout[static_cast<std::size_t>(slot.eta)] = {Slot_Kind::Eta, k, Real(0), Real(1)};
  }
  for (Int k = 0; k < Max_Bkg_Terms; ++k)
    if (const Int slot = Lsq_Background_Slot(s, k))
      layout[static_cast<std::size_t>(slot)] = {Slot_Kind::Background, k, {}, {}};
  return layout;
}

namespace {

// The array of the state that holds a slot of this kind, const or not.
template <class State>
auto& Slot_Array(State& s, Slot_Kind kind) {
  switch (kind) {
    case Slot_Kind::Position: return s.Pos_Alpha1;
    case Slot_Kind::Intensity: return s.Int_Alpha1;
    case Slot_Kind::Eta: return s.Eta;
    case Slot_Kind::Background: return s.Bkg_Coefficient;
    case Slot_Kind::Width: break;
  }
  return s.Fwhm_Alpha1;
}

}  // namespace

// Curve slots index their curve's element (from 1); a background slot its
// coefficient (from 0).
Real& Slot_Value(App_State& s, const Slot_Description& d) {
  return Slot_Array(s, d.kind)[static_cast<std::size_t>(d.curve)];
}

Real Slot_Value(const App_State& s, const Slot_Description& d) {
  return Slot_Array(s, d.kind)[static_cast<std::size_t>(d.curve)];
}

void Gather_Parameters(const App_State& s, const Slot_Layout& layout, Real_Array& x) {
  x.assign(layout.size(), 0);
  for (std::size_t a = 1; a < layout.size(); ++a) x[a] = Slot_Value(s, layout[a]);
}

void Scatter_Parameters(const Real_Array& x, const Slot_Layout& layout, App_State& s) {
  for (std::size_t a = 1; a < layout.size(); ++a) Slot_Value(s, layout[a]) = x[a];
}

void Lsq_Workspace::Size_For(Int nb_curves) {
  const auto slots = static_cast<std::size_t>(4 * nb_curves + Max_Bkg_Terms);
  Normal_Matrix.assign(slots * slots + 1, 0);
  Normal_Rhs.assign(slots + 1, 0);
}

Real Alpha2_Slope(Real pos_alpha1, Real lambda_ratio) {
  const Real t = Half_Deg_To_Rad * pos_alpha1;
  const Real r_sin = lambda_ratio * std::sin(t);
  const Real radicand = 1 - r_sin * r_sin;
  if (!(radicand > 0))
    throw Float_Error(
        "Invalid floating point operation: a K-alpha1 line at " + Fixed_Text(pos_alpha1, 6, 3) +
        " degrees 2-theta has no K-alpha2 line below 180 degrees with this radiation, so its "
        "position cannot be refined.");
  return lambda_ratio * std::cos(t) / std::sqrt(radicand);
}

Curve_Slopes Prepare_Slopes(Int code, Real pos_alpha1, Real int_alpha1, Real working_width, Real eta,
                            Real lambda_ratio) {
  Curve_Slopes c;
  c.code = code;
  c.pos1 = pos_alpha1;
  if (Has_Alpha2(code)) {
    c.pos2 = Alpha2_Position(pos_alpha1, lambda_ratio);
    c.k2 = Alpha2_Slope(pos_alpha1, lambda_ratio);
  }
  c.height = int_alpha1;
  c.w = working_width;
  c.w2 = working_width * working_width;
  c.ln_2 = Ln_2();
  const Real i = c.height, w = c.w, w2 = c.w2, ln2 = c.ln_2, k2 = c.k2;
  if (Pseudo_Voigt(code)) {
    // See Pseudo_Voigt_Derivatives: the Lorentzian parts weighted by eta,
    // the Gaussian parts (the ln 2 form) by 1 - eta.
    const Real lorentz_slope = eta * 2 * i * w2, gauss_slope = (1 - eta) * 2 * i * ln2 / w2;
    auto& f = c.pv;
    f.w2 = static_cast<double>(w2);
    f.eta = static_cast<double>(eta);
    f.height = static_cast<double>(i);
    f.k2 = static_cast<double>(k2);
    f.lorentz_slope = static_cast<double>(lorentz_slope);
    f.gauss_slope = static_cast<double>(gauss_slope);
    f.half_lorentz_slope = static_cast<double>(lorentz_slope / 2);
    f.half_gauss_slope = static_cast<double>(gauss_slope / 2);
    f.inv_w = static_cast<double>(1 / w);
    return c;
  }
  if (Gaussian_Alpha1(code)) {
    c.p1 = 2 * i / w2;
    c.w1 = 2 * i / (w * w2);
  } else {
    c.p1 = 2 * i * w2;
    c.i1 = w2;
    c.w1 = 2 * i * w;
  }
  switch (code) {
    case 1:
      c.p2 = i * w2 * k2;
      c.i2 = w2 / 2;
      c.w2f = i * w;
      break;
    case 2:
      c.p2 = i * ln2 * k2 / w2;
      c.w2f = i * ln2 / (w * w2);
      break;
    case 3:
      c.p2 = i * ln2 * w2 * k2;
      c.i2 = ln2 * w2 / 2;
      c.w2f = i * ln2 * w;
      break;
    case 4:
      c.p2 = i * k2 / w2;
      c.w2f = i / (w * w2);
      break;
    default:
      break;
  }
  return c;
}

// With D1 = W2 + d1^2, g1 = exp(-d1^2 / W2) and d1 = x - P the K-alpha1
// line contributes
//   Lorentzian  by P: 2 I W2 d1 / D1^2   by I: W2 / D1   by w: 2 I w d1^2 / D1^2
//   Gaussian    by P: 2 I d1 g1 / W2     by I: g1        by w: 2 I d1^2 g1 / (w W2)
// and the K-alpha2 line, whose centre P2 moves by k2 per unit of P, adds
//   code 1  (D2 = W2 + d2^2)        by P: I W2 d2 k2 / D2^2      by I: W2 / (2 D2)
//                                   by w: I w d2^2 / D2^2
//   code 2  (g2 = exp(-(d2^2/W2) ln2))  by P: I ln2 d2 g2 k2 / W2  by I: g2 / 2
//                                   by w: I ln2 d2^2 g2 / (w W2)
//   code 3  (D3 = d2^2 + W2 ln2)    by P: I ln2 W2 d2 k2 / D3^2  by I: ln2 W2 / (2 D3)
//                                   by w: I ln2 w d2^2 / D3^2
//   code 4  (g2 = exp(-d2^2 / W2))  by P: I d2 g2 k2 / W2        by I: g2 / 2
//                                   by w: I d2^2 g2 / (w W2)
// A pseudo-Voigt curve (L its Lorentzian factor W2 / D, G its Gaussian
// factor exp(-(d^2 / W2) ln 2)) takes eta times the Lorentzian rows above
// and 1 - eta times the Gaussian rows of the ln 2 form:
//   K-alpha1  by P: 2 I ln2 d1 g1 / W2      by I: g1     by w: 2 I ln2 d1^2 g1 / (w W2)
//   K-alpha2  by P: I ln2 d2 g2 k2 / W2     by I: g2 / 2 by w: I ln2 d2^2 g2 / (w W2)
// and by eta: I (L1 - g1) + (I / 2) (L2 - g2).
// A Gaussian factor whose exponent is cut off contributes nothing, as in
// the model.
namespace {

// The rows above share their pieces. With q = 1 / D for a line, its
// Lorentzian factor is W2 q and its Lorentzian slope by P is
// eta 2 I W2 d q^2, its Gaussian one (1 - eta) 2 I ln2 d g / W2, so that
//   u1 = d1 (a q1^2 + b g1),  u2 = d2 (a q2^2 + b g2) / 2
// (a = eta 2 I W2, b = (1 - eta) 2 I ln2 / W2; the halves taken into a
// and b, which is exact) give
//   by P: u1 + k2 u2              by w: (d1 u1 + d2 u2) / w
// and, with SL = W2 (q1 + q2 / 2) and SG = g1 + g2 / 2,
//   by I: SG + eta (SL - SG)      by eta: I (SL - SG).
// The two Lorentzian denominators take one division: 1 / D1 = D2 / (D1 D2).
// g1 and g2 are 0 where their exponent is cut off (and g2 for a curve
// without a K-alpha2 line). The order keeps few values alive at once: the
// x87 holds eight, and one more goes to memory as an 80-bit store at every
// point. Inlined into the point loop at every optimisation level: a call
// per point and curve would pass the four derivatives through memory.
// The four slopes in one number type: Real for 80-bit rows, double for the
// rows the products read as doubles (see Accumulate_Normal_Equations),
// which the SSE unit computes at a fraction of the x87's cost. The offsets
// d = x - P come in already taken in 80 bits, exact.
template <class Number>
struct Pv_Slopes {
  Number by_position, by_intensity, by_width, by_eta;
};
template <class Number>
[[gnu::always_inline]] inline Pv_Slopes<Number> Pv_Slopes_At(const Curve_Slopes& c, Number d1, Number d2, Number g1,
                                                             Number g2) {
  const auto& f = c.pv;
  const Number w2 = f.w2;
  const Number den1 = w2 + d1 * d1;
  if (c.code == Shapes::Pseudo_Voigt_Doublet) {
    const Number den2 = w2 + d2 * d2;
    const Number both = 1 / (den1 * den2);
    const Number q1 = den2 * both, q2 = den1 * both;
    const Number u1 = d1 * (f.lorentz_slope * (q1 * q1) + f.gauss_slope * g1);
    const Number u2 = d2 * (f.half_lorentz_slope * (q2 * q2) + f.half_gauss_slope * g2);
    const Number sum_g = g1 + g2 / 2;
    const Number diff = w2 * (q1 + q2 / 2) - sum_g;
    return {u1 + f.k2 * u2, sum_g + f.eta * diff, (d1 * u1 + d2 * u2) * f.inv_w, f.height * diff};
  }
  const Number q1 = 1 / den1;
  const Number u1 = d1 * (f.lorentz_slope * (q1 * q1) + f.gauss_slope * g1);
  const Number diff = w2 * q1 - g1;
  return {u1, g1 + f.eta * diff, d1 * u1 * f.inv_w, f.height * diff};
}

[[gnu::always_inline]] inline Profile_Derivatives Pseudo_Voigt_Derivatives(const Curve_Slopes& c, Real x, Real g1,
                                                                           Real g2) {
  const Pv_Slopes<Real> d = Pv_Slopes_At<Real>(c, x - c.pos1, x - c.pos2, g1, g2);
  Profile_Derivatives r;
  r.by_position = d.by_position;
  r.by_intensity = d.by_intensity;
  r.by_width = d.by_width;
  r.by_eta = d.by_eta;
  return r;
}

// The table above with the Gaussian factors given: g1 (K-alpha1 line) and
// g2 (K-alpha2 line) when `has_g1` / `has_g2` say that their exponent is
// above the cut-off; a factor that is cut off adds no term at all. The
// factors that depend on the curve only come from Prepare_Slopes; the
// derivatives steer the increments and give the uncertainties, both far
// above their last bits, so these may follow this cheaper order (the
// model, whose values decide the printed digits, keeps its own). Inlined,
// as the pseudo-Voigt form above.
[[gnu::always_inline]] inline Profile_Derivatives Derivatives_With(const Curve_Slopes& c, Real x, bool has_g1,
                                                                   Real g1, bool has_g2, Real g2) {
  Profile_Derivatives r;
  if (!Valid_Shape(c.code)) return r;  // a curve the model does not draw has no slope
  if (Pseudo_Voigt(c.code))
    return Pseudo_Voigt_Derivatives(c, x, has_g1 ? g1 : Real(0), has_g2 ? g2 : Real(0));

  // Lorentzian lines: with q = 1 / D, W2 / D = W2 q and 1 / D^2 = q q.
  const Real d1 = x - c.pos1;
  if (Gaussian_Alpha1(c.code)) {
    if (has_g1) {
      const Real d1_g1 = d1 * g1;
      r.by_position = c.p1 * d1_g1;
      r.by_intensity = g1;
      r.by_width = c.w1 * (d1 * d1_g1);
    }
  } else {
    const Real q = 1 / (c.w2 + d1 * d1);
    const Real d1_qq = d1 * q * q;
    r.by_position = c.p1 * d1_qq;
    r.by_intensity = c.i1 * q;
    r.by_width = c.w1 * (d1 * d1_qq);
  }

  const Real d2 = x - c.pos2;
  switch (c.code) {
    case 1: {
      const Real q = 1 / (c.w2 + d2 * d2);
      const Real d2_qq = d2 * q * q;
      r.by_position += c.p2 * d2_qq;
      r.by_intensity += c.i2 * q;
      r.by_width += c.w2f * (d2 * d2_qq);
      break;
    }
    case 2:
    case 4:
      if (has_g2) {
        const Real d2_g2 = d2 * g2;
        r.by_position += c.p2 * d2_g2;
        r.by_intensity += g2 / 2;
        r.by_width += c.w2f * (d2 * d2_g2);
      }
      break;
    case 3: {
      const Real q = 1 / (d2 * d2 + c.w2 * c.ln_2);
      const Real d2_qq = d2 * q * q;
      r.by_position += c.p2 * d2_qq;
      r.by_intensity += c.i2 * q;
      r.by_width += c.w2f * (d2 * d2_qq);
      break;
    }
    default:
      break;
  }
  return r;
}

}  // namespace

Profile_Derivatives Derivatives_At(const Curve_Slopes& c, Real x) {
  if (!Valid_Shape(c.code)) return {};
  // Each Gaussian factor by its own exponential, the exponent as the
  // model's lines compute it.
  auto exponent = [&](Real centre, bool ln2_form) {
    Gauss_Line l;
    l.centre = centre;
    l.w2 = c.w2;
    l.ln_2 = c.ln_2;
    l.ln2_form = ln2_form;
    return l.Exponent(x);
  };
  const bool gauss1 = Gaussian_Factor1(c.code), gauss2 = Gaussian_Factor2(c.code);
  const Real e1 = gauss1 ? exponent(c.pos1, Ln2_Form1(c.code)) : Real(0);
  const Real e2 = gauss2 ? exponent(c.pos2, Ln2_Form2(c.code)) : Real(0);
  const bool has_g1 = gauss1 && Gaussian_Counts(e1);
  const bool has_g2 = gauss2 && Gaussian_Counts(e2);
  return Derivatives_With(c, x, has_g1, has_g1 ? std::exp(e1) : Real(0), has_g2,
                          has_g2 ? std::exp(e2) : Real(0));
}

namespace {

void Require_Status_Counts(const App_State& s) {
  const Int nrc = s.Nb_Refined_Curves, nvc = s.Nb_Variable_Curves;
  if (nvc < 0 || nvc > nrc || nrc > s.Nb_Curves || s.Nb_Curves > Max_Curves)
    throw Error("Internal error: inconsistent curve counts (" + std::to_string(nvc) + " variable, " +
                std::to_string(nrc) + " refined, " + std::to_string(s.Nb_Curves) + " curves).");
}

bool All_Finite(const Real_Array& a, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i <= last; ++i)
    if (!std::isfinite(a[i])) return false;
  return true;
}

}  // namespace

namespace {

// An 80-bit number v held as two doubles, hi = v rounded to double and
// lo = v - hi, which the extended subtraction gives exactly (hi lies within
// half a unit of v's 53rd bit, so the difference is a multiple of v's last
// unit of at most 12 bits). Where lo is also a double exactly (v not too
// close to the bottom of the double range, checked for every value: see
// Split), hi + lo is v again, exactly, in extended precision. Loading the
// two doubles and adding them costs the x87 less than loading one 80-bit
// number, which is the price of every product of the normal matrix.
template <class Number>
using Block_Rows = std::array<std::array<Number, Lsq_Max_Params + 1>, Block_Points>;

// The values a block's products read: the 80-bit rows, or their splits.
// Row(t, a) is the value of the row whose sums are taken, At(t, b) that of
// the other factor.
struct Extended_Rows {
  const Block_Rows<Real>& rows;
  Real Row(std::size_t t, std::size_t a) const { return rows[t][a]; }
  Real At(std::size_t t, std::size_t a) const { return rows[t][a]; }
};
struct Split_Rows {
  Block_Rows<double> hi, lo;
  Real At(std::size_t t, std::size_t a) const {
    return static_cast<Real>(hi[t][a]) + static_cast<Real>(lo[t][a]);
  }
  Real Row(std::size_t t, std::size_t a) const { return At(t, a); }
  // Splits v into point t, slot a; false unless the two doubles give v
  // back. (A zero comes back as +0 whatever its sign; that changes no sum
  // of products, since every sum starts at +0 and x + (-0) = x,
  // +0 + (-0) = +0. An infinity or NaN does not come back, and the block
  // keeps its 80-bit rows.)
  bool Split(std::size_t t, std::size_t a, Real v) {
    double& h = hi[t][a];
    h = static_cast<double>(v);
    const Real high = h;
    double& l = lo[t][a];
    l = static_cast<double>(v - high);
    return high + static_cast<Real>(l) == v;
  }
};

// One sum of products row[a] row[b] over the points `from`..`to` of a block,
// added to *sum.
struct Product_Sum {
  Real* sum = nullptr;
  std::size_t b = 0;
  Int from = 0, to = -1;
};

// K sums of one row a at once over the points their runs share: K
// independent additions hide each other's latency and share the load of
// row[a]. Each sum still adds its products in point order (the points of
// its run before the shared ones, the shared ones, those after), so it is
// exactly the sum of one product per point. The rows are the 80-bit ones or
// their exact splits: the products and sums are the same numbers.
template <std::size_t K, class Rows>
void Add_Products(const Rows& rows, std::size_t a, const Product_Sum* sums) {
  auto one = [&](const Product_Sum& p, Int from, Int to) {
    Real total = *p.sum;
    for (Int t = from; t <= to; ++t) {
      const auto u = static_cast<std::size_t>(t);
      total += rows.Row(u, a) * rows.At(u, p.b);
    }
    *p.sum = total;
  };
  Int shared_from = 0, shared_to = Block_Points;
  for (std::size_t k = 0; k < K; ++k) {
    shared_from = std::max(shared_from, sums[k].from);
    shared_to = std::min(shared_to, sums[k].to);
  }
  if (K == 1 || shared_from > shared_to) {
    for (std::size_t k = 0; k < K; ++k) one(sums[k], sums[k].from, sums[k].to);
    return;
  }
  for (std::size_t k = 0; k < K; ++k) one(sums[k], sums[k].from, shared_from - 1);
  std::array<Real, K> total;
  std::array<std::size_t, K> b;
  for (std::size_t k = 0; k < K; ++k) {
    total[k] = *sums[k].sum;
    b[k] = sums[k].b;
  }
  for (Int t = shared_from; t <= shared_to; ++t) {
    const auto u = static_cast<std::size_t>(t);
    const Real ra = rows.Row(u, a);
    // Unrolled at every optimisation level, so that the K sums stay in the
    // floating-point registers instead of going to memory at each product.
#pragma GCC unroll 8
    for (std::size_t k = 0; k < K; ++k) total[k] += ra * rows.At(u, b[k]);
  }
  for (std::size_t k = 0; k < K; ++k) *sums[k].sum = total[k];
  for (std::size_t k = 0; k < K; ++k) one(sums[k], shared_to + 1, sums[k].to);
}

// The split rows, each factor read as its pair or, for a slot written as
// doubles (see Accumulate_Normal_Equations), whose low parts are all 0, as
// its high part alone: the same values.
template <bool Row_Double, bool Column_Double>
struct Split_Access {
  const Split_Rows& split;
  Real Row(std::size_t t, std::size_t a) const {
    return Row_Double ? static_cast<Real>(split.hi[t][a]) : split.At(t, a);
  }
  Real At(std::size_t t, std::size_t b) const {
    return Column_Double ? static_cast<Real>(split.hi[t][b]) : split.At(t, b);
  }
};

// The sums of row a (see Add_Products), five at a time.
template <class Rows>
void Add_Row_Products(const Rows& rows, std::size_t a, const Product_Sum* sums, std::size_t count_sums) {
  std::size_t k = 0;
  for (; k + 5 <= count_sums; k += 5) Add_Products<5>(rows, a, &sums[k]);
  switch (count_sums - k) {
    case 4: Add_Products<4>(rows, a, &sums[k]); break;
    case 3: Add_Products<3>(rows, a, &sums[k]); break;
    case 2: Add_Products<2>(rows, a, &sums[k]); break;
    case 1: Add_Products<1>(rows, a, &sums[k]); break;
    default: break;
  }
}

// Whether a double rounded from an 80-bit value holds it to 2^-53 of
// itself: a normal double or 0, not a subnormal, an infinity or a NaN. A
// value that rounds to 0 lies below 2.5e-324; a slot whose values all do
// has a pivot far below the smallest the elimination takes, in 80 bits as
// well.
inline bool Holds_As_Double(double h) {
  const auto bits = std::bit_cast<std::uint64_t>(h);
  const auto exponent = (bits >> 52) & 0x7FF;
  return exponent != 0x7FF && (exponent != 0 || (bits << 1) == 0);
}

// Whether a pseudo-Voigt curve's slopes may be taken in doubles: each of
// its factors 0 or within 1e-60..1e60. The other numbers of a point lie
// within 1e-40..1e3 (offsets from a centre within the 2-theta scale,
// Gaussian factors above the cut-off, Lorentzian ones at most 1 / W2), so
// that no product of a slope falls below the normal doubles on the way to
// a value that would not (an overflow or a NaN reaches the values, and
// Holds_As_Double sees it).
bool Factors_Fit_Doubles(const Curve_Slopes::Pseudo_Voigt_Factors& f) {
  for (const double v : {f.w2, f.eta, f.height, f.k2, f.lorentz_slope, f.gauss_slope, f.half_lorentz_slope,
                         f.half_gauss_slope, f.inv_w}) {
    const double size = std::fabs(v);
    if (v != 0 && !(size >= 1e-60 && size <= 1e60)) return false;
  }
  return true;
}

// The background's terms at every range point into `table`, unless it
// holds them for this range and number of terms already. The points are
// those of the model's blocks (Range_X), u that of the series.
void Take_Basis(const App_State& s, Int terms, Lsq_Workspace::Basis_Table& table) {
  const Int points = s.Nb_Points_Range;
  if (table.points == points && table.terms == terms && table.start == s.Range_Start && table.end == s.Range_End &&
      table.step == s.Pattern_Step)
    return;
  table.start = s.Range_Start;
  table.end = s.Range_End;
  table.step = s.Pattern_Step;
  table.points = points;
  table.terms = terms;
  table.values.resize(static_cast<std::size_t>(points) * static_cast<std::size_t>(terms));
  table.holds = true;
  std::array<Real, Max_Bkg_Terms> basis;
  for (Int j = 1; j <= points; ++j) {
    background::Chebyshev_Basis(background::Series_U(Range_X(s, j), s.Range_Start, s.Range_End), terms, basis.data());
    for (Int k = 0; k < terms; ++k) {
      const auto value = static_cast<double>(basis[static_cast<std::size_t>(k)]);
      table.values[static_cast<std::size_t>((j - 1) * terms + k)] = value;
      table.holds = table.holds && Holds_As_Double(value);
    }
  }
}

// From this many parameters on, splitting the rows (one pass over the n + 1
// values of a point) costs less than it saves on the n (n + 3) / 2 products.
constexpr Int Split_From_Params = 6;

}  // namespace

void Accumulate_Normal_Equations(const App_State& s, Lsq_Workspace& ws) {
  Require_Status_Counts(s);
  const Int nrc = s.Nb_Refined_Curves;
  const Int n = Lsq_Nb_Params(s);
  const auto nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (ws.Normal_Matrix.size() < nn + 1 || ws.Normal_Rhs.size() < static_cast<std::size_t>(n) + 1)
    ws.Size_For(s.Nb_Curves);
  ws.Nb_Params = n;
  for (std::size_t i = 1; i <= nn; ++i) ws.Normal_Matrix[i] = 0;
  for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) ws.Normal_Rhs[i] = 0;
  if (n == 0) return;
  Require_Model_Arrays(s);

  const Grid grid = Make_Grid(s);
  std::array<Curve_Slopes, Max_Curves + 1> curves;
  std::array<Gauss_Line, Max_Curves + 1> line1, line2;
  // Points where a curve's derivatives can be non-zero: everywhere for a
  // curve with a Lorentzian line, the run of its Gaussian lines otherwise.
  std::array<Int, Max_Curves + 1> from{}, to{};
  // The factors the model's last evaluation left for these very lines,
  // which then need no preparation of their own.
  std::array<std::array<const Real*, 2>, Max_Curves + 1> cached{};
  for (Int e = 1; e <= nrc; ++e) {
    const auto u = static_cast<std::size_t>(e);
    const Int code = s.Shape_Code[u];
    curves[u] = Prepare_Slopes(code, s.Pos_Alpha1[u], s.Int_Alpha1[u], s.Fwhm_Alpha1[u], Curve_Eta(s, e),
                               s.Lambda_Ratio);
    const Curve_Slopes& c = curves[u];
    Require_Gaussian_Width(code, c.w2, e);
    if (Gaussian_Factor1(code))
      cached[u][0] = Cached_Factors(s.Gaussian_Cache[u][0], c.pos1, c.w2, Ln2_Form1(code), grid, line1[u]);
    if (Gaussian_Factor2(code))
      cached[u][1] = Cached_Factors(s.Gaussian_Cache[u][1], c.pos2, c.w2, Ln2_Form2(code), grid, line2[u]);
    if (Gaussian_Factor1(code) && !cached[u][0]) line1[u] = Prepare_Gauss_Line(c.pos1, c.w2, Ln2_Form1(code), grid);
    if (Gaussian_Factor2(code) && !cached[u][1]) line2[u] = Prepare_Gauss_Line(c.pos2, c.w2, Ln2_Form2(code), grid);
    from[u] = 1;
    to[u] = s.Nb_Points_Range;
    if (code == 6) {
      from[u] = line1[u].first;
      to[u] = line1[u].last;
    } else if (code == 4) {
      const Gauss_Line &a = line1[u], &b = line2[u];
      const bool a_empty = a.first > a.last, b_empty = b.first > b.last;
      from[u] = a_empty ? b.first : b_empty ? a.first : std::min(a.first, b.first);
      to[u] = a_empty ? b.last : b_empty ? a.last : std::max(a.last, b.last);
    } else if (!Valid_Shape(code)) {
      to[u] = 0;
    }
  }
  // Slot -> curve, for the runs of non-zero derivatives.
  std::array<Int, Lsq_Max_Params + 1> curve_of{};
  std::array<Lsq_Slots, Max_Curves + 1> slot_of{};
  for (Int e = 1; e <= nrc; ++e) {
    const Lsq_Slots slot = Lsq_Curve_Slots(s, e);
    for (const Int a : {slot.position, slot.intensity, slot.width, slot.eta})
      if (a) curve_of[static_cast<std::size_t>(a)] = e;
    slot_of[static_cast<std::size_t>(e)] = slot;
  }
  // The background's coefficients (curve 0 here): a term of the series is
  // non-zero over the whole range.
  const Int bkg_first = Lsq_Background_Slot(s, 0);
  const Int bkg_terms = bkg_first ? s.Bkg_Terms : 0;
  from[0] = 1;
  to[0] = s.Nb_Points_Range;

  // Points are taken in the model's blocks, whose derivative rows sit on the
  // stack; each matrix element is then summed over the block in a register,
  // in point order, so the sums are exactly those of adding one outer
  // product per point, with far fewer 80-bit stores. Only element (b, a)
  // for b >= a is summed (along one stored column) and mirrored after the
  // last point. Outside a curve's run its derivatives are exactly +0, and
  // adding a product of +0 leaves a sum that starts at +0 unchanged, so
  // only the points where both rows can be non-zero are summed.
  Grid_Block block;
  Block_Rows<Real> rows;
  Split_Rows split;
  std::array<Real, Block_Points> g1_buffer, g2_buffer;
  // Weighted sums: every row, residual included, multiplied by the square
  // root of its point's weight, so that each product carries w once.
  const bool weighted = s.Weighting == Weighting_Counts;
  std::array<Real, Block_Points> root_weight;
  std::array<double, Block_Points> root_weight_double;
  // From Split_From_Params parameters on, the products read the rows as
  // exact pairs of doubles (see Split_Rows); the slots of the pseudo-Voigt
  // curves and of the background's terms are written there directly.
  const bool split_rows = n >= Split_From_Params;
  std::array<bool, Lsq_Max_Params + 1> pre_split{};
  if (split_rows)
    for (Int e = 1; e <= nrc; ++e) {
      const Lsq_Slots& slot = slot_of[static_cast<std::size_t>(e)];
      const Curve_Slopes& c = curves[static_cast<std::size_t>(e)];
      if (Pseudo_Voigt(c.code) && slot.eta && Factors_Fit_Doubles(c.pv))
        for (const Int a : {slot.position, slot.intensity, slot.width, slot.eta})
          if (a) pre_split[static_cast<std::size_t>(a)] = true;
    }
  for (Int k = 0; split_rows && k < bkg_terms; ++k) pre_split[static_cast<std::size_t>(bkg_first + k)] = true;
  if (split_rows && bkg_terms > 0) Take_Basis(s, bkg_terms, ws.Basis);
  // The sums of one row (see below), made once: a score of entries each.
  std::array<Product_Sum, Lsq_Max_Params + 1> pairs, doubles;
  Real* matrix = ws.Normal_Matrix.data();
  Real* rhs = ws.Normal_Rhs.data();
  for (Int first = 1; first <= s.Nb_Points_Range; first += Block_Points) {
    Load_Block(grid, first, block);
    const Real* x = Block_X(grid, block);
    const Int count = block.count;
    for (Int t = 0; t < count; ++t) {
      const Int j = first + t;
      const Real obs = s.Obs_Range[static_cast<std::size_t>(j)];
      Real r = obs - s.Calc_Range[static_cast<std::size_t>(j)];
      if (!std::isfinite(r))
        throw Float_Error(
            "Invalid floating point operation: the normal equations of the least-squares step are "
            "not finite numbers (look for a zero width).");
      if (weighted) {
        root_weight[static_cast<std::size_t>(t)] = std::sqrt(Point_Weight(s.Weighting, obs));
        root_weight_double[static_cast<std::size_t>(t)] = static_cast<double>(root_weight[static_cast<std::size_t>(t)]);
        r *= root_weight[static_cast<std::size_t>(t)];
      }
      rows[static_cast<std::size_t>(t)][0] = r;
    }
    // The slots whose pairs of doubles this block writes directly.
    std::array<bool, Lsq_Max_Params + 1> block_pre_split = pre_split;
    // Runs of non-zero rows within this block, per slot.
    std::array<Int, Lsq_Max_Params + 1> lo{}, hi{};
    for (Int a = 1; a <= n; ++a) {
      const auto e = static_cast<std::size_t>(curve_of[static_cast<std::size_t>(a)]);
      lo[static_cast<std::size_t>(a)] = std::max(from[e], first) - first;
      hi[static_cast<std::size_t>(a)] = std::min(to[e], first + count - 1) - first;
    }
    for (Int e = 1; e <= nrc; ++e) {
      const auto u = static_cast<std::size_t>(e);
      const Curve_Slopes& c = curves[u];
      const Int code = c.code;
      const bool gauss1 = Gaussian_Factor1(code), gauss2 = Gaussian_Factor2(code);
      const Real* g1 = g1_buffer.data();
      const Real* g2 = g2_buffer.data();
      if (gauss1) {
        if (cached[u][0])
          g1 = cached[u][0] + first;
        else
          Gauss_Fill(line1[u], grid, block, g1_buffer.data());
      }
      if (gauss2) {
        if (cached[u][1])
          g2 = cached[u][1] + first;
        else
          Gauss_Fill(line2[u], grid, block, g2_buffer.data());
      }
      const Int t_lo = std::max(from[u], first) - first, t_hi = std::min(to[u], first + count - 1) - first;
      // A point's derivatives into its row, under weights each times the
      // square root of the point's weight.
      const Lsq_Slots& slot = slot_of[u];
      const auto put = [&](std::size_t v, Profile_Derivatives d) {
        if (weighted) {
          const Real rw = root_weight[v];
          d.by_position *= rw;
          d.by_intensity *= rw;
          d.by_width *= rw;
          d.by_eta *= rw;
        }
        Real* row = rows[v].data();
        if (slot.position) row[slot.position] = d.by_position;
        row[slot.intensity] = d.by_intensity;
        row[slot.width] = d.by_width;
        if (slot.eta) row[slot.eta] = d.by_eta;
      };
      if (Pseudo_Voigt(code) && slot.eta) {
        // A pseudo-Voigt curve: Gauss_Fill leaves 0 wherever a Gaussian
        // line is cut off, so every point takes the same branch-free form.
        const bool doublet = code == Shapes::Pseudo_Voigt_Doublet;
        const auto put_extended = [&] {
          for (Int t = t_lo; t <= t_hi; ++t) {
            const auto v = static_cast<std::size_t>(t);
            put(v, Pseudo_Voigt_Derivatives(c, x[t], g1[v], doublet ? g2[v] : Real(0)));
          }
        };
        if (!block_pre_split[static_cast<std::size_t>(slot.intensity)]) {
          put_extended();
          continue;
        }
        // Its slopes, whose factors are doubles, go straight to the split
        // rows rounded to doubles: the pair (value, 0) is exact, with no
        // 80-bit row to store and read back. A value that a double holds
        // to less than its usual 1e-16 (below the smallest normal double,
        // beyond the largest, or not a number) sends the curve's block back
        // to the 80-bit rows and the usual split.
        const auto put_double = [&](std::size_t v, Int a, double value) {
          if (weighted) value *= root_weight_double[v];
          split.hi[v][static_cast<std::size_t>(a)] = value;
          split.lo[v][static_cast<std::size_t>(a)] = 0;
        };
        for (Int t = t_lo; t <= t_hi; ++t) {
          const auto v = static_cast<std::size_t>(t);
          const Real d1 = x[t] - c.pos1, d2 = x[t] - c.pos2;
          const Pv_Slopes<double> d =
              Pv_Slopes_At<double>(c, static_cast<double>(d1), static_cast<double>(d2), static_cast<double>(g1[v]),
                                   doublet ? static_cast<double>(g2[v]) : 0.0);
          if (slot.position) put_double(v, slot.position, d.by_position);
          put_double(v, slot.intensity, d.by_intensity);
          put_double(v, slot.width, d.by_width);
          put_double(v, slot.eta, d.by_eta);
        }
        // Checked on the doubles' bits, a pass of integer work.
        bool doubles_hold = true;
        for (Int t = t_lo; t <= t_hi; ++t) {
          const auto& h = split.hi[static_cast<std::size_t>(t)];
          bool holds = Holds_As_Double(h[static_cast<std::size_t>(slot.intensity)]) &
                       Holds_As_Double(h[static_cast<std::size_t>(slot.width)]) &
                       Holds_As_Double(h[static_cast<std::size_t>(slot.eta)]);
          if (slot.position) holds &= Holds_As_Double(h[static_cast<std::size_t>(slot.position)]);
          doubles_hold &= holds;
        }
        if (!doubles_hold) {
          put_extended();
          for (const Int a : {slot.position, slot.intensity, slot.width, slot.eta})
            if (a) block_pre_split[static_cast<std::size_t>(a)] = false;
        }
        continue;
      }
      for (Int t = t_lo; t <= t_hi; ++t) {
        const Int j = first + t;
        const auto v = static_cast<std::size_t>(t);
        const bool has_g1 = gauss1 && line1[u].Covers(j);
        const bool has_g2 = gauss2 && line2[u].Covers(j);
        put(v, Derivatives_With(c, x[t], has_g1, g1[v], has_g2, g2[v]));
      }
    }
    // d Calc / d c_k = T_k(u) of the point; as doubles, as the pseudo-Voigt
    // slopes, when the rows are split (a term of the series, at most 1 in
    // size, is a double to 1e-16 of itself, unless a tiny weight takes it
    // below the normal doubles).
    bool basis_in_doubles = bkg_terms > 0 && split_rows && ws.Basis.holds;
    if (basis_in_doubles) {
      const double* table = ws.Basis.values.data() + static_cast<std::ptrdiff_t>(first - 1) * bkg_terms;
      for (Int t = 0; t < count; ++t) {
        const auto v = static_cast<std::size_t>(t);
        for (Int k = 0; k < bkg_terms; ++k) {
          const auto a = static_cast<std::size_t>(bkg_first + k);
          const double value = table[t * bkg_terms + k];
          split.hi[v][a] = weighted ? value * root_weight_double[v] : value;
          split.lo[v][a] = 0;
        }
      }
      if (weighted)
        for (Int t = 0; t < count; ++t)
          for (Int k = 0; k < bkg_terms; ++k)
            basis_in_doubles &= Holds_As_Double(split.hi[static_cast<std::size_t>(t)][static_cast<std::size_t>(bkg_first + k)]);
      if (!basis_in_doubles)
        for (Int k = 0; k < bkg_terms; ++k) block_pre_split[static_cast<std::size_t>(bkg_first + k)] = false;
    }
    if (bkg_terms > 0 && !basis_in_doubles) {
      for (Int t = 0; t < count; ++t) {
        Real* row = rows[static_cast<std::size_t>(t)].data() + bkg_first;
        background::Chebyshev_Basis(background::Series_U(x[t], s.Range_Start, s.Range_End), bkg_terms, row);
        if (weighted)
          for (Int k = 0; k < bkg_terms; ++k) row[k] *= root_weight[static_cast<std::size_t>(t)];
      }
    }
    // The rows split into exact pairs of doubles, where every value of the
    // block splits exactly (the residuals at every point, each slot over its
    // run: the values the products read). Slots already split keep their
    // pairs, and give their 80-bit rows back, exactly, when another value
    // does not split.
    bool split_exact = split_rows;
    for (Int a = 0; split_exact && a <= n; ++a) {
      const auto ua = static_cast<std::size_t>(a);
      if (block_pre_split[ua]) continue;
      const Int from = a == 0 ? 0 : lo[ua], to = a == 0 ? count - 1 : hi[ua];
      for (Int t = from; t <= to; ++t) {
        const auto v = static_cast<std::size_t>(t);
        split_exact = split.Split(v, ua, rows[v][ua]) && split_exact;
      }
    }
    if (split_rows && !split_exact)
      for (Int a = 1; a <= n; ++a) {
        const auto ua = static_cast<std::size_t>(a);
        if (!block_pre_split[ua]) continue;
        for (Int t = lo[ua]; t <= hi[ua]; ++t) {
          const auto v = static_cast<std::size_t>(t);
          rows[v][ua] = split.hi[v][ua];
        }
      }
    for (Int a = 1; a <= n; ++a) {
      const auto ua = static_cast<std::size_t>(a);
      Real* column = matrix + static_cast<std::ptrdiff_t>(a - 1) * n;
      // The sums of row a: elements (b, a) for b = a..n over the points
      // where both rows can be non-zero, then the right-hand side, whose
      // residual (slot 0 of the rows) is defined at every point, in groups
      // of four.
      // Sums over the same points (the slots of one curve) go together; on
      // split rows, those whose other factor is a slot written as doubles
      // make a second list, read without low parts.
      std::size_t count_pairs = 0, count_doubles = 0;
      auto add = [&](Real* sum, std::size_t ub, Int from, Int to) {
        if (from > to) return;
        if (split_exact && ub != 0 && block_pre_split[ub])
          doubles[count_doubles++] = {sum, ub, from, to};
        else
          pairs[count_pairs++] = {sum, ub, from, to};
      };
      for (Int b = a; b <= n; ++b) {
        const auto ub = static_cast<std::size_t>(b);
        add(column + b, ub, std::max(lo[ua], lo[ub]), std::min(hi[ua], hi[ub]));
      }
      add(rhs + a, 0, lo[ua], hi[ua]);
      // Insertion sort by (from, to): a score of entries, no allocation.
      auto sort = [](std::array<Product_Sum, Lsq_Max_Params + 1>& sums, std::size_t count_sums) {
        for (std::size_t i = 1; i < count_sums; ++i) {
          const Product_Sum p = sums[i];
          std::size_t j = i;
          for (; j > 0 && (sums[j - 1].from > p.from || (sums[j - 1].from == p.from && sums[j - 1].to > p.to)); --j)
            sums[j] = sums[j - 1];
          sums[j] = p;
        }
      };
      sort(pairs, count_pairs);
      sort(doubles, count_doubles);
      if (!split_exact) {
        Add_Row_Products(Extended_Rows{rows}, ua, pairs.data(), count_pairs);
      } else if (block_pre_split[ua]) {
        Add_Row_Products(Split_Access<true, false>{split}, ua, pairs.data(), count_pairs);
        Add_Row_Products(Split_Access<true, true>{split}, ua, doubles.data(), count_doubles);
      } else {
        Add_Row_Products(split, ua, pairs.data(), count_pairs);
        if (count_doubles > 0) Add_Row_Products(Split_Access<false, true>{split}, ua, doubles.data(), count_doubles);
      }
    }
  }
  for (Int a = 1; a <= n; ++a)
    for (Int b = a + 1; b <= n; ++b) ws.Matrix(a, b) = ws.Matrix(b, a);

  if (!All_Finite(ws.Normal_Matrix, 1, nn) || !All_Finite(ws.Normal_Rhs, 1, static_cast<std::size_t>(n)))
    throw Float_Error(
        "Invalid floating point operation: the normal equations of the least-squares step are "
        "not finite numbers (look for a zero width).");
}

Lsq_Outcome Solve_Normal_Equations(Lsq_Workspace& ws) {
  const Int n = ws.Nb_Params;
  Real* rhs = ws.Normal_Rhs.data();
  // Minimum pivot magnitude, absolute, on the unscaled normal matrix.
  constexpr Real Smallest_Pivot = 0.0001L;

  for (Int k = 1; k <= n; ++k) {
    Real largest = 0;
    Int p = k;
    for (Int r = k; r <= n; ++r) {
      const Real v = std::fabs(ws.Matrix(r, k));
      if (v > largest) {  // strictly larger: the first row wins a tie
        largest = v;
        p = r;
      }
    }
    if (!(largest - Smallest_Pivot > 0)) return Lsq_Outcome::Singular_Matrix;

    const Real pivot = ws.Matrix(p, k);
    for (Int c = k; c <= n; ++c) {
      std::swap(ws.Matrix(k, c), ws.Matrix(p, c));
      ws.Matrix(k, c) /= pivot;
    }
    std::swap(rhs[k], rhs[p]);
    rhs[k] /= pivot;

    for (Int i = k + 1; i <= n; ++i) {
      const Real m = ws.Matrix(i, k);
      for (Int c = k + 1; c <= n; ++c) ws.Matrix(i, c) -= ws.Matrix(k, c) * m;
      rhs[i] -= rhs[k] * m;
    }
  }
  for (Int i = n - 1; i >= 1; --i)
    for (Int c = n; c >= i + 1; --c) rhs[i] -= ws.Matrix(i, c) * rhs[c];

  if (!All_Finite(ws.Normal_Rhs, 1, static_cast<std::size_t>(n)))
    throw Float_Error("Floating point overflow: the least-squares increments are out of range.");
  return Lsq_Outcome::Increments;
}

Int Hold_At_Bounds(const App_State& s, const Slot_Layout& layout, Lsq_Workspace& ws) {
  const Int n = ws.Nb_Params;
  Int held = 0;
  for (Int a = 1; a <= n && static_cast<std::size_t>(a) < layout.size(); ++a) {
    const Slot_Description& d = layout[static_cast<std::size_t>(a)];
    if (d.kind != Slot_Kind::Eta) continue;
    const Real v = Slot_Value(s, d);
    const Real b = ws.Normal_Rhs[static_cast<std::size_t>(a)];
    const bool out_below = d.lower && v <= *d.lower && b <= 0;
    const bool out_above = d.upper && v >= *d.upper && b >= 0;
    if (!out_below && !out_above) continue;
    for (Int c = 1; c <= n; ++c) ws.Matrix(a, c) = ws.Matrix(c, a) = 0;
    ws.Matrix(a, a) = 1;
    ws.Normal_Rhs[static_cast<std::size_t>(a)] = 0;
    ++held;
  }
  return held;
}

Lsq_Outcome Lsq_Step(const App_State& s, Lsq_Workspace& ws) {
  Accumulate_Normal_Equations(s, ws);
  return Solve_Normal_Equations(ws);
}

}  // namespace tessaly
