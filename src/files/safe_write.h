#pragma once
// Writing a file whole or not at all.
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tessaly {

// Writes content to path so that a failure leaves the previous file intact.
// The content goes to a new file beside the target, is flushed to disk and
// renamed over it; the result otherwise looks like a plain overwrite:
//  - a target that is not writable (its owner made it read-only) is refused
//    with the system's reason, and so is a target that is not a regular file;
//  - a symbolic link writes the file it points to, also a dangling one, which
//    creates that file;
//  - the previous file's permissions, and its owner and group where the
//    system allows, stay;
//  - when the folder refuses new files (or the rename) but the target itself
//    is writable, the target is rewritten in place. That path cannot be
//    atomic: if the write then fails, the previous content is written back
//    as far as the disk allows, and the message says whether that worked.
// Throws File_Error naming the file and the cause.
void Write_File_Atomically(const std::string& path, const std::string& content);

// A file written piece by piece over a long operation and put in place whole
// at its end, by the rules of Write_File_Atomically: the pieces go to a new
// file beside the target (created by Open, so that a folder or a target that
// refuses the file is found before the operation starts), and Commit flushes
// it to disk and renames it over the target. Until then the target keeps its
// previous content, whatever happens to this process or to another one
// writing the same name (the last Commit wins, whole). Abandon, or the
// destructor without a Commit, removes the temporary file. A folder that
// takes no new file while the target is writable gets the content at Commit,
// rewritten in place. Every failure throws File_Error naming the file.
class Staged_File {
 public:
  Staged_File() = default;
  Staged_File(const Staged_File&) = delete;
  Staged_File& operator=(const Staged_File&) = delete;
  ~Staged_File() { Abandon(); }

  void Open(const std::string& path);
  bool Is_Open() const { return open_; }
  // Appends text; a write that fails leaves the file open for Abandon.
  void Write(std::string_view text);
  // Puts the content in place and closes; nothing happens when not open.
  void Commit();
  // Drops the content and the temporary file; the target stays as it was.
  void Abandon() noexcept;
  // The temporary file beside the target (empty when none exists).
  const std::string& Temporary_Path() const { return temp_; }

 private:
  bool open_ = false;
  int fd_ = -1;
  std::string path_, target_, temp_, content_;
  bool existed_ = false;
  struct stat previous_ {};
};

}  // namespace tessaly
