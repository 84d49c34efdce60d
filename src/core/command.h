#pragma once
// The window boundary: every handler runs its command through Run_Command,
// so an error stops the command, is shown in one error box and leaves the
// program usable.
#include <exception>
#include <string>

#include "core/errors.h"
#include "core/ui.h"

namespace tessaly {

// Runs command(); returns false when it stopped on an error, after showing it.
template <class F>
bool Run_Command(Ui& ui, F&& command) {
  try {
    command();
    return true;
  } catch (const Command_Cancelled&) {
  } catch (const Error& e) {
    ui.Error_Box(e.what());
  } catch (const std::bad_alloc&) {
    ui.Error_Box("Out of memory.");
  } catch (const std::exception& e) {
    ui.Error_Box(e.what());
  }
  return false;
}

}  // namespace tessaly
