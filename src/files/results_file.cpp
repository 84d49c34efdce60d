#include "files/results_file.h"

#include "core/errors.h"

namespace tessaly {

std::string Output_File_Name(const std::string& file_name, const std::string& extension) {
  const auto part = file_name.find_last_of("/\\");
  const auto name_start = part == std::string::npos ? 0 : part + 1;
  const auto dot = file_name.find('.', name_start);
  return file_name.substr(0, dot) + extension;
}

// The writers come with the results files; until then a caller learns that
// nothing was written.
void Write_Initial_Values_File(App_State&, const std::string&) {
  throw File_Error("Writing the initial-values file is not available yet.");
}

void Write_Fit_File(App_State&, const std::string&) {
  throw File_Error("Writing the fit file is not available yet.");
}

std::string Output_File_Name(const App_State& s, const std::string& extension) {
  const std::string name = Output_File_Name(s.File_Name, extension);
  if (s.Output_Folder.empty()) return name;
  const auto part = name.find_last_of("/\\");
  const std::string leaf = part == std::string::npos ? name : name.substr(part + 1);
  const char last = s.Output_Folder.back();
  return last == '/' || last == '\\' ? s.Output_Folder + leaf : s.Output_Folder + "/" + leaf;
}

}  // namespace tessaly
