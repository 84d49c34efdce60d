#pragma once
// What the results table adds to the refined curves: standard uncertainties
// from the least-squares normal matrix, the integral breadth of the K-alpha1
// line and the Scherrer size derived from it.
#include <optional>
#include <vector>

#include "core/app_state.h"
#include "fit/refinement.h"

namespace tessaly {

struct Curve_Uncertainty {
  std::optional<Real> position, intensity, fwhm;  // nullopt: not refined or not estimable
  std::optional<Real> eta;                        // pseudo-Voigt curves only
};

// Standard uncertainties of the refined parameters, for curves 1..Nb_Curves
// (element 0 unused). With A the normal matrix J^T W J at the final point
// (slot order of Lsq_Step; W the weights the refinement ran with, the
// identity without weighting), S = sum w (Obs - Calc)^2 there, N the number
// of range points and p = Nb_Params:
//   sigma_i^2 = S / (N - p) * (A^-1)_ii.
// Without weights this assumes one variance for every point, estimated by
// S / (N - p); under counting statistics each point's variance is its
// count, and S / (N - p) (the reduced chi^2) scales them.
// The working width's sigma becomes the FWHM's by the shape's factor (2, or
// 2 sqrt(ln 2)). Everything is nullopt unless the least-squares run
// converged, N > p, the matrix can be inverted and the diagonal element is
// positive; parameters a status keeps fixed have none. `s` is the state the
// refinement left (its status counts give the slots).
std::vector<Curve_Uncertainty> Standard_Uncertainties(const App_State& s,
                                                      const Refinement_Report& report);
// The same for the coefficients c_0 .. c_(Bkg_Terms - 1) of a refined
// background (Bkg_Terms elements; all nullopt when it was kept or on the
// conditions above).
std::vector<std::optional<Real>> Background_Uncertainties(const App_State& s, const Refinement_Report& report);

// The inverse of the n x n matrix a (element (r, c) at (c - 1) n + r - 1) by
// Gauss-Jordan elimination with partial pivoting; nullopt when a pivot is
// zero or a result is not finite.
std::optional<std::vector<Real>> Invert_Matrix(std::vector<Real> a, Int n);

// Integral breadth (area / height, degrees 2-theta) of the K-alpha1 line of a
// curve of the given shape code and FWHM, over the whole line:
//   Lorentzian  pi F / 2        Gaussian  F sqrt(pi / ln 2) / 2
//   pseudo-Voigt  eta times the Lorentzian's plus (1 - eta) times the
//                 Gaussian's (area and height both add up part by part).
// The model depends on the width's square only, so |F| is used. nullopt for
// a shape code outside 1..8, and for a pseudo-Voigt code without its eta.
std::optional<Real> Integral_Breadth(Int shape_code, Real fwhm);
std::optional<Real> Integral_Breadth(Int shape_code, Real fwhm, Real eta);

// The shape factor that belongs with the integral breadth: K = 1 gives the
// volume-weighted apparent size (Stokes and Wilson), whatever the line's
// shape. K of about 0.9 belongs with the FWHM, not with the breadth used
// here: it is the size shown wherever no K is given.
inline constexpr Real Integral_Breadth_K = 1;

// Scherrer size in nanometres, K lambda / (beta cos theta), with beta the
// integral breadth in radians, theta half the K-alpha1 position and lambda
// the K-alpha1 wavelength (angstrom). No instrumental broadening is removed.
// nullopt when beta or cos theta is not positive or the result not finite.
std::optional<Real> Scherrer_Size_Nm(Real k, Real lambda_angstrom, Real position_2theta,
                                     Real breadth_degrees);

}  // namespace tessaly
