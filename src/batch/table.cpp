#include "batch/table.h"

namespace tessaly::batch {

std::string Table_Header(const Options&) { return ""; }

}  // namespace tessaly::batch
