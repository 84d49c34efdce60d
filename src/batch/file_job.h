#pragma once
// One file of a batch: its own application state, loaded, evaluated and
// refined through the same routines as the windows, and the text it reports.
#include <string>

#include "batch/options.h"
#include "batch/output_order.h"

namespace tessaly::batch {

enum class File_Status {
  Ok,         // ended normally
  Failed,     // the refinement failed (exit status 1)
  Bad_Input,  // the file could not be taken (exit status 2)
};

struct File_Result {
  File_Status status = File_Status::Ok;
  std::string output;       // the line for stdout, with its line end
  std::string diagnostics;  // lines for stderr, each naming the file
};

// Runs options.command on the initial-values file `path`, job `job` of the
// run. Never throws: every error becomes the result's status and texts.
File_Result Process_File(const Options& options, const std::string& path, std::size_t job,
                         Output_Order& order);

}  // namespace tessaly::batch
