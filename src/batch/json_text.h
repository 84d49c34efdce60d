#pragma once
// Pieces of JSON text for the machine-readable output (one object per line).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tessaly::batch {

// A JSON string literal: quotes, backslash and control characters escaped
// (\" \\ \b \f \n \r \t, others as \u00XX). Bytes of valid UTF-8 pass
// through; every other byte XX (file names of the 8-bit era, such as
// Latin-1) is written as the escape \udcXX, a lone low surrogate that no
// UTF-8 text holds: the name reads back unambiguously, byte for byte
// (Python's os.fsencode does it).
std::string Json_String(std::string_view text);

// A JSON list of strings.
std::string Json_Strings(const std::vector<std::string>& texts);

// A JSON number that reads back to exactly the same extended real (the
// shortest such decimal), or null for NaN and infinities, which JSON cannot
// hold and this program never presents as results.
std::string Json_Number(Real v);
std::string Json_Number(std::optional<Real> v);

}  // namespace tessaly::batch
