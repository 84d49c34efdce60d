/*
 * A wait for a window event ends the refinement by throwing an Error.
 */
#include "batch/batch_ui.h"

#include "core/errors.h"

namespace tessaly::batch {

void Batch_Ui::Wait_For_Event() {
  throw Error("The refinement waited for a window event, which never comes without windows.");
}

}  // namespace tessaly::batch
