#pragma once
// Pieces of JSON text for the machine-readable output (one object per line).
#include <optional>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tessaly::batch {

// A JSON string literal: quotes, backslash and control characters escaped
// (\" \\ \b \f \n \r \t, others as \u00XX). Bytes of valid UTF-8 pass
// through; every other byte (file names and sample names of the 8-bit era,
// such as Latin-1) is taken as Latin-1 and written as its UTF-8 form, so the
// line stays valid JSON.
std::string Json_String(std::string_view text);

// A JSON number that reads back to exactly the same extended real (the
// shortest such decimal), or null for NaN and infinities, which JSON cannot
// hold and this program never presents as results.
std::string Json_Number(Real v);
std::string Json_Number(std::optional<Real> v);

}  // namespace tessaly::batch
