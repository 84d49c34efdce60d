#pragma once
// Line shapes of an elementary curve. A shape code names the K-alpha1 line
// first and the K-alpha2 line second:
//   1 L/L   2 L/G   3 G/L   4 G/G   5 L alone   6 G alone
//   7 pV/pV (pseudo-Voigt lines, one Lorentzian fraction eta for both)
//   8 pV alone
// L is a Lorentzian, G a Gaussian and pV the pseudo-Voigt mixture
// eta L + (1 - eta) G of the two at the curve's one FWHM; 0 means not set.
// Codes 5, 6 and 8 are the single-line shapes of "Alpha 1".
#include "core/types.h"

namespace tessaly::Shapes {

inline constexpr Int Pseudo_Voigt_Doublet = 7;
inline constexpr Int Pseudo_Voigt_Alone = 8;

// Lorentzian fraction a new pseudo-Voigt curve starts from: half and half.
inline constexpr Real Default_Eta = 0.5L;

// A code the model draws.
inline bool Known(Int code) { return code >= 1 && code <= 8; }
// The Gaussian and Lorentzian codes 1 to 6.
inline bool G_Or_L(Int code) { return code >= 1 && code <= 6; }
inline bool Pseudo_Voigt(Int code) { return code == Pseudo_Voigt_Doublet || code == Pseudo_Voigt_Alone; }
inline bool Has_Alpha2(Int code) { return (code >= 1 && code <= 4) || code == Pseudo_Voigt_Doublet; }
inline bool Single_Line(Int code) { return code == 5 || code == 6 || code == Pseudo_Voigt_Alone; }
inline bool Lorentzian_Alpha1(Int code) { return code == 1 || code == 2 || code == 5; }
inline bool Gaussian_Alpha1(Int code) { return code == 3 || code == 4 || code == 6; }
inline bool Lorentzian_Alpha2(Int code) { return code == 1 || code == 3; }
inline bool Gaussian_Alpha2(Int code) { return code == 2 || code == 4; }

// A Lorentzian fraction a pseudo-Voigt curve can hold.
inline bool Eta_In_Range(Real eta) { return eta >= 0 && eta <= 1; }

}  // namespace tessaly::Shapes
