#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace tessaly {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& kind, const std::string& cause) {
  throw File_Error("Cannot load " + kind + " \"" + path + "\": " + cause);
}

std::string System_Cause(int err) { return std::string(std::strerror(err)) + "."; }

const char* Not_Regular(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file.";
  if (S_ISFIFO(mode)) return "it is a named pipe, not a regular file.";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file.";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file.";
  return "it is not a regular file.";
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string Read_Regular_File(const std::string& path, const std::string& kind, std::size_t max_bytes) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait until
  // some process opens it for writing. O_NOCTTY: a terminal device must not
  // become the program's controlling terminal.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) Refuse(path, kind, System_Cause(errno));
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) Refuse(path, kind, System_Cause(errno));
  if (!S_ISREG(st.st_mode)) Refuse(path, kind, Not_Regular(st.st_mode));
  const auto too_large = [&] {
    Refuse(path, kind, "it is larger than " + std::to_string(max_bytes) + " bytes.");
  };
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) too_large();
  // A regular file ignores O_NONBLOCK; clear it all the same so that reads
  // behave plainly on every file system.
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));  // at most max_bytes
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Refuse(path, kind, "read error (" + std::string(std::strerror(errno)) + ").");
    }
    if (static_cast<std::size_t>(n) > max_bytes - content.size()) too_large();
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace tessaly
