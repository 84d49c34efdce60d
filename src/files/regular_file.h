#pragma once
// Reading a whole input file, refusing anything that is not a regular file.
#include <string>

namespace tessaly {

// The whole content of the file at path. Before a byte is read, a path that
// is not a regular file is refused: a folder, a named pipe (whose reading
// would wait for a writer for ever), a device (/dev/zero never ends), a
// socket. Opening does not wait on a pipe. Symbolic links are followed.
// Throws File_Error "Cannot load <kind> "<path>": <cause>", where kind names
// the file for the user ("pattern file", "initial-values file").
std::string Read_Regular_File(const std::string& path, const std::string& kind);

}  // namespace tessaly
