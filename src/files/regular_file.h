#pragma once
// Reading an input file, refusing anything that is not a regular file.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "core/shown_text.h"

namespace tessaly {

// An input file open for reading in pieces. Before a byte is read, a path
// that is not a regular file is refused: a folder, a named pipe (whose
// reading would wait for a writer for ever), a device (/dev/zero never
// ends), a socket. Opening does not wait on a pipe. Symbolic links are
// followed. Errors throw File_Error "Cannot load <kind> "<path>": <cause>",
// where kind names the file for the user ("pattern file"; "initial values
// from" gives "Cannot load initial values from "<path>": ...").
class Regular_File_Reader {
 public:
  Regular_File_Reader(const std::string& path, const std::string& kind);
  ~Regular_File_Reader();
  Regular_File_Reader(const Regular_File_Reader&) = delete;
  Regular_File_Reader& operator=(const Regular_File_Reader&) = delete;

  // The size the file had when it was opened.
  unsigned long long Size() const { return size_; }
  // Up to n bytes into buffer; 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t n);
  [[noreturn]] void Refuse(const std::string& cause) const;

 private:
  std::string path_;
  std::string kind_;
  int fd_ = -1;
  unsigned long long size_ = 0;
};

// The whole content of the file at path, with the checks above. A file
// larger than max_bytes is refused too, from its size before reading, or as
// soon as a growing file passes it.
std::string Read_Regular_File(const std::string& path, const std::string& kind,
                              std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace tessaly
