/*
 * Turns a refinement report into standard uncertainties for each curve's parameters and each
 * background coefficient, and gives the integral breadth and Scherrer size of a line.
 * Standard_Uncertainties and Background_Uncertainties both go through Slot_Sigmas. Slot_Sigmas
 * checks that the run ended at a minimum, inverts the normal matrix with Invert_Matrix, and scales
 * its diagonal by residual_sum / (nb_points - p) into sigmas indexed by slot. Of_Slot then maps
 * each parameter's slot to its sigma. Integral_Breadth and Scherrer_Size_Nm are standalone
 * formulas.
 */
#include "fit/uncertainties.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fit/lsq_step.h"
#include "fit/profile_model.h"

namespace tessaly {

// Takes `a` by value and reduces it in place to the identity, while the same row operations turn
// `inv` from the identity into the inverse.
std::optional<std::vector<Real>> Invert_Matrix(std::vector<Real> a, Int n) {
  const auto N = static_cast<std::size_t>(n);
  if (n < 1 || a.size() != N * N) return std::nullopt;
  auto at = [N](std::vector<Real>& m, std::size_t r, std::size_t c) -> Real& {
    // Column-major storage: row r, column c lives at c * N + r.
    return m[c * N + r];
  };
  std::vector<Real> inv(N * N, 0);
  for (std::size_t i = 0; i < N; ++i) at(inv, i, i) = 1;
  for (std::size_t col = 0; col < N; ++col) {
    // Partial pivoting: the row at or below col with the largest magnitude in this column becomes
    // the pivot; for column entries 2 and 4, row 1 is swapped up.
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < N; ++r)
      if (std::fabs(at(a, r, col)) > std::fabs(at(a, pivot, col))) pivot = r;
    const Real p = at(a, pivot, col);
    // Written as !(>0) so a NaN pivot is rejected as well as a zero one.
    if (!(std::fabs(p) > 0) || !std::isfinite(p)) return std::nullopt;
    if (pivot != col)
      for (std::size_t c = 0; c < N; ++c) {
        std::swap(at(a, pivot, c), at(a, col, c));
        std::swap(at(inv, pivot, c), at(inv, col, c));
      }
    for (std::size_t c = 0; c < N; ++c) {
      at(a, col, c) /= p;
      at(inv, col, c) /= p;
    }
    // Clears the column in every other row, above as well as below the pivot, so no back
    // substitution is needed.
    for (std::size_t r = 0; r < N; ++r) {
      if (r == col) continue;
      const Real f = at(a, r, col);
      if (f == 0) continue;
      for (std::size_t c = 0; c < N; ++c) {
        at(a, r, c) -= f * at(a, col, c);
        at(inv, r, c) -= f * at(inv, col, c);
      }
    }
  }
  for (Real v : inv)
    if (!std::isfinite(v)) return std::nullopt;
  return inv;
}

namespace {

// sigma of each slot 1..p, from the report's normal matrix; empty when the
// report gives none (see Standard_Uncertainties).
std::vector<std::optional<Real>> Slot_Sigmas(const App_State& s, const Refinement_Report& report) {
  const Int p = report.nb_params;
  // A converged least-squares run, or a simplex whose end least squares
  // found at a minimum or polished to one.
  const bool at_minimum =
      report.simplex ? report.simplex->polish == Polish_End::At_Minimum || report.simplex->polish == Polish_End::Polished
                     : report.lsq_end == Lsq_End::Converged;
  if (!at_minimum || p < 1 ||
      p != Lsq_Nb_Params(s) || report.nb_points <= p ||
      report.normal_matrix.size() != static_cast<std::size_t>(p) * static_cast<std::size_t>(p))
    return {};
  const auto inv = Invert_Matrix(report.normal_matrix, p);
  if (!inv) return {};
  // The variance factor S / (N - p); for example, residual_sum 50, 30 points and 5 parameters give
  // 2.
  const Real variance_factor = report.residual_sum / static_cast<Real>(report.nb_points - p);
  if (!std::isfinite(variance_factor) || variance_factor < 0) return {};
  // Has p + 1 entries so that the index is the slot itself; entry 0 stays nullopt.
  std::vector<std::optional<Real>> out(static_cast<std::size_t>(p) + 1);
  for (Int slot = 1; slot <= p; ++slot) {
    const auto i = static_cast<std::size_t>(slot - 1);
    const Real d = (*inv)[i * static_cast<std::size_t>(p) + i];
    if (!(d > 0)) continue;
    // For example, a variance factor of 2 and a diagonal of 0.08 give sqrt(0.16) = 0.4.
    const Real v = std::sqrt(variance_factor * d);
    if (std::isfinite(v)) out[static_cast<std::size_t>(slot)] = v;
  }
  return out;
}

std::optional<Real> Of_Slot(const std::vector<std::optional<Real>>& sigmas, Int slot) {
  // A slot below 1 or past the last sigma gives nullopt, so a parameter without a slot has no
  // uncertainty.
  if (slot < 1 || static_cast<std::size_t>(slot) >= sigmas.size()) return std::nullopt;
  return sigmas[static_cast<std::size_t>(slot)];
}

}  // namespace

std::vector<Curve_Uncertainty> Standard_Uncertainties(const App_State& s,
                                                      const Refinement_Report& report) {
  // Starts with every field nullopt; when no sigmas can be estimated, this is what the caller
  // gets.
  std::vector<Curve_Uncertainty> out(static_cast<std::size_t>(s.Nb_Curves) + 1);
  const auto sigmas = Slot_Sigmas(s, report);
  if (sigmas.empty()) return out;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const Lsq_Slots slots = Lsq_Curve_Slots(s, k);
    Curve_Uncertainty& u = out[static_cast<std::size_t>(k)];
    u.position = Of_Slot(sigmas, slots.position);
    u.intensity = Of_Slot(sigmas, slots.intensity);
    if (const auto w = Of_Slot(sigmas, slots.width))
      u.fwhm = std::fabs(Fwhm_From_Working_Width(s.Shape_Code[static_cast<std::size_t>(k)], *w));
    u.eta = Of_Slot(sigmas, slots.eta);
  }
  return out;
}

std::vector<std::optional<Real>> Background_Uncertainties(const App_State& s, const Refinement_Report& report) {
  // Clamping keeps the vector within Max_Bkg_Terms; a negative count gives an empty vector.
  const Int terms = std::clamp<Int>(s.Bkg_Terms, 0, Max_Bkg_Terms);
  std::vector<std::optional<Real>> out(static_cast<std::size_t>(terms));
  const auto sigmas = Slot_Sigmas(s, report);
  if (sigmas.empty()) return out;
  for (Int k = 0; k < terms; ++k) out[static_cast<std::size_t>(k)] = Of_Slot(sigmas, Lsq_Background_Slot(s, k));
  return out;
}

std::optional<Real> Integral_Breadth(Int shape_code, Real fwhm) {
  const Real f = std::fabs(fwhm);
  switch (shape_code) {
    case 1: case 2: case 5:
      // Lorentzian codes: an F of 0.2 gives pi * 0.1, about 0.314.
      return Pi * f / 2;
    case 3: case 4: case 6:
      // Gaussian codes: sqrt(pi / ln 2) is about 2.129, so an F of 0.2 gives about 0.213.
      return f * std::sqrt(Pi / std::log(2.0L)) / 2;
    default:
      return std::nullopt;
  }
}

std::optional<Real> Integral_Breadth(Int shape_code, Real fwhm, Real eta) {
  // Codes that are not pseudo-Voigt ignore eta.
  if (!Shapes::Pseudo_Voigt(shape_code)) return Integral_Breadth(shape_code, fwhm);
  // Both parts have the height of the line at its centre, so the breadth
  // of the mixture is the mixture of their breadths.
  const Real f = std::fabs(fwhm);
  // With eta 0.5 and F 0.2, the result is 0.5 * 0.314 + 0.5 * 0.213, about 0.264.
  return eta * (Pi * f / 2) + (1 - eta) * (f * std::sqrt(Pi / std::log(2.0L)) / 2);
}

std::optional<Real> Scherrer_Size_Nm(Real k, Real lambda_angstrom, Real position_2theta,
                                     Real breadth_degrees) {
  const Real beta = breadth_degrees * Pi / 180;
  // Half_Deg_To_Rad turns the 2-theta position in degrees into theta in radians.
  const Real cos_theta = std::cos(position_2theta * Half_Deg_To_Rad);
  if (!(beta > 0) || !(cos_theta > 0)) return std::nullopt;
  // The division by 10 turns angstrom into nanometres. For example, K 1, lambda 1.5406, 2-theta 40
  // and a breadth of 0.2635 degrees give beta 0.0045990 and cos theta 0.93969, so 356.5 angstrom,
  // or 35.65 nm.
  const Real size = k * lambda_angstrom / (beta * cos_theta) / 10;
  if (!std::isfinite(size)) return std::nullopt;
  return size;
}

}  // namespace tessaly
