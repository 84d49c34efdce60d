#pragma once
// One Gauss-Newton step of the least-squares refinement: linearise the
// profile model around the current parameters (working widths in
// Fwhm_Alpha1), accumulate the normal equations over the fitted range and
// solve them for the increments. No damping, no step control, no bounds.
#include <algorithm>
#include <optional>
#include <vector>

#include "core/app_state.h"

namespace tessaly {

// Parameter slots, 1-based, in three blocks of NRC = Nb_Refined_Curves slots.
// The curves stand in the order Variable (1..NVC), Fixed Pos. (NVC+1..NRC),
// Fixed (NRC+1..Nb_Curves):
//   slot e          P of Variable curve e,  I of Fixed Pos. curve e
//   slot NRC + e    I of Variable curve e,  w of Fixed Pos. curve e
//   slot 2 NRC + e  w of Variable curve e
// so these slots are exactly 1..M = 3 NVC + 2 (NRC - NVC). After them:
//   slots M + 1 ..  eta of each refined pseudo-Voigt curve, in curve order
//   then            c_0 .. c_(n-1) of the background series, when it has
//                   n = Bkg_Terms terms and is refined
// so a model without pseudo-Voigt curves and without a refined background
// has exactly the designed slots.
struct Lsq_Slots {
  Int position = 0, intensity = 0, width = 0, eta = 0;  // 0: not refined
};
Lsq_Slots Lsq_Curve_Slots(const App_State& s, Int curve);
// M, the designed slots of positions, intensities and widths.
Int Lsq_Designed_Params(const App_State& s);
// Slot of background coefficient c_k (k from 0), 0 when the background is
// not refined or has no such term.
Int Lsq_Background_Slot(const App_State& s, Int k);
Int Lsq_Nb_Params(const App_State& s);

// Most parameters of a step: four for each curve and the background terms.
inline constexpr Int Lsq_Max_Params = 4 * Max_Curves + Max_Bkg_Terms;

// What one slot of the parameter vector stands for, and the values the model
// gives a meaning to. A bound is inclusive; a slot kind without a bound on a
// side leaves it empty.
//   Position   K-alpha1 2-theta of the curve, inside the fitted range
//              Range_Start..Range_End (a line outside it models a slope);
//   Intensity  height of the K-alpha1 line, not below 0 (a negative line
//              subtracts instead of adding a reflection);
//   Width      working width (Working_Width of the FWHM), not below that of
//              a FWHM of half the step: a Gaussian line that narrow still
//              gives at least 6 % of its height to the nearest point,
//              wherever it stands; a narrower one can fall between the
//              points, where it has neither intensity nor slope and no
//              refinement can bring it back;
//   Eta        Lorentzian fraction of a pseudo-Voigt curve, 0 (Gaussian)
//              to 1 (Lorentzian): beyond them the mixture has negative parts;
//   Background coefficient c_k of the background series (`curve` holds k,
//              from 0), unbounded.
enum class Slot_Kind { Position, Intensity, Width, Eta, Background };
struct Slot_Description {
  Slot_Kind kind = Slot_Kind::Position;
  Int curve = 0;  // the curve it belongs to, 1..Nb_Curves; the term k for Background
  std::optional<Real> lower, upper;
};
// The slots 1..Lsq_Nb_Params(s) in the order of Lsq_Curve_Slots; element 0
// is not used. The bounds are taken from the state as it stands (range,
// step, shape codes).
using Slot_Layout = std::vector<Slot_Description>;
Slot_Layout Lsq_Slot_Layout(const App_State& s);

// The value of one slot in the state (a working width while a refinement
// runs).
Real& Slot_Value(App_State& s, const Slot_Description& d);
Real Slot_Value(const App_State& s, const Slot_Description& d);
// v brought within the slot's bounds.
Real Clamp_To_Slot(Real v, const Slot_Description& d);

// The parameter vector: x[a] = the value of slot a, a = 1..layout.size() - 1
// (x[0] unused); and back into the state. Nothing else of the state is
// read or written.
void Gather_Parameters(const App_State& s, const Slot_Layout& layout, Real_Array& x);
void Scatter_Parameters(const Real_Array& x, const Slot_Layout& layout, App_State& s);

// Work storage of one refinement run, sized once for the run (or on the
// first step) and reused by every step; no step allocates once it is sized.
// The derivative rows of the points live on the stack of the step.
struct Lsq_Workspace {
  Int Nb_Params = 0;
  Real_Array Normal_Matrix;  // element (r, c) at (c - 1) Nb_Params + r
  Real_Array Normal_Rhs;     // right-hand side, overwritten by the increments

  // The background's terms T_k(u) at every range point as doubles (point
  // j's at (j - 1) terms + k), for the range and the number of terms they
  // were taken on: they depend on the points alone, so the steps of a
  // refinement take them once. `holds`: every value a normal double or 0.
  struct Basis_Table {
    Real start = 0, end = 0, step = 0;
    Int points = 0, terms = 0;
    bool holds = false;
    std::vector<double> values;
  } Basis;

  // Room for the parameters of nb_curves curves (eta included) and of a
  // background of up to Max_Bkg_Terms terms.
  void Size_For(Int nb_curves);
  Real& Matrix(Int r, Int c) {
    return Normal_Matrix[static_cast<std::size_t>((c - 1) * Nb_Params + r)];
  }
};

enum class Lsq_Outcome { Increments, Singular_Matrix };

// k2 = d P2 / d P, the slope of the K-alpha2 position
// P2 = asin(R sin t) / Half_Deg_To_Rad with t = Half_Deg_To_Rad P and
// R = Lambda_Ratio:  k2 = R cos t / sqrt(1 - (R sin t)^2).
// Throws Float_Error when the square root's argument is not positive (no
// K-alpha2 line, or one at exactly 180 degrees).
Real Alpha2_Slope(Real pos_alpha1, Real lambda_ratio);

// Partial derivatives of one curve's profile at x by its K-alpha1 position
// P, its intensity I, its working width w and (pseudo-Voigt curves) its
// Lorentzian fraction eta: the exact derivatives of the model of
// TForm5::Calcul_Chi2, with every Gaussian term dropped where the model
// drops it (exponent at or below -83).
struct Profile_Derivatives {
  Real by_position = 0, by_intensity = 0, by_width = 0, by_eta = 0;
};
struct Curve_Slopes {
  Int code = 0;
  Real pos1 = 0, pos2 = 0, k2 = 0, height = 0, w = 0, w2 = 0, ln_2 = 0;
  // The factors of the table in Derivatives_At that depend on the curve
  // only, so that a point costs one division per Lorentzian line and none
  // per Gaussian one: by P, by I and by w of the K-alpha1 line (p1, i1, w1)
  // and of the K-alpha2 line (p2, i2, w2f), for the Gaussian and
  // Lorentzian codes.
  Real p1 = 0, i1 = 0, w1 = 0, p2 = 0, i2 = 0, w2f = 0;
  // A pseudo-Voigt curve's shared form (see Pseudo_Voigt_Derivatives): W2,
  // eta, I, k2, then eta 2 I W2 and (1 - eta) 2 I ln2 / W2, the factors of
  // its K-alpha1 line's slope by P over d q^2 and over d g, their halves
  // for the K-alpha2 line, and 1 / w. Kept as doubles: each enters the
  // slopes as one factor, whose rounding to 1e-16 of itself the slopes
  // (which steer the increments and give the uncertainties) do not see,
  // while the x87 loads a double at every point for much less than an
  // 80-bit number. The offsets x - P stay in 80 bits (pos1, pos2).
  struct Pseudo_Voigt_Factors {
    double w2 = 0, eta = 0, height = 0, k2 = 0;
    double lorentz_slope = 0, gauss_slope = 0, half_lorentz_slope = 0, half_gauss_slope = 0, inv_w = 0;
  } pv;
};
// Throws Float_Error when a curve with a K-alpha2 line has none. `eta` is
// read for the pseudo-Voigt codes only.
Curve_Slopes Prepare_Slopes(Int code, Real pos_alpha1, Real int_alpha1, Real working_width, Real eta,
                            Real lambda_ratio);
// The same for the Gaussian and Lorentzian codes, which have no eta.
inline Curve_Slopes Prepare_Slopes(Int code, Real pos_alpha1, Real int_alpha1, Real working_width,
                                   Real lambda_ratio) {
  return Prepare_Slopes(code, pos_alpha1, int_alpha1, working_width, 0, lambda_ratio);
}
Profile_Derivatives Derivatives_At(const Curve_Slopes& c, Real x);

// The weight of a range point whose observed value is `obs`: 1, or under
// counting statistics 1 / max(obs, 1) (the variance of a count is the
// count; a point of at most one count keeps the weight of one).
inline Real Point_Weight(Int weighting, Real obs) {
  return weighting == Weighting_Counts ? 1 / std::max(obs, Real(1)) : Real(1);
}

// Steps 1 and 2 of Lsq_Step: Normal_Matrix = sum over the range of
// w (row row^T), the outer products of the derivative rows (unscaled
// columns), and Normal_Rhs = sum of w (Obs - Calc) row, with w the
// weight of the point (Point_Weight; 1 without weighting, the designed
// sums). Calc_Range must hold the model at the current parameters. From
// six parameters on, the slopes of the pseudo-Voigt curves and the terms of
// the background enter as doubles (to 1e-16 of themselves, like the
// factors they are made of); the residuals and the other slopes keep their
// 80 bits. Throws Float_Error when a sum is not a finite number.
void Accumulate_Normal_Equations(const App_State& s, Lsq_Workspace& w);

// Step 3: Gaussian elimination with partial pivoting on the Nb_Params
// equations. The pivot is the first element of largest magnitude in its
// column (a later equal one does not replace it); a pivot of magnitude at or
// below 0.0001, absolute and on the unscaled matrix, means a singular matrix
// and the increments are undefined. Otherwise Normal_Rhs[1..Nb_Params] holds
// the increments in slot order. Throws Float_Error when an increment is not
// finite.
Lsq_Outcome Solve_Normal_Equations(Lsq_Workspace& w);

// Between steps 2 and 3, for the bounded slots beyond the designed ones
// (the eta of a pseudo-Voigt curve): a slot whose value stands on a bound
// of `layout` and whose right-hand side b_a points beyond it (b_a <= 0 at
// the lower bound, >= 0 at the upper one: the residual sum falls only by
// leaving) is held where it is for this step: its row and column become
// those of the identity and b_a = 0, so its increment is 0 and the others
// are the best ones with it held. Returns the number of slots held; nothing
// changes without such slots (a designed model).
Int Hold_At_Bounds(const App_State& s, const Slot_Layout& layout, Lsq_Workspace& w);

// Both: one Gauss-Newton step. Changes no application state.
Lsq_Outcome Lsq_Step(const App_State& s, Lsq_Workspace& w);

}  // namespace tessaly
