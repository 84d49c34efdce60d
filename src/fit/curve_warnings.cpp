/*
 * Turns a refinement's end values into per-curve warnings, each with its own text line, and
 * condenses any list of warnings into one status-panel line. Curve_Warnings walks the curves in
 * order through App_State's per-curve arrays. Position_Held_Warning builds the one warning the
 * damped method reports by curve number. Warnings_Panel_Text names each curve and each cause once,
 * and uses Cause_Text for the short phrases.
 */
#include "fit/curve_warnings.h"

#include <algorithm>
#include <cmath>

#include "core/number_text.h"

namespace tessaly {
namespace {

// Gives the short phrase for the panel line. A value outside the five causes gets an empty string.
std::string Cause_Text(Curve_Warning::Cause c) {
  switch (c) {
    case Curve_Warning::Cause::Width_Below_Step: return "FWHM below the step";
    case Curve_Warning::Cause::Intensity_Not_Positive: return "intensity not positive";
    case Curve_Warning::Cause::Position_Outside_Range: return "position outside the range";
    case Curve_Warning::Cause::Eta_At_Bound: return "eta at bound";
    case Curve_Warning::Cause::Position_At_Range_Edge: return "position held at the range's edge";
  }
  return {};
}

}  // namespace

std::vector<Curve_Warning> Curve_Warnings(const App_State& s) {
  std::vector<Curve_Warning> out;
  // Curves are numbered from 1. The loop stops at the first curve that any of the four arrays does
  // not reach, so only the leading curves are checked.
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (u >= s.Curve_Status.size() || u >= s.Pos_Alpha1.size() || u >= s.Int_Alpha1.size() ||
        u >= s.Fwhm_Alpha1.size())
      break;
    const Int status = s.Curve_Status[u];
    // Only Fixed curves are skipped. A Fixed Pos. curve still gets the intensity, width and eta
    // checks, but not the range check, which needs Status_Variable.
    if (status == Status_Fixed) continue;
    const std::string curve = "Curve " + std::to_string(k) + ": ";
    const Real position = s.Pos_Alpha1[u], intensity = s.Int_Alpha1[u], fwhm = s.Fwhm_Alpha1[u];
    if (status == Status_Variable && (position < s.Range_Start || position > s.Range_End))
      out.push_back({k, Curve_Warning::Cause::Position_Outside_Range,
                     curve + "position " + Fixed_Text(position, 6, 3) + " lies outside the fitted range " +
                         Fixed_Text(s.Range_Start, 6, 3) + " - " + Fixed_Text(s.Range_End, 6, 3)});
    // The negated comparison also flags a NaN intensity.
    if (!(intensity > 0))
      out.push_back({k, Curve_Warning::Cause::Intensity_Not_Positive,
                     curve + "intensity " + Fixed_Text(intensity, 10, 1) + " is not positive"});
    // The width is judged by its size, so a FWHM of -0.007 with a step of 0.020 still warns.
    if (std::fabs(fwhm) < s.Pattern_Step)
      out.push_back({k, Curve_Warning::Cause::Width_Below_Step,
                     curve + "FWHM " + Fixed_Text(fwhm, 6, 3) + " is narrower than the step " +
                         Fixed_Text(s.Pattern_Step, 6, 3)});
    // The eta check runs only when both Shape_Code and Eta reach this curve.
    if (u < s.Shape_Code.size() && Shapes::Pseudo_Voigt(s.Shape_Code[u]) && u < s.Eta.size() &&
        (s.Eta[u] <= 0 || s.Eta[u] >= 1))
      out.push_back({k, Curve_Warning::Cause::Eta_At_Bound,
                     curve + "eta at bound " + (s.Eta[u] <= 0 ? std::string("0 (Gaussian)") : std::string("1 (Lorentzian)"))});
  }
  return out;
}

Curve_Warning Position_Held_Warning(const App_State& s, Int curve) {
  // The caller must pass a curve that indexes Pos_Alpha1.
  const Real position = s.Pos_Alpha1[static_cast<std::size_t>(curve)];
  return {curve, Curve_Warning::Cause::Position_At_Range_Edge,
          "Curve " + std::to_string(curve) + ": position " + Fixed_Text(position, 6, 3) +
              " is held at the edge of the fitted range " + Fixed_Text(s.Range_Start, 6, 3) + " - " +
              Fixed_Text(s.Range_End, 6, 3)};
}

std::string Warnings_Panel_Text(const std::vector<Curve_Warning>& warnings) {
  if (warnings.empty()) return {};
  std::vector<Int> curves;
  std::vector<Curve_Warning::Cause> causes;
  for (const Curve_Warning& w : warnings) {
    // Keeps first-seen order: (3, width), (1, intensity), (3, intensity) give "Check curves 3, 1:
    // FWHM below the step, intensity not positive".
    if (std::find(curves.begin(), curves.end(), w.curve) == curves.end()) curves.push_back(w.curve);
    if (std::find(causes.begin(), causes.end(), w.cause) == causes.end()) causes.push_back(w.cause);
  }
  std::string t = curves.size() == 1 ? "Check curve " : "Check curves ";
  for (std::size_t i = 0; i < curves.size(); ++i) t += (i ? ", " : "") + std::to_string(curves[i]);
  t += ": ";
  for (std::size_t i = 0; i < causes.size(); ++i) t += (i ? ", " : "") + Cause_Text(causes[i]);
  return t;
}

}  // namespace tessaly
