#pragma once
// The general options of a calculation without their window: radiation,
// limits of the fitted range, smoothing window.
#include <array>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace tessaly::General_Options {

// The five anode materials, K-alpha1 and K-alpha2 wavelengths in angstrom,
// in the order of the "Radiation" choice.
struct Radiation {
  std::string_view name;
  Real lambda_alpha1, lambda_alpha2;
};
inline constexpr std::array<Radiation, 5> Radiations{{
    {"Cu", 1.540562L, 1.54439L},
    {"Co", 1.788965L, 1.79285L},
    {"Fe", 1.936042L, 1.93998L},
    {"Mo", 0.7093L, 0.71359L},
    {"Cr", 2.2897L, 2.293606L},
}};

// Sets both wavelengths of radiation `index` (0..4) and their ratio, in
// extended precision. Nothing derived from the old ratio is recomputed.
void Set_Radiation(App_State& s, Int index);

// The radiation in force: the index of the choice whose K-alpha1
// wavelength `s` holds (0, Cu, at start-up).
Int Radiation_Index(const App_State& s);

// The choice named `anode` ("Co"), -1 for an anode the program has no
// wavelengths of ("Ag", "W").
Int Radiation_Of_Anode(std::string_view anode);

// An instrument file that names the anode of its tube (Pattern_Anode) sets
// the radiation when it is one of the five; any other anode, or none,
// leaves the radiation as it is. Nothing derived from the old ratio is
// recomputed: callers load the pattern before they derive K-alpha2 values.
void Take_Pattern_Anode(App_State& s);

// What the user is told of the loaded pattern's anode, with the radiation
// in force: "Radiation set to Co, the anode the pattern file names.", or
// for an anode without wavelengths, or one another choice overrides, a
// sentence that names it and the radiation the curves take. Empty when the
// file names no anode.
std::string Anode_Text(const App_State& s);

// A typed lower limit of the fitted range brought inside the pattern and
// below the upper limit, in this order: not below Pattern_Start, not above
// Pattern_End, not above Range_End.
Real Clamp_Lower_Limit(const App_State& s, Real v);
// A typed upper limit: not below Pattern_Start, not above Pattern_End, not
// below Range_Start.
Real Clamp_Upper_Limit(const App_State& s, Real v);

// Half-width of the smoothing window, 0 (no smoothing) to 12 points.
inline constexpr Int Max_Smoothing_Window = 12;
Int Clamp_Smoothing_Window(long long n);

}  // namespace tessaly::General_Options
