#pragma once
// EXPECT_NEAR for 80-bit reals: GoogleTest's own compares in double, which
// cannot see differences below 1e-16 of the values.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/types.h"

namespace tessaly::testing {

inline ::testing::AssertionResult Real_Near(const char* a_text, const char* b_text, const char* tolerance_text,
                                            Real a, Real b, Real tolerance) {
  const Real difference = std::fabs(a - b);
  if (difference <= tolerance) return ::testing::AssertionSuccess();  // false for NaN
  std::ostringstream out;
  out.precision(21);
  out << a_text << " = " << a << "\n" << b_text << " = " << b << "\ndiffer by " << difference << ", more than "
      << tolerance_text << " = " << tolerance;
  return ::testing::AssertionFailure() << out.str();
}

}  // namespace tessaly::testing

#define EXPECT_REAL_NEAR(a, b, tolerance) EXPECT_PRED_FORMAT3(::tessaly::testing::Real_Near, a, b, tolerance)
#define ASSERT_REAL_NEAR(a, b, tolerance) ASSERT_PRED_FORMAT3(::tessaly::testing::Real_Near, a, b, tolerance)
