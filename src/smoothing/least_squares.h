#pragma once
// Polynomial least squares: fits fitted(x) = a0 + a1 x + ... + a(M-1) x^(M-1)
// to N points by minimising the sum of squared residuals.
//
// For a well-conditioned system the fit is not made in the power basis: the
// abscissae are mapped linearly onto [-1, 1] (u = s x + o), the polynomial is
// fitted in the Chebyshev polynomials T0..T(M-1) of u, the normal equations
// are solved by Gaussian elimination with partial pivoting, and only then are
// the Chebyshev coefficients turned into power-series coefficients of x.
#include <cstdint>
#include <span>

#include "core/types.h"

namespace tessaly::TForm7 {

// Capacity of the fixed working storage: the widest smoothing window
// (2 x 12 + 1 points) and a quartic.
inline constexpr Int Max_Fit_Points = 25;
inline constexpr Int Max_Fit_Terms = 5;

// Fit_Error codes.
inline constexpr std::uint8_t Fit_Ok = 0;
inline constexpr std::uint8_t Fit_Too_Few_Points = 1;    // N < 2
inline constexpr std::uint8_t Fit_No_Terms = 2;          // M < 1
inline constexpr std::uint8_t Fit_Too_Many_Terms = 3;    // M > N (overrides the others)
inline constexpr std::uint8_t Fit_Singular = 4;          // a pivot below 1e-15 in magnitude

// Fits M = nb_terms coefficients (1..5) to N = nb_fit_points points (2..25)
// x[1..N], y[1..N] (element 0 unused, order of the points free).
//   coef[1..5]       a0..a4; entries beyond M, and all of them after an
//                    error, are 0
//   fitted[1..N]     the polynomial at each x
//   residual[1..N]   fitted - y
//   sum_squares      sum of residual^2
//   sigma            sqrt(sum_squares / (N - M)), 0 when N = M
//   fit_error        Fit_Ok or one of the codes above
// After a code 1..3 fitted, residual, sigma and sum_squares are untouched.
// Nothing is allocated. Throws Float_Error when every abscissa is the same
// (the mapping onto [-1, 1] would divide by zero) and std::invalid_argument
// when N or M exceeds the capacity or an array is too short for them.
void LeastSquares(Int nb_fit_points, std::span<const Real> x, std::span<const Real> y, Int nb_terms,
                  std::span<Real> coef, std::span<Real> fitted, std::span<Real> residual, Real& sigma,
                  Real& sum_squares, std::uint8_t& fit_error);

}  // namespace tessaly::TForm7
