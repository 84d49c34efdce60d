#pragma once
// What a refinement's end values may hide: a curve can reach a minimum of
// the misfit and still mean nothing. Its width may have collapsed below the
// step (the line then falls between the points and carries no intensity),
// its intensity may be 0 or negative (it subtracts instead of adding a
// reflection), its position may lie outside the fitted range (it models a
// slope of the pattern, not a line) or, when the damped method held it
// there, exactly on an edge of the range (the misfit would still fall if
// the line could leave it). The refinements name such curves in
// their status panel and listing; the batch lists them in its output.
#include <string>
#include <vector>

#include "core/app_state.h"

namespace tessaly {

struct Curve_Warning {
  enum class Cause {
    Width_Below_Step,
    Intensity_Not_Positive,
    Position_Outside_Range,
    Position_At_Range_Edge,
    Eta_At_Bound
  };
  Int curve = 0;
  Cause cause = Cause::Width_Below_Step;
  // "Curve 2: FWHM 0.007 is narrower than the step 0.020", numbers with the
  // point as in the files.
  std::string text;
};

// The warnings for the refined curves (Variable and Fixed Pos.; a Fixed
// curve is the user's, not the refinement's) as they stand, FWHMs in
// Fwhm_Alpha1, in curve order: |FWHM| below Pattern_Step, intensity <= 0
// and, for a Variable curve, a position outside Range_Start..Range_End; for
// a refined pseudo-Voigt curve, an eta held at a bound (0 or 1: the data
// ask for a line beyond the pure Gaussian or the pure Lorentzian).
std::vector<Curve_Warning> Curve_Warnings(const App_State& s);

// The damped method kept the position of `curve` on an edge of the fitted
// range while the misfit pulled it outwards: "Curve 2: position 46.400 is
// held at the edge of the fitted range 44.600 - 46.400".
Curve_Warning Position_Held_Warning(const App_State& s, Int curve);

// One line for the status panel: "Check curve 2: FWHM below the step", or
// "Check curves 1, 3: position outside the range, intensity not positive".
// Empty when there is no warning.
std::string Warnings_Panel_Text(const std::vector<Curve_Warning>& warnings);

}  // namespace tessaly
