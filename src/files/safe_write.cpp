#include "files/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/errors.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& path, const std::string& what, int err) {
  throw File_Error("Cannot write file \"" + path + "\": " + what + " (" + std::strerror(err) + ").");
}

// Follows symbolic links to the file they finally name, whether it exists
// or not (a dangling link names the file a plain overwrite would create).
std::string Follow_Links(const std::string& path) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (hops == 40) Fail(path, "too many symbolic links", ELOOP);
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size());
    if (n < 0) Fail(path, "cannot read the symbolic link", errno);
    const fs::path link(std::string(buffer.data(), static_cast<std::size_t>(n)));
    target = link.is_absolute() ? link.string() : (fs::path(target).parent_path() / link).string();
  }
}

bool Write_All(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string Read_All(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Rewrites an existing, writable target in place, for a folder that takes
// no new file. The previous content is kept in memory first; when the new
// one cannot be written whole, the old one is written back (it fitted on the
// disk before, so it usually fits again).
void Write_In_Place(const std::string& path, const std::string& target, const std::string& content) {
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) Fail(path, "cannot open it for writing", errno);
  std::string previous;
  try {
    previous = Read_All(fd);
  } catch (const std::system_error& e) {
    ::close(fd);
    Fail(path, "cannot read its previous content", e.code().value());
  }
  const bool written = ::lseek(fd, 0, SEEK_SET) == 0 && Write_All(fd, content) &&
                       ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0;
  if (written) {
    if (::close(fd) != 0) Fail(path, "cannot close it", errno);
    return;
  }
  const int err = errno;
  const bool restored = ::lseek(fd, 0, SEEK_SET) == 0 && Write_All(fd, previous) &&
                        ::ftruncate(fd, static_cast<off_t>(previous.size())) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  Fail(path,
       restored ? "the folder takes no new file, the file was rewritten in place, the write failed and "
                  "the previous content was put back"
                : "the folder takes no new file, the file was rewritten in place, the write failed and "
                  "the previous content could not be put back: the file may be damaged",
       err);
}

}  // namespace

void Write_File_Atomically(const std::string& path, const std::string& content) {
  const std::string target = Follow_Links(path);

  // What a plain overwrite would refuse is refused here too, before anything
  // is written: a read-only file, a folder, a pipe or a device.
  struct stat st{};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) Fail(path, "it is a folder", EISDIR);
    if (!S_ISREG(st.st_mode)) Fail(path, "it is not a regular file", EINVAL);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) Fail(path, "cannot open it for writing", errno);
  }

  const fs::path target_path(target);
  const fs::path dir = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + target_path.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');

  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    if (exists && (err == EACCES || err == EPERM)) return Write_In_Place(path, target, content);
    Fail(path, "cannot create a file in its folder", err);
  }
  temp.assign(name.data());

  auto abandon = [&](const std::string& what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    Fail(path, what, err);
  };

  if (!Write_All(fd, content)) abandon("write failed");
  const mode_t mode = exists ? (st.st_mode & 07777) : [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  // Keep the previous owner and group where the system lets us (root can
  // keep both, a user can keep a group they belong to), then the permissions
  // (a change of owner may clear some of them).
  if (exists && ::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  if (::fchmod(fd, mode) != 0) abandon("cannot set its permissions");
  if (::fsync(fd) != 0) abandon("cannot flush it to disk");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Fail(path, "cannot close it", err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    // A folder may let us create but not replace (sticky folders such as
    // /tmp keep other users' files): the target itself may still be writable.
    if (exists && (err == EACCES || err == EPERM)) return Write_In_Place(path, target, content);
    Fail(path, "cannot replace it", err);
  }
}

namespace {

// The checks Write_File_Atomically makes before writing: a folder, a pipe or
// a device, and a file its owner made read-only, are refused.
bool Check_Target(const std::string& path, const std::string& target, struct stat& st) {
  if (::stat(target.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) Fail(path, "it is a folder", EISDIR);
  if (!S_ISREG(st.st_mode)) Fail(path, "it is not a regular file", EINVAL);
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) Fail(path, "cannot open it for writing", errno);
  return true;
}

}  // namespace

void Staged_File::Open(const std::string& path) {
  Abandon();
  path_ = path;
  target_ = Follow_Links(path);
  existed_ = Check_Target(path, target_, previous_);
  content_.clear();

  const fs::path target_path(target_);
  const fs::path dir = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + target_path.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    // The content then waits in memory for an in-place write at Commit.
    if (!(existed_ && (err == EACCES || err == EPERM))) Fail(path, "cannot create a file in its folder", err);
  } else {
    fd_ = fd;
    temp_.assign(name.data());
  }
  open_ = true;
}

void Staged_File::Write(std::string_view text) {
  if (!open_ || text.empty()) return;
  content_.append(text);
  if (fd_ >= 0 && !Write_All(fd_, std::string(text))) Fail(path_, "write failed", errno);
}

void Staged_File::Commit() {
  if (!open_) return;
  if (fd_ < 0) {
    open_ = false;
    Write_In_Place(path_, target_, content_);
    content_.clear();
    return;
  }
  auto fail = [this](const std::string& what) {
    const int err = errno;
    Abandon();
    Fail(path_, what, err);
  };
  const mode_t mode = existed_ ? (previous_.st_mode & 07777) : [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  if (existed_ && ::fchown(fd_, previous_.st_uid, previous_.st_gid) != 0)
    (void)::fchown(fd_, static_cast<uid_t>(-1), previous_.st_gid);
  if (::fchmod(fd_, mode) != 0) fail("cannot set its permissions");
  if (::fsync(fd_) != 0) fail("cannot flush it to disk");
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot close it");
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    open_ = false;
    if (existed_ && (err == EACCES || err == EPERM)) {
      Write_In_Place(path_, target_, content_);
      content_.clear();
      return;
    }
    content_.clear();
    Fail(path_, "cannot replace it", err);
  }
  temp_.clear();
  content_.clear();
  open_ = false;
}

void Staged_File::Abandon() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  content_.clear();
  open_ = false;
}

}  // namespace tessaly
