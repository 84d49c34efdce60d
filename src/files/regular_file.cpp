#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace tessaly {
namespace {

std::string System_Cause(int err) { return std::string(std::strerror(err)) + "."; }

const char* Not_Regular(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file.";
  if (S_ISFIFO(mode)) return "it is a named pipe, not a regular file.";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file.";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file.";
  return "it is not a regular file.";
}

}  // namespace

Regular_File_Reader::Regular_File_Reader(const std::string& path, const std::string& kind)
    : path_(path), kind_(kind) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait until
  // some process opens it for writing. O_NOCTTY: a terminal device must not
  // become the program's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) Refuse(System_Cause(errno));
  try {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) Refuse(System_Cause(errno));
    if (!S_ISREG(st.st_mode)) Refuse(Not_Regular(st.st_mode));
    size_ = static_cast<unsigned long long>(st.st_size > 0 ? st.st_size : 0);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  // A regular file ignores O_NONBLOCK; clear it all the same so that reads
  // behave plainly on every file system.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

Regular_File_Reader::~Regular_File_Reader() {
  if (fd_ >= 0) ::close(fd_);
}

void Regular_File_Reader::Refuse(const std::string& cause) const {
  throw File_Error("Cannot load " + kind_ + " \"" + path_ + "\": " + cause);
}

std::size_t Regular_File_Reader::Read(char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    Refuse("read error (" + std::string(std::strerror(errno)) + ").");
  }
}

std::string Read_Regular_File(const std::string& path, const std::string& kind, std::size_t max_bytes) {
  Regular_File_Reader file(path, kind);
  const auto too_large = [&] { file.Refuse("it is larger than " + std::to_string(max_bytes) + " bytes."); };
  if (file.Size() > max_bytes) too_large();
  std::string content;
  content.reserve(static_cast<std::size_t>(file.Size()));  // at most max_bytes
  char buffer[65536];
  for (;;) {
    const std::size_t n = file.Read(buffer, sizeof buffer);
    if (n == 0) break;
    if (n > max_bytes - content.size()) too_large();
    content.append(buffer, n);
  }
  return content;
}

}  // namespace tessaly
