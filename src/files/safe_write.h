#pragma once
// Writing a file whole or not at all.
#include <string>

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

}  // namespace tessaly
