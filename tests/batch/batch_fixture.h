#pragma once
// What the GoogleTest suites of tessaly-batch share: a scratch folder, the
// series files, and a way to run the built program and collect its exit
// status, stdout and stderr.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "series_files.h"

namespace tessaly::testing {

struct Run_Result {
  int status = -1;
  std::string out, err;
};

// Runs tessaly-batch with `args` in `dir`; stdin is empty, stdout and stderr
// are files (so never a terminal: no progress line).
inline Run_Result Run_Batch(const std::vector<std::string>& args, const fs::path& dir) {
  const fs::path out_file = dir / "stdout.txt", err_file = dir / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string exe = TESSALY_BATCH_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  Run_Result r;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = File_Bytes(out_file);
  r.err = File_Bytes(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A fresh scratch folder per test, removed afterwards.
class Batch_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tessaly_batch_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Writes the five-curve pattern `name` and its initial-values file
  // `kv_name` (the guess of Starting_Guess); returns the .KVn path.
  fs::path Five_Curve_Series_File(const std::string& name, const std::string& kv_name, unsigned seed = 1,
                                  std::vector<Real>* observed = nullptr) {
    Put_File(dir_ / name, Pattern_Text(20, 0.02L, 301, Five_Peaks(), 15, seed, observed));
    const fs::path kv = dir_ / kv_name;
    Put_File(kv, Initial_Values_Text((dir_ / name).string(), 20, 26, Starting_Guess(Five_Peaks())));
    return kv;
  }
  fs::path dir_;
};

}  // namespace tessaly::testing
