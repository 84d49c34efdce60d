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
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"

namespace tessaly::TForm2 {

// Limits of what a pattern file may hold. The file is read in pieces, so the
// memory a load takes is the intensities (16 bytes a point) and one header
// line at most, whatever the file holds.
inline constexpr std::size_t Max_Header_Line_Bytes = 65536;  // each of lines 1 to 7
inline constexpr std::size_t Max_Value_Chars = 1024;         // one intensity as written
inline constexpr long long Max_Pattern_Points = 10000000;

// What a load that succeeded has to tell the user: one sentence each, naming
// the file; empty when the file held exactly what its header declares.
using Load_Warnings = std::vector<std::string>;

// The full path of a file named relative to the current folder: the results
// files name their pattern by it on their first line, so that they can be
// read back from any folder. A name whose folder cannot be known stays as
// given.
std::string Full_Path(const std::string& path);

// The fitted range after a new pattern has come: a first load selects the
// whole pattern; a range strictly inside the new pattern stays; a limit on or
// beyond an end moves to that end.
void Keep_Range_In_Pattern(App_State& s);

// Reads the pattern file at path into the pattern variables, keeps or resets
// the fitted range, and makes path, made full from the current folder when
// it is relative, the current File_Name. All or nothing: a
// file that cannot be read or taken throws File_Error naming the file and
// the cause, with the line and its text where one is at fault, and leaves
// the state untouched. Refused: anything that is not a regular file (a
// folder, a named pipe, a device, a socket, before a byte is read); a header
// number that cannot be read (count, second field, step, start); no points,
// a step that reads 0; a declared count that the file's size cannot hold
// (each value takes a character and a separator), checked before anything
// is allocated; a value that is not wholly a number (values are separated by
// blanks: "n/a", "NaN", "198,5" and "12.5abc" are refused); a number out of
// range; fewer values than declared; a line or value beyond the limits
// above. Values after the declared count are not loaded, and the returned
// warning says so.
Load_Warnings Charge_Fichier(App_State& s, const std::string& path);

// The same for the text of a pattern file already in memory; path is what
// becomes File_Name and what the messages name.
Load_Warnings Take_Pattern_Text(App_State& s, const std::string& path, std::string_view text);

// The text of the pattern file for the current pattern.
std::string Pattern_Text(const App_State& s);

// Writes the current pattern to path, whole or not at all. Throws File_Error.
void Sauve_Fichier(const App_State& s, const std::string& path);

}  // namespace tessaly::TForm2
