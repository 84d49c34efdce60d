#pragma once
// Taking an initial-values file (<base>.KV<n>) back: its pattern, its fitted
// range and its curve table, as "Load previously saved initial values" does,
// without any window. The settings window shows the result; the batch front
// end refines it.
#include <string>

#include "core/app_state.h"
#include "files/initial_values_text.h"
#include "files/instrument_file.h"

namespace tessaly {

// Reads the initial-values file at `path` and the pattern file it names, and
// takes both into `s`: pattern, fitted range, curve count (with the count
// processing when it changes), positions, intensities, FWHMs, shapes,
// statuses and the four status counts, K-alpha2 values derived. All or
// nothing: a file that cannot be read or taken throws File_Error naming the
// file and the cause, and `s` is unchanged. Does not compute the fit quality
// and does not draw.
void Load_Initial_Values_File(App_State& s, const std::string& path);
// The same, with the answers to what a foreign pattern file leaves open
// (which scan, whether to resample, whether its anode sets the radiation).
void Load_Initial_Values_File(App_State& s, const std::string& path, Pattern_Choices& choices);

// The same with the items already read, such as one model taken over by many
// patterns (its pattern_path set to each). `path` names the initial-values
// file in messages. All or nothing, as above.
void Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path,
                         Pattern_Choices& choices);
void Take_Initial_Values(App_State& s, const Saved_Initial_Values& saved, const std::string& path);

}  // namespace tessaly
