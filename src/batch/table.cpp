#include "batch/table.h"

namespace tessaly::batch {

namespace {

std::vector<std::string> Leading_Names(const Options& o) {
  if (o.models.empty()) return {"file", "outcome"};
  return {"file", "model", "index", "start_from", "outcome"};
}

Real Scherrer_K(const Options& o) { return o.scherrer_k.value_or(Integral_Breadth_K); }

}  // namespace

std::string Table_Header(const Options& o, bool profiles) {
  return Results_Csv_Header(Leading_Names(o), Scherrer_K(o), o.weighting, profiles);
}

std::string Table_Rows(const Options& o, const std::string& file, const Model_Start* model,
                       const std::string& outcome, const Results_Table* table, bool profiles) {
  std::vector<std::string> leading{file};
  if (!o.models.empty()) {
    leading.push_back(model ? model->model : "");
    leading.push_back(model ? std::to_string(model->index) : "");
    leading.push_back(model ? std::to_string(model->start_from) : "");
  }
  leading.push_back(outcome);
  if (table && !table->curves.empty()) {
    // The Scherrer size only when --scherrer asks for it, as in the JSON.
    if (o.scherrer_k) return Results_Csv_Rows(leading, *table, profiles);
    Results_Table without_size = *table;
    for (Curve_Result& c : without_size.curves) c.scherrer_nm.reset();
    return Results_Csv_Rows(leading, without_size, profiles);
  }
  // As many empty cells as the header has columns after the leading ones
  // (its names hold no commas).
  const std::string header = Table_Header(o, profiles);
  std::size_t columns = 1;
  for (const char c : header)
    if (c == ',') ++columns;
  std::string row;
  for (std::size_t i = 0; i < columns; ++i) {
    if (i > 0) row += ",";
    if (i < leading.size()) row += Csv_Cell(leading[i]);
  }
  return row + "\r\n";
}

}  // namespace tessaly::batch
