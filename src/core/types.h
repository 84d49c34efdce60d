#pragma once
// Basic types shared by every part of the program.
#include <cstdint>
#include <limits>
#include <vector>

namespace tessaly {

// Every angle, intensity, width and parameter is an 80-bit x87 extended real.
using Real = long double;
static_assert(sizeof(Real) >= 10 && std::numeric_limits<Real>::digits == 64,
              "Tessaly needs the 80-bit extended real of x86-64");

// Whole numbers are 32-bit signed.
using Int = std::int32_t;

// Arrays of the application state are indexed from 1: element 0 is allocated
// and carries no data (except row 0 of Curve_Profile, the background).
using Real_Array = std::vector<Real>;
using Int_Array = std::vector<Int>;

}  // namespace tessaly
