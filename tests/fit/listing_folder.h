#pragma once
// A fresh folder per test, the working folder while the test runs, so that
// the pattern can be named quartz.xy there and a listing's "File:" line does
// not depend on where the tests run; and the bytes of what a refinement
// wrote there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/app_state.h"

namespace tessaly::testing {

inline std::string Read_Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A reference file of tests/fit/data.
inline std::string Expected(const std::string& name) {
  return Read_Bytes(std::filesystem::path(TESSALY_TEST_DATA) / name);
}

class Listing_Folder_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) / (std::string("tessaly_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_dir_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(dir_);
  }

  // The pattern is quartz.xy in the test's folder; the listing quartz.LST.
  void Name_Pattern(App_State& s, int output_level = Output_Maxi) {
    s.File_Name = "quartz.xy";
    s.Sample_Name = "Synthetic quartz";
    s.Output_Level = output_level;
  }
  std::filesystem::path Listing_Path() const { return dir_ / "quartz.LST"; }
  std::string Listing() const { return Read_Bytes(Listing_Path()); }
  // The names of the files in the folder, sorted.
  std::vector<std::string> Files_Written() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_, previous_dir_;
};

}  // namespace tessaly::testing
