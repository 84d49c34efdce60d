/*
 * Smooths a 1-based array in place by replacing each point with the value of a cubic least-squares
 * fit over the window around it. Data_Smoothing applies this to the pattern intensities, up to the
 * smaller of the range and pattern point counts.
 */
#include "smoothing/data_smoothing.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "smoothing/least_squares.h"

namespace tessaly::TForm6 {

namespace {

constexpr Int Cubic_Terms = 4;
constexpr Int Max_Half_Width = 12;

}  // namespace

void Smooth_In_Place(Real_Array& values, Int count, Int w) {
  // Element 0 is unused, so at most size-1 points exist; an empty array gives count 0 and nothing
  // changes.
  count = std::min<Int>(count, static_cast<Int>(values.empty() ? 0 : values.size() - 1));
  w = std::clamp<Int>(w, 0, Max_Half_Width);
  std::array<Real, TForm7::Max_Fit_Points + 1> x{}, y{}, fitted{}, residual{};
  std::array<Real, TForm7::Max_Fit_Terms + 1> coef{};
  for (Int k = 1; k <= TForm7::Max_Fit_Points; ++k) x[static_cast<std::size_t>(k)] = k;
  for (Int i = 1; i <= count; ++i) {
    const Int first = std::max<Int>(1, i - w);
    const Int last = std::min<Int>(count, i + w);
    const Int n = last - first + 1;
    // With w = 2 at i = 1 the window is 1..3, so n = 3 and the point stays unchanged.
    if (n < Cubic_Terms) continue;
    for (Int k = 1; k <= n; ++k) y[static_cast<std::size_t>(k)] = values[static_cast<std::size_t>(first + k - 1)];
    Real sigma = 0, sum_squares = 0;
    std::uint8_t fit_error = 0;
    TForm7::LeastSquares(n, x, y, Cubic_Terms, coef, fitted, residual, sigma, sum_squares, fit_error);
    if (fit_error != TForm7::Fit_Ok) continue;
    const Real p = i - first + 1;  // position of point i in its window
    // coef[1..4] are the power-series terms a0..a3 in p; with w = 3 at i = 10 the window starts at
    // 7, so p = 4, the window's middle.
    values[static_cast<std::size_t>(i)] = coef[1] + coef[2] * p + coef[3] * p * p + coef[4] * p * p * p;
  }
}

void Data_Smoothing(App_State& s) {
  Smooth_In_Place(s.Pattern_Intensity, std::min(s.Nb_Points_Range, s.Nb_Points_Pattern), s.Smoothing_Window);
}

}  // namespace tessaly::TForm6
