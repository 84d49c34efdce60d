#pragma once
// The --table file: one CSV row per curve of every file, file name first.
#include <string>

#include "batch/options.h"

namespace tessaly::batch {

// The header line of the table, with its line end.
std::string Table_Header(const Options& o);

}  // namespace tessaly::batch
