/*
 * Keeps a Chebyshev-series background alongside the fitted curves, with its number of terms, its
 * coefficients and the range it was fitted on all stored in App_State. Start_Background fits a
 * first series, either to the anchor curve or to the range's lower hull. Follow_Range refits it to
 * observed minus calculated values once the range has moved. Add_Background writes it into row 0
 * of Curve_Profile and adds it to Calc_Range. Points count from 1, so a range of n points needs n
 * + 1 entries, which Require_Background checks.
 */
#include "fit/background_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "background/chebyshev_series.h"
#include "core/errors.h"
#include "background/anchors.h"
#include "background/interpolation.h"
#include "background/subtraction.h"

namespace tessaly {

namespace {

// Only the first Bkg_Terms values are taken, so Bkg_Coefficient must hold at least that many;
// Require_Background checks this.
std::span<const Real> Coefficients(const App_State& s) {
  return std::span<const Real>(s.Bkg_Coefficient.data(), static_cast<std::size_t>(s.Bkg_Terms));
}

// Point j counts from 1, so j = 1 is Range_Start itself.
Real Range_X(const App_State& s, Int j) { return s.Range_Start + static_cast<Real>(j - 1) * s.Pattern_Step; }

void Fit_To(App_State& s, const Real_Array& y, Int terms) {
  const std::vector<Real> c =
      background::Fit_Chebyshev(y, s.Nb_Points_Range, s.Range_Start, s.Pattern_Step, s.Range_End, terms);
  // The range is recorded so that Background_On_Range can later tell whether it has moved since
  // this fit.
  s.Bkg_Terms = terms;
  s.Bkg_Coefficient.assign(c.begin(), c.end());
  s.Bkg_Range_Start = s.Range_Start;
  s.Bkg_Range_End = s.Range_End;
}

}  // namespace

void Require_Background(const App_State& s) {
  if (s.Bkg_Terms < 0 || s.Bkg_Terms > Max_Bkg_Terms)
    throw Error("Internal error: a background of " + std::to_string(s.Bkg_Terms) + " terms (0 to " +
                std::to_string(Max_Bkg_Terms) + " are possible).");
  if (s.Bkg_Coefficient.size() < static_cast<std::size_t>(s.Bkg_Terms))
    throw Error("Internal error: the background has " + std::to_string(s.Bkg_Terms) + " terms but " +
                std::to_string(s.Bkg_Coefficient.size()) + " coefficients.");
  // Row 0 of Curve_Profile is the background row, indexed like the range points from 1 to
  // Nb_Points_Range.
  if (s.Bkg_Terms > 0 &&
      (s.Curve_Profile.empty() || s.Curve_Profile[0].size() < static_cast<std::size_t>(s.Nb_Points_Range) + 1))
    throw Error("Internal error: the background row is shorter than the fitted range.");
}

bool Background_On_Range(const App_State& s) {
  // Exact equality, so any change of either end counts as a new range and Follow_Range refits.
  return s.Bkg_Range_Start == s.Range_Start && s.Bkg_Range_End == s.Range_End;
}

Real Background_At(const App_State& s, Int j) {
  return background::Chebyshev_Sum(Coefficients(s), background::Series_U(Range_X(s, j), s.Range_Start, s.Range_End));
}

void Add_Background(App_State& s, Real& calc_sum) {
  if (s.Bkg_Terms <= 0) return;
  Require_Background(s);
  Real* row = s.Curve_Profile[0].data();
  Real* calc = s.Calc_Range.data();
  // The coefficients and the range in locals: the stores into the rows
  // below could otherwise be taken to change them, and they would be read
  // again at every point. The values are those of Background_At.
  std::array<Real, Max_Bkg_Terms> coefficients{};
  const std::span<const Real> given = Coefficients(s);
  std::copy(given.begin(), given.end(), coefficients.begin());
  const std::span<const Real> c(coefficients.data(), given.size());
  const Real start = s.Range_Start, end = s.Range_End, step = s.Pattern_Step;
  const Int points = s.Nb_Points_Range;
  Real sum = 0;
  for (Int j = 1; j <= points; ++j) {
    const Real x = start + static_cast<Real>(j - 1) * step;
    const Real b = background::Chebyshev_Sum(c, background::Series_U(x, start, end));
    row[j] = b;
    calc[j] += b;
    sum += calc[j];
  }
  // The rows have already been written at this point, but calc_sum is only set when the sum is
  // finite.
  if (!std::isfinite(sum))
    throw Float_Error("Floating point overflow: the background series is out of range.");
  calc_sum = sum;
}

bool Follow_Range(App_State& s) {
  if (s.Bkg_Terms <= 0 || Background_On_Range(s) || s.Nb_Points_Range < 1) return false;
  Require_Background(s);
  Real_Array below(static_cast<std::size_t>(s.Nb_Points_Range) + 1, 0);
  for (Int j = 1; j <= s.Nb_Points_Range; ++j) {
    const auto u = static_cast<std::size_t>(j);
    // This is the part of the data the calculated profile leaves unexplained; the series is
    // refitted to it with the same number of terms.
    below[u] = s.Obs_Range[u] - s.Calc_Range[u];
  }
  Fit_To(s, below, s.Bkg_Terms);
  return true;
}

void Start_Background(App_State& s, Int terms) {
  if (terms < 0 || terms > Max_Bkg_Terms)
    throw Error("A background has 0 to " + std::to_string(Max_Bkg_Terms) + " terms, not " + std::to_string(terms) + ".");
  if (terms == 0) {
    s.Bkg_Terms = 0;
    s.Bkg_Coefficient.clear();
    return;
  }
  const Int n = s.Nb_Points_Range;
  if (n < 1 || s.Obs_Range.size() < static_cast<std::size_t>(n) + 1)
    throw Error("The fitted range holds no point: there is no background to start from.");

  Real_Array y;
  // Anchors count only when they were set on the current pattern load and run from the first
  // pattern point to the last.
  const bool anchored = s.Bkg_Anchors_Load == s.Pattern_Loads && s.Bkg_Anchors.size() >= 2 &&
                        s.Bkg_Anchors.front().first == 1 && s.Bkg_Anchors.back().first == s.Nb_Points_Pattern;
  // With Pattern_Start 10, Range_Start 12 and step 0.02, the offset is 100, so range point j reads
  // pattern point 100 + j.
  const Real offset_real = std::round((s.Range_Start - s.Pattern_Start) / s.Pattern_Step);
  const bool inside = offset_real >= 0 && offset_real + n <= s.Nb_Points_Pattern;
  if (anchored && inside) {
    // The curve "Calculate bkg" draws through the anchors, over the range.
    std::vector<background::Bkg_Anchor> anchors;
    for (const auto& [index, intensity] : s.Bkg_Anchors) anchors.push_back({index, intensity});
    Real_Array whole;
    background::Interpolate_Background(anchors, s.Nb_Points_Pattern, whole);
    const auto offset = static_cast<std::size_t>(offset_real);
    y.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::size_t j = 1; j <= static_cast<std::size_t>(n); ++j) y[j] = whole[offset + j];
  } else {
    // The lower hull of the range's own data, as "Calculate bkg" proposes it.
    y = background::Proposed_Background(s.Obs_Range, n, s.Simulated_Pattern);
    // A proposal shorter than the range falls back to a flat line at the first observed value.
    if (y.size() < static_cast<std::size_t>(n) + 1) y.assign(static_cast<std::size_t>(n) + 1, s.Obs_Range[1]);
  }
  Fit_To(s, y, terms);
}

}  // namespace tessaly
