#pragma once
// The results files beside the pattern file: the initial-values file
// (<base>.KV<n>, read back by "Load previously saved initial values") and the
// fit file (<base>.FIT, observed, calculated and elementary profiles over the
// fitted range). The calculation listing (<base>.LST) takes its name from the
// same rule.
#include <string>

#include "core/app_state.h"

namespace tessaly {

// The base of every output name: File_Name without everything from the first
// "." of its file-name part onward (a file name without "." is used whole),
// then `extension` (".LST", ".FIT", ".KV3"). Both "/" and "\" separate path
// parts, so names read from files written elsewhere keep their folder.
std::string Output_File_Name(const std::string& file_name, const std::string& extension);

// Where an output file of `s` goes: Output_File_Name(s.File_Name, extension),
// moved into s.Output_Folder when one is set (same file name, other folder).
std::string Output_File_Name(const App_State& s, const std::string& extension);

// Writes <base>.KV<Nb_Curves> for the current curve table, whole or not at
// all; its last line is "Reliability factor: " + reliability_text. Sets
// Out_Line and Output_Name. Throws File_Error.
void Write_Initial_Values_File(App_State& s, const std::string& reliability_text);

// Writes <base>.FIT from the current fitted range and profiles, whole or not
// at all; its third line is "Reliability factor: " + reliability_text. Sets
// Output_Name. Throws File_Error.
void Write_Fit_File(App_State& s, const std::string& reliability_text);

}  // namespace tessaly
