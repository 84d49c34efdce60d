#pragma once
// The pattern file: a measured powder pattern at a constant 2-theta step.
//
//   line 1   count, a field read and discarded, step ("1001   3.0    0.0200    4778")
//   line 2   ignored ("0")
//   line 3   sample description, kept byte for byte
//   line 4   2-theta of the first point
//   5 to 7   ignored ("0.000")
//   8 on     the intensities, any number per line
//
// Lines end with CR LF when written; CR LF or LF are read. Numbers always use
// the point as decimal separator.
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace tessaly::TForm2 {

// Reads the pattern file at path into the pattern variables, keeps or resets
// the fitted range, and makes path the current File_Name. All or nothing: a
// file that cannot be read or taken (missing, unreadable, no points, a step
// that reads 0, a declared count the file cannot hold, a number out of
// range) throws File_Error naming the file and the cause and leaves the state
// untouched. Anything that is not a regular file (a folder, a named pipe, a
// device, a socket) is refused before a byte is read.
void Charge_Fichier(App_State& s, const std::string& path);

// The same for the text of a pattern file already in memory; path is what
// becomes File_Name and what the messages name.
void Take_Pattern_Text(App_State& s, const std::string& path, std::string_view text);

// The text of the pattern file for the current pattern.
std::string Pattern_Text(const App_State& s);

// Writes the current pattern to path, whole or not at all. Throws File_Error.
void Sauve_Fichier(const App_State& s, const std::string& path);

}  // namespace tessaly::TForm2
