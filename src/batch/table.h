#pragma once
// The --table file: one CSV row per curve of every file, the file name
// first, with the numbers of the results table (fit/results_table.h), the
// same the JSON output and the windows' "Export results..." give.
#include <string>

#include "batch/file_job.h"
#include "batch/options.h"
#include "fit/results_table.h"

namespace tessaly::batch {

// The header line: file, then for a model run its model, the pattern's
// index in its series and the index it started from, then the outcome, then
// the curve and statistics columns.
// With `profiles`, the columns of the etas and of the background too.
std::string Table_Header(const Options& o, bool profiles = false);

// The rows of one file: one per curve of `table`, or, without a table (the
// file could not be taken, or its curves cannot be evaluated), one row with
// the leading columns and empty cells.
std::string Table_Rows(const Options& o, const std::string& file, const Model_Start* model,
                       const std::string& outcome, const Results_Table* table, bool profiles = false);

}  // namespace tessaly::batch
