#pragma once
// The background series in the model: what the model evaluations add to
// the curves when App_State::Bkg_Terms > 0, and where its coefficients
// start. The series itself is background/chebyshev_series.h.
//
// With a background the calculated pattern is curves + background, so the
// difference Obs - Calc is what neither describes; Curve_Profile[0] holds
// the background over the fitted range. The areas, contributions and
// integral breadths stay those of the curves alone.
#include "core/app_state.h"

namespace tessaly {

// Throws Error when Bkg_Terms lies outside 0..Max_Bkg_Terms or the
// coefficients are fewer than the terms.
void Require_Background(const App_State& s);

// Whether the coefficients were set for the fitted range as it stands (u
// of the series depends on its limits).
bool Background_On_Range(const App_State& s);

// The background at range point j (1..Nb_Points_Range).
Real Background_At(const App_State& s, Int j);

// With terms: Curve_Profile[0][j] = B_j and Calc_Range[j] += B_j at every
// range point, calc_sum becoming the plain sum of the new Calc_Range in
// point order. Nothing without terms. Throws Float_Error when a value is
// not finite.
void Add_Background(App_State& s, Real& calc_sum);

// With terms, when the fitted range is no longer the one the coefficients
// were set for: the series is fitted again, by least squares, to the data
// below the curves (Obs_Range - Calc_Range, Calc_Range holding the curves
// alone), and marked as belonging to the range. Returns whether it did.
bool Follow_Range(App_State& s);

// Starts a series of `terms` terms (0..Max_Bkg_Terms; 0 removes the
// background) on the fitted range: the least-squares series through the
// curve of the "Calculate bkg" anchors kept in Bkg_Anchors when they belong
// to the pattern loaded, else through the background "Calculate bkg" would
// propose from the range's own data (its lower hull, lifted by half the
// counting deviation unless the pattern is simulated). Bkg_Refined is left
// as it is. Throws Error when the range holds no point.
void Start_Background(App_State& s, Int terms);

}  // namespace tessaly
