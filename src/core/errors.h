#pragma once
// The few error types of the program. A command that meets one of them stops;
// the window that ran the command shows the message in an error box.
#include <stdexcept>
#include <string>

namespace tessaly {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A floating-point fault that the hardware would trap on other platforms:
// division by zero, arc sine beyond 1, square root of a negative number,
// a result that is not a finite number.
struct Float_Error : Error {
  using Error::Error;
};

// A real that cannot become the whole number asked for (integer rounding
// beyond the 32-bit range).
struct Conversion_Error : Error {
  using Error::Error;
};

// A file that cannot be opened, read, created or written, or whose content
// cannot be taken.
struct File_Error : Error {
  using Error::Error;
};

// The user declined a question the command asked (which scan of a file,
// whether to resample it): the command stops, nothing changes and nothing
// more is shown. Deliberately not an Error.
struct Command_Cancelled {};

}  // namespace tessaly
