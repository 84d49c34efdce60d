#pragma once
// Reading a whole input file, refusing anything that is not a regular file.
#include <cstddef>
#include <limits>
#include <string>

namespace tessaly {

// The whole content of the file at path. Before a byte is read, a path that
// is not a regular file is refused: a folder, a named pipe (whose reading
// would wait for a writer for ever), a device (/dev/zero never ends), a
// socket. Opening does not wait on a pipe. Symbolic links are followed.
// A file larger than max_bytes is refused too, from its size before reading,
// or as soon as a growing file passes it.
// Throws File_Error "Cannot load <kind> "<path>": <cause>", where kind names
// the file for the user ("pattern file"; "initial values from" gives
// "Cannot load initial values from "<path>": ...").
std::string Read_Regular_File(const std::string& path, const std::string& kind,
                              std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace tessaly
