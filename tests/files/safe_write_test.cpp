#include "files/safe_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/errors.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;  // a user without privileges on Debian

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a write as a user whom permissions bind: root ignores them, so under
// root the write runs in a child process that has become `nobody`. Returns
// "" when the write succeeded, else the message of the File_Error.
// file_size_limit > 0 makes writes fail past that size, as a full disk would.
std::string Write_As_User(const std::function<void()>& write, rlim_t file_size_limit = 0) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string result;
    if (::getuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) result = "cannot become nobody";
    if (file_size_limit > 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = file_size_limit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (result.empty()) {
      try {
        write();
      } catch (const File_Error& e) {
        result = e.what();
        if (result.empty()) result = "empty message";
      }
    }
    (void)!::write(channel[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

class SafeWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessaly_safe_write_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Give(dir_, 0755);
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    fs::remove_all(dir_);
  }
  // Hands a file or folder to the user the writes run as.
  static void Give(const fs::path& p, mode_t mode) {
    if (::getuid() == 0) {
      ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  fs::path Make(const std::string& name, const std::string& bytes, mode_t mode) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    Give(p, mode);
    return p;
  }
  long Entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  fs::path dir_;
};

TEST_F(SafeWrite, ReplacesTheFileKeepingItsPermissions) {
  const fs::path target = Make("p.dat", "previous", 0640);
  EXPECT_EQ(Write_As_User([&] { Write_File_Atomically(target.string(), "new content"); }), "");
  EXPECT_EQ(Slurp(target), "new content");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), 1);  // no stray file beside it
}

TEST_F(SafeWrite, KeepsOwnerAndGroupWhenRootSaves) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  const fs::path target = Make("p.dat", "previous", 0640);  // nobody's file
  Write_File_Atomically(target.string(), "new content");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeWrite, ReadOnlyTargetIsRefusedWithTheSystemsReason) {
  const fs::path target = Make("p.dat", "previous", 0444);
  const std::string message = Write_As_User([&] { Write_File_Atomically(target.string(), "new content"); });
  EXPECT_NE(message.find(target.string()), std::string::npos) << message;
  EXPECT_NE(message.find(std::strerror(EACCES)), std::string::npos) << message;
  EXPECT_EQ(Slurp(target), "previous");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(SafeWrite, DanglingLinkCreatesTheFileItPointsTo) {
  fs::create_directory(dir_ / "sub");
  Give(dir_ / "sub", 0755);
  fs::create_symlink("sub/real.dat", dir_ / "link.dat");      // relative
  fs::create_symlink(dir_ / "link.dat", dir_ / "chain.dat");  // a link to the link
  EXPECT_EQ(Write_As_User([&] { Write_File_Atomically((dir_ / "chain.dat").string(), "first"); }), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.dat"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.dat"));
  EXPECT_EQ(Slurp(dir_ / "sub" / "real.dat"), "first");
  // The link now leads to a file, which a second save replaces.
  EXPECT_EQ(Write_As_User([&] { Write_File_Atomically((dir_ / "link.dat").string(), "second"); }), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.dat"));
  EXPECT_EQ(Slurp(dir_ / "sub" / "real.dat"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator()), 1);

  // A link into a missing folder fails as a plain write would, leaving the
  // link alone.
  fs::create_symlink("nowhere/x.dat", dir_ / "lost.dat");
  EXPECT_THROW(Write_File_Atomically((dir_ / "lost.dat").string(), "x"), File_Error);
  EXPECT_TRUE(fs::is_symlink(dir_ / "lost.dat"));
}

TEST_F(SafeWrite, NonRegularTargetIsRefused) {
  const fs::path fifo = dir_ / "pipe.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_THROW(Write_File_Atomically(fifo.string(), "x"), File_Error);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_THROW(Write_File_Atomically(dir_.string(), "x"), File_Error);
}

// A folder that takes no new file cannot hold the copy beside the target;
// a writable target there is rewritten in place, as a plain overwrite would.
TEST_F(SafeWrite, FolderThatTakesNoNewFileWritesInPlace) {
  const fs::path target = Make("p.dat", "previous", 0644);
  Give(dir_, 0555);
  EXPECT_EQ(Write_As_User([&] { Write_File_Atomically(target.string(), "new content, longer than before"); }), "");
  EXPECT_EQ(Slurp(target), "new content, longer than before");
  EXPECT_EQ(Write_As_User([&] { Write_File_Atomically(target.string(), "short"); }), "");
  EXPECT_EQ(Slurp(target), "short");  // the tail of the longer content is cut
  EXPECT_EQ(Entries(), 1);

  // A new file cannot be made there at all.
  const std::string message =
      Write_As_User([&] { Write_File_Atomically((dir_ / "new.dat").string(), "x"); });
  EXPECT_NE(message.find(std::strerror(EACCES)), std::string::npos) << message;
}

TEST_F(SafeWrite, FailedWriteInPlacePutsThePreviousContentBack) {
  const fs::path target = Make("p.dat", "previous content", 0644);
  Give(dir_, 0555);
  const std::string message = Write_As_User(
      [&] { Write_File_Atomically(target.string(), std::string(200, 'n')); }, /*file_size_limit=*/40);
  EXPECT_NE(message.find("put back"), std::string::npos) << message;
  EXPECT_EQ(message.find("damaged"), std::string::npos) << message;
  EXPECT_EQ(Slurp(target), "previous content");
}

// A file written piece by piece: the target keeps its previous content until
// Commit, which puts the new one in place whole with the target's
// permissions; Abandon leaves the target as it was and nothing beside it.
TEST_F(SafeWrite, StagedFileReplacesTheTargetOnlyAtCommit) {
  const fs::path target = Make("p.LST", "previous", 0640);
  EXPECT_EQ(Write_As_User([&] {
              Staged_File f;
              f.Open(target.string());
              f.Write("first line\r\n");
              f.Write("second line\r\n");
              if (Slurp(target) != "previous" || Entries() != 2 || Slurp(f.Temporary_Path()) != "first line\r\nsecond line\r\n")
                throw File_Error("the target changed before the commit");
              f.Commit();
            }),
            "");
  EXPECT_EQ(Slurp(target), "first line\r\nsecond line\r\n");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), 1);
}

TEST_F(SafeWrite, AbandonedStagedFileLeavesNothing) {
  const fs::path target = Make("p.LST", "previous", 0644);
  {
    Staged_File f;
    f.Open(target.string());
    f.Write("half a listing");
    EXPECT_EQ(Entries(), 2);
    f.Abandon();
    EXPECT_EQ(Entries(), 1);
    f.Commit();  // nothing is open any more
  }
  {
    Staged_File f;
    f.Open(target.string());
    f.Write("never committed");
  }
  EXPECT_EQ(Slurp(target), "previous");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(SafeWrite, StagedFileRefusesAReadOnlyTargetAtOpen) {
  const fs::path target = Make("p.LST", "previous", 0444);
  const std::string message = Write_As_User([&] {
    Staged_File f;
    f.Open(target.string());
  });
  EXPECT_NE(message.find(std::strerror(EACCES)), std::string::npos) << message;
  EXPECT_EQ(Slurp(target), "previous");
  EXPECT_EQ(Entries(), 1);
}

}  // namespace
}  // namespace tessaly
