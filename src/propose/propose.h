#pragma once
// Starting values read from the pattern: the peaks of the fitted range, each
// taken as one K-alpha1/K-alpha2 doublet, measured above the background that
// "Calculate bkg" proposes, and put into the curve table.
//
// The search works on a copy: the pattern, the range and the background stay
// as they are. Heights are those of the K-alpha1 line (the K-alpha2 line of
// the same reflection, half as high, is accounted for where it overlaps);
// widths are the FWHM both lines share. Peaks must stand several counting
// deviations above the background and be wider than a couple of points, so
// that neither noise nor a single spike becomes a curve.
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"

namespace tessaly::Propose {

struct Proposed_Curve {
  Real position = 0;   // K-alpha1 2-theta, degrees
  Real intensity = 0;  // K-alpha1 height above the background
  Real fwhm = 0;       // degrees 2-theta, both lines
  Real area = 0;       // area of the whole doublet above the background
  Real eta = 0.5L;     // Lorentzian fraction the search measured, 0..1
};

// What the curves are proposed for.
struct Propose_Options {
  // The shape the table gets: Curve_Table::Shape_G (the default, as "Propose
  // curves" has always done), Shape_L or Shape_PV. With pseudo-Voigt lines
  // the search gives both lines of a reflection one Lorentzian fraction,
  // which the table takes.
  Int shape = 0;
  // The terms of a background series refined with the curves (0: none).
  // The search then describes the background near each group of peaks with
  // the peaks, instead of taking the lower hull under them as the
  // background, so that the tails of the lines are not left over to become
  // peaks of their own; and a peak must still be needed when the whole
  // range is described with a series of these terms under the peaks.
  Int background_terms = 0;
};

struct Proposal {
  std::vector<Proposed_Curve> curves;  // the strongest by area, in increasing position
  Int found = 0;                       // peaks found before the cut to the count asked for
  // What a user is told when nothing is proposed, empty otherwise.
  std::string message;
};

// Text given when no peak stands out of the noise.
inline constexpr const char* No_Peak_Message = "No peak stands above the noise in the fitted range.";

// The peaks of the fitted range (Obs_Range over Range_Start..Range_End with
// Pattern_Step, as the range extraction left it), at most `max_curves`
// (1..6) of them. The pattern's radiation (Lambda_Ratio) places each
// K-alpha2 line; with Alpha1_Only the curves have no K-alpha2 line.
Proposal Propose_Curves(const App_State& s, Int max_curves, const Propose_Options& options = {});

// One curve measured at `two_theta`, as a click on the plot asks: the peak
// that "Propose curves" finds there (by its rules: high enough above the
// counting noise, wider than a spike, needed by the data), when the click
// falls within a FWHM of one of its lines. nullopt otherwise, with the
// reason in `refusal` (a sentence for the status line) when it is given.
std::optional<Proposed_Curve> Measure_At(const App_State& s, Real two_theta, std::string* refusal = nullptr);

// The curve table from a proposal: Nb_Curves = the number of curves (1..6),
// each curve G/G (G alone with Alpha1_Only; or `shape`: L/L or L, pV/pV
// or pV with the eta proposed) and Variable, the K-alpha2 values derived;
// the statuses counted. Nothing is done for an empty list. The caller
// shows the table and refreshes fit quality and plot.
void Fill_Table(App_State& s, const std::vector<Proposed_Curve>& curves, Int shape = 0);

// Adds `curve` as a further Variable curve (G/G, or G alone), while fewer
// than six exist; the curves that are complete keep their rows, and the new
// one stands with the Variable curves. False when six curves are there.
bool Add_Curve(App_State& s, const Proposed_Curve& curve);

// Removes the curve whose K-alpha1 position is nearest to `two_theta`;
// false when there is only one curve.
bool Remove_Nearest(App_State& s, Real two_theta);

}  // namespace tessaly::Propose
