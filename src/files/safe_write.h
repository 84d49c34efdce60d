#pragma once
// Writing a file whole or not at all.
#include <string>

namespace tessaly {

// Writes content to a new file beside path, flushes it to disk and renames it
// over path, so that a failure at any point leaves the previous file intact.
// A path that is a symbolic link writes the file it points to. Throws
// File_Error naming the file and the cause.
void Write_File_Atomically(const std::string& path, const std::string& content);

}  // namespace tessaly
