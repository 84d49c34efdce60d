#pragma once
// Taking an initial-values file (<base>.KV<n>) back: its pattern, its fitted
// range and its curve table, as "Load previously saved initial values" does,
// without any window. The settings window shows the result; the batch front
// end refines it.
#include <string>

#include "core/app_state.h"
#include "files/initial_values_text.h"
#include "files/instrument_file.h"
#include "files/pattern_file.h"

namespace tessaly {

// Reads the initial-values file at `path` and the pattern file it names, and
// takes both into `s`: pattern, fitted range, curve count (with the count
// processing when it changes), positions, intensities, FWHMs, shapes,
// statuses and the four status counts, K-alpha2 values derived. The file is
// read in its own layout, and the monochromatism (Alpha1_Only) follows it.
// All or nothing: a file that cannot be read or taken throws File_Error
// naming the file and the cause, and `s` is unchanged. Does not compute the
// fit quality and does not draw.
//
// Returns what the user must be told of a load that succeeded: the
// monochromatism changed to the file's, saved limits that were crossed or
// lay outside the pattern, values of the pattern file beyond its count.
TForm2::Load_Warnings Load_Initial_Values_File(App_State& s, const std::string& path);
// The same, with the answers to what a foreign pattern file leaves open
// (which scan, whether to resample, whether its anode sets the radiation).
TForm2::Load_Warnings Load_Initial_Values_File(App_State& s, const std::string& path, Pattern_Choices& choices);

// The full path of the pattern file that the initial-values file at `path`
// names, found as a load finds it; empty when the file cannot be read.
std::string Named_Pattern_Path(const std::string& path);

// The same with the items already read, such as one model taken over by many
// patterns (its pattern_path set to each). `path` names the initial-values
// file in messages. All or nothing, with the warnings, as above.
TForm2::Load_Warnings Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path,
                                          Pattern_Choices& choices);
TForm2::Load_Warnings Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path);

}  // namespace tessaly
