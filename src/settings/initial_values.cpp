#include "settings/initial_values.h"

#include "core/errors.h"

namespace tessaly {

// Comes with the results files.
void Load_Initial_Values_File(App_State&, const std::string& path) {
  throw File_Error("Cannot read initial values from " + path + ": not available yet.");
}

}  // namespace tessaly
