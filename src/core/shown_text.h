#pragma once
// Text that came from a file, made safe to put into a message. A message
// reaches a terminal or a message box: a file's escape sequences must not
// clear the screen or print words of their own, and one bad token of a
// 40-megabyte file must not make a 40-megabyte message.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

// Longest piece of a file's text a message quotes, in bytes of the file.
inline constexpr std::size_t Max_Shown_Bytes = 64;

// The text with every byte that is not printable ASCII written as \xNN
// (ESC as \x1B, CR as \x0D, NUL as \x00; bytes of UTF-8 letters too, so
// that a cut never splits one into something a terminal misreads), cut
// after max_bytes bytes of the text with "..." after it.
std::string Escaped_Text(std::string_view text, std::size_t max_bytes = Max_Shown_Bytes);

// A name the user gave (a path) with its control bytes (below the space,
// and DEL) written as \xNN, its other bytes (letters of any language in
// UTF-8) as they are, and not cut.
std::string Without_Controls(std::string_view text);

// The same in double quotes: how a message quotes a value or a line of a
// file ("198,5", "12.5abc", "\x1B[2J...").
std::string Shown_Text(std::string_view text);

}  // namespace tessaly
