#include "files/pattern_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/errors.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class PatternFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessaly_pattern_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Data(const std::string& name) { return std::string(TESSALY_TEST_DATA) + "/" + name; }

  fs::path dir_;
};

TEST_F(PatternFile, ReadsHeaderSampleAndIntensities) {
  App_State s;
  TForm2::Charge_Fichier(s, Data("seven_points.dat"));
  EXPECT_EQ(s.Nb_Points_Pattern, 7);
  EXPECT_EQ(s.Pattern_Step, 0.02L);
  EXPECT_EQ(s.Pattern_Start, 10);
  EXPECT_EQ(s.Pattern_End, 6 * 0.02L + 10);
  EXPECT_EQ(s.Sample_Name, "quartz \xe9" "chantillon");  // 8-bit bytes kept
  const Real expected[] = {0, 100, 120.5L, 300, 250.3L, 130, 110, 105};
  ASSERT_EQ(s.Pattern_Intensity.size(), 8u);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(s.Pattern_Intensity[i], expected[i]) << i;
  EXPECT_EQ(s.File_Name, Data("seven_points.dat"));
}

TEST_F(PatternFile, HeaderQuirksAndFreeDataLayout) {
  // LF line ends, the step written as .02 with no fourth field, a start with
  // leading blanks, any number of values a line, tabs between them.
  App_State s;
  TForm2::Charge_Fichier(
      s, Write("quirks.dat", "7 3.0 .02\n0\nlf only\n   10\n\n\n\n120 130.5\t140.5\n12.5\n\n  1 2 3e0\n"));
  EXPECT_EQ(s.Nb_Points_Pattern, 7);
  EXPECT_EQ(s.Pattern_Step, 0.02L);
  EXPECT_EQ(s.Sample_Name, "lf only");
  EXPECT_EQ(s.Pattern_Start, 10);
  EXPECT_EQ(s.Pattern_Intensity, (Real_Array{0, 120, 130.5L, 140.5L, 12.5L, 1, 2, 3}));
}

TEST_F(PatternFile, StepAfterSignReadsZeroAndIsRefused) {
  App_State s;
  EXPECT_THROW(TForm2::Charge_Fichier(s, Write("signed.dat", "3 3.0 -0.02\n0\nx\n10\n\n\n\n1 2 3\n")), File_Error);
}

TEST_F(PatternFile, WritesTheExactLayout) {
  App_State s;
  s.Nb_Points_Pattern = 7;
  s.Pattern_Step = 0.02L;
  s.Pattern_Start = 10;
  s.Sample_Name = "quartz";
  s.Pattern_Intensity = {0, 100, 120.5L, 300, 250.25L, 130, 110, 105};
  EXPECT_EQ(TForm2::Pattern_Text(s),
            "7   3.0    0.0200    4778\r\n0\r\nquartz\r\n10.0000\r\n0.000\r\n0.000\r\n0.000\r\n"
            "100.0   120.5   300.0   250.3   130.0   \r\n110.0   105.0   \r\n");
}

TEST_F(PatternFile, LastDataLineByCount) {
  struct Case {
    int points;
    const char* data;
  } cases[] = {
      {10, "1.0   1.0   1.0   1.0   1.0   \r\n1.0   1.0   1.0   1.0   1.0   \r\n\r\n"},
      {12, "1.0   1.0   1.0   1.0   1.0   \r\n1.0   1.0   1.0   1.0   1.0   \r\n1.0   1.0   \r\n"},
      {1, "1.0   \r\n"},
  };
  for (const auto& c : cases) {
    App_State s;
    s.Nb_Points_Pattern = c.points;
    s.Pattern_Step = 0.02L;
    s.Pattern_Start = 10;
    s.Pattern_Intensity.assign(c.points + 1, 1);
    const std::string text = TForm2::Pattern_Text(s);
    const std::string header_end = "0.000\r\n0.000\r\n0.000\r\n";
    EXPECT_EQ(text.substr(text.find(header_end) + header_end.size()), c.data) << c.points;
  }
}

TEST_F(PatternFile, WriteThenReadGivesThePatternBackRounded) {
  App_State s;
  TForm2::Charge_Fichier(s, Data("seven_points.dat"));
  const std::string out = (dir_ / "copy.dat").string();
  TForm2::Sauve_Fichier(s, out);
  EXPECT_EQ(Slurp(out), Slurp(Data("seven_points.dat")));
  App_State t;
  TForm2::Charge_Fichier(t, out);
  EXPECT_EQ(t.Pattern_Intensity, s.Pattern_Intensity);
  EXPECT_EQ(t.Sample_Name, s.Sample_Name);
}

TEST_F(PatternFile, FailedWriteLeavesThePreviousFile) {
  App_State s;
  TForm2::Charge_Fichier(s, Data("seven_points.dat"));
  const std::string target = Write("keep.dat", "previous content");
  // A file-size limit makes the write fail halfway, as a full disk would
  // (root is bound by it too).
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 40;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(TForm2::Sauve_Fichier(s, target), File_Error);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(Slurp(target), "previous content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no stray file
}

TEST_F(PatternFile, WriteIntoMissingFolderFailsCleanly) {
  App_State s;
  TForm2::Charge_Fichier(s, Data("seven_points.dat"));
  EXPECT_THROW(TForm2::Sauve_Fichier(s, (dir_ / "no" / "such.dat").string()), File_Error);
  // Nothing is left behind beside the target either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

// Fitted-range rule of a load, from a state whose range is already set.
TEST_F(PatternFile, KeepsOrResetsTheFittedRange) {
  struct Case {
    Real start, end;          // range before the load
    Real new_start, new_end;  // range after loading a 10..22 pattern
  } cases[] = {
      {0, 0, 10, 22},           // first load: whole pattern
      {12, 20, 12, 20},         // strictly inside: kept
      {10, 20, 10, 20},         // on the start: moved to it (unchanged)
      {5, 30, 10, 22},          // outside both ends
      {12, 22, 12, 22},         // end on the pattern end
      {23, 25, 10, 22},         // wholly beyond the pattern
  };
  const std::string path = Write("p.dat", "601 3.0 0.02\n0\ns\n10\n\n\n\n" + Repeated("1 ", 601));
  for (const auto& c : cases) {
    App_State s;
    s.Range_Start = c.start;
    s.Range_End = c.end;
    TForm2::Charge_Fichier(s, path);
    EXPECT_EQ(s.Range_Start, c.new_start) << static_cast<double>(c.start);
    EXPECT_EQ(s.Range_End, c.new_end) << static_cast<double>(c.end);
  }
}

TEST_F(PatternFile, BadFilesAreRefusedAndChangeNothing) {
  const std::string long_line(100000, '7');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"zero_step", "10 3.0 0\n0\ns\n10\n"},
      {"negative_count", "-5 3.0 0.02\n0\ns\n10\n"},
      {"zero_count", "0 3.0 0.02\n0\ns\n10\n"},
      {"huge_count", "2000000000 3.0 0.02\n0\ns\n10\n\n\n\n1 2 3\n"},
      {"count_beyond_file", "500000 3.0 0.02\n0\ns\n10\n\n\n\n1 2 3\n"},
      {"overflowing_count", "99999999999999999999 3.0 0.02\n"},
      {"binary_junk", std::string("\x00\xff\x13\x80junk\x00\x01", 11)},
      {"truncated_header", "10 3.0"},
      {"overflowing_step", "3 3.0 1e99999\n0\ns\n10\n\n\n\n1 2 3\n"},
      {"overflowing_value", "3 3.0 0.02\n0\ns\n10\n\n\n\n1 1e99999 3\n"},
      {"long_line_step", "3 3.0 " + long_line + "\n"},
      {"long_value", "1 3.0 0.02\n0\ns\n10\n\n\n\n" + long_line + "\n"},
      {"past_the_point_limit", "10000001 3.0 0.02\n0\ns\n10\n\n\n\n" + Repeated("1 ", 10000001)},
  };
  App_State s;
  TForm2::Charge_Fichier(s, Data("seven_points.dat"));
  const App_State before = s;
  for (const auto& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    try {
      TForm2::Charge_Fichier(s, path);
      ADD_FAILURE() << c.name << " was loaded";
    } catch (const File_Error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(s.File_Name, before.File_Name) << c.name;
    EXPECT_EQ(s.Nb_Points_Pattern, before.Nb_Points_Pattern) << c.name;
    EXPECT_EQ(s.Pattern_Intensity, before.Pattern_Intensity) << c.name;
    EXPECT_EQ(s.Pattern_Step, before.Pattern_Step) << c.name;
    EXPECT_EQ(s.Range_Start, before.Range_Start) << c.name;
  }
  EXPECT_THROW(TForm2::Charge_Fichier(s, (dir_ / "missing.dat").string()), File_Error);
  EXPECT_THROW(TForm2::Charge_Fichier(s, dir_.string()), File_Error);
  EXPECT_EQ(s.File_Name, before.File_Name);
}

// A named pipe would block the reader until some writer came (the windows
// froze); a device such as /dev/zero never ends. Both are refused before a
// byte is read, as are sockets and folders, and nothing changes.
TEST_F(PatternFile, RefusesWhatIsNotARegularFile) {
  const std::string fifo = (dir_ / "pipe.dat").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = (dir_ / "socket.dat").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << socket_path;
  struct Case {
    std::string path;
    const char* cause;
  } cases[] = {
      {fifo, "named pipe"},
      {"/dev/zero", "device"},
      {"/dev/null", "device"},
      {socket_path, "socket"},
      {dir_.string(), "folder"},
  };
  App_State s;
  TForm2::Charge_Fichier(s, Data("seven_points.dat"));
  const App_State before = s;
  for (const auto& c : cases) {
    // Run the load aside so that a reader stuck on the pipe fails the test
    // instead of hanging it: a writer is then opened to release it.
    auto load = std::async(std::launch::async, [&] {
      try {
        TForm2::Charge_Fichier(s, c.path);
        return std::string("loaded");
      } catch (const File_Error& e) {
        return std::string(e.what());
      }
    });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      load.wait();
      ::close(writer);
      FAIL() << c.path << " blocked the reader";
    }
    const std::string message = load.get();
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_EQ(s.File_Name, before.File_Name);
    EXPECT_EQ(s.Pattern_Intensity, before.Pattern_Intensity);
  }
  ::close(sock);

  // A symbolic link to a pattern file is followed.
  const std::string link = (dir_ / "link.dat").string();
  fs::create_symlink(Data("seven_points.dat"), link);
  App_State t;
  TForm2::Charge_Fichier(t, link);
  EXPECT_EQ(t.Pattern_Intensity, before.Pattern_Intensity);
}

// A file must hold what its header says: a value that is not a number, too
// few values or a header number that cannot be read would otherwise load as
// zeros and shift every later point (peaks moved by whole steps without a
// word). Each is refused naming the line and its text, and nothing changes.
TEST_F(PatternFile, ValuesThatAreNotWhatTheHeaderSaysAreRefused) {
  const std::string header = "4 3.0 0.02\r\n0\r\nsample\r\n10\r\n0.000\r\n0.000\r\n0.000\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> said;  // pieces the message must hold
  } cases[] = {
      {"nan", header + "1 2 NaN 4\r\n", {"line 8", "\"NaN\"", "not a number"}},
      {"inf", header + "1 2\r\n3 inf\r\n", {"line 9", "\"inf\"", "not a number"}},
      {"not_available", header + "1\r\n\r\nn/a 3 4\r\n", {"line 10", "\"n/a\""}},
      {"comma_decimal", header + "1 198,5 3 4\r\n", {"line 8", "\"198,5\""}},
      {"letters_after", header + "12.5abc 2 3 4\r\n", {"line 8", "\"12.5abc\""}},
      {"bare_fraction", header + ".5 2 3 4\r\n", {"line 8", "\".5\""}},
      {"nul_then_letter", header + std::string("1 2\0x 3 4\r\n", 11), {"line 8"}},
      {"too_few", header + "1 2 3\r\n", {"declares 4 points", "only 3 values"}},
      {"none", header, {"declares 4 points"}},
      {"count_unreadable", "abc 3.0 0.02\r\n0\r\ns\r\n10\r\n\r\n\r\n\r\n1 2 3 4\r\n", {"line 1", "\"abc 3.0 0.02\""}},
      {"second_field_unreadable", "4 x 0.02\r\n0\r\ns\r\n10\r\n\r\n\r\n\r\n1 2 3 4\r\n", {"line 1", "\"4 x 0.02\""}},
      {"step_missing", "4 3.0\r\n0\r\ns\r\n10\r\n\r\n\r\n\r\n1 2 3 4\r\n", {"line 1", "step"}},
      {"step_unreadable", "4 3.0 abc\r\n0\r\ns\r\n10\r\n\r\n\r\n\r\n1 2 3 4\r\n", {"line 1", "\"4 3.0 abc\""}},
      {"start_unreadable", "4 3.0 0.02\r\n0\r\ns\r\ntwo-theta\r\n\r\n\r\n\r\n1 2 3 4\r\n", {"line 4", "\"two-theta\""}},
      {"start_missing", "4 3.0 0.02\r\n0\r\ns\r\n", {"line 4"}},
  };
  App_State s;
  TForm2::Charge_Fichier(s, Data("seven_points.dat"));
  const App_State before = s;
  for (const auto& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    try {
      TForm2::Charge_Fichier(s, path);
      ADD_FAILURE() << c.name << " was loaded";
    } catch (const File_Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << c.name << ": " << message;
      for (const std::string& piece : c.said)
        EXPECT_NE(message.find(piece), std::string::npos) << c.name << ": " << message << " lacks " << piece;
    }
    EXPECT_EQ(s.File_Name, before.File_Name) << c.name;
    EXPECT_EQ(s.Pattern_Intensity, before.Pattern_Intensity) << c.name;
    EXPECT_EQ(s.Pattern_Start, before.Pattern_Start) << c.name;
  }
}

// Values after the declared count are not loaded, as before, but the load
// now says so (the windows show it in a message box, the batch as a warning).
TEST_F(PatternFile, SurplusValuesAreLeftOutAndReported) {
  App_State u;
  const std::string path = Write("extra.dat", "2 3.0 0.02\n0\ns\n10\n\n\n\n1 2\n3 4 5\n6\n");
  const TForm2::Load_Warnings warnings = TForm2::Charge_Fichier(u, path);
  EXPECT_EQ(u.Pattern_Intensity, (Real_Array{0, 1, 2}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(path), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("2 values"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("line 9 (\"3\")"), std::string::npos) << warnings[0];

  // Trailing blanks and empty lines are no values: a file as the program
  // writes it loads without a word.
  App_State t;
  EXPECT_TRUE(TForm2::Charge_Fichier(t, Data("seven_points.dat")).empty());
  EXPECT_TRUE(TForm2::Charge_Fichier(t, Write("blank_tail.dat", "2 3.0 0.02\n0\ns\n10\n\n\n\n1 2   \r\n\r\n \t\n")).empty());
}

// The memory a load takes follows from the file, not from what its header
// claims: a count the file's size cannot hold is refused before anything is
// allocated, and an endless first line is refused at its limit, without
// reading the rest (the whole file was read, then copied line by line).
TEST_F(PatternFile, MemoryFollowsTheFileNotTheHeader) {
  // 100 million points declared, 12 values given: 1.6 GB of intensities.
  const std::string big_count = Write("big_count.dat", "100000000 3.0 0.02\n0\ns\n10\n\n\n\n1 2 3 4 5 6 7 8 9 10 11 12\n");
  // Every byte one character and a separator: 4 values fit in 7 bytes, 5 do not.
  const std::string data = "1 2 3 4";
  const std::string fits = Write("fits.dat", "4 3.0 0.02\n0\ns\n10\n\n\n\n" + data);
  const std::string one_more = Write("one_more.dat", "5 3.0 0.02\n0\ns\n10\n\n\n\n" + data);
  // A first line of 10 MB of zero bytes: refused at the line limit.
  const std::string zeros = (dir_ / "zeros.dat").string();
  {
    std::ofstream out(zeros, std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 10; ++i) out << block;
  }
  App_State s;
  try {
    TForm2::Charge_Fichier(s, big_count);
    ADD_FAILURE() << "loaded";
  } catch (const File_Error& e) {
    EXPECT_NE(std::string(e.what()).find("more than the"), std::string::npos) << e.what();
  }
  EXPECT_THROW(TForm2::Charge_Fichier(s, one_more), File_Error);
  TForm2::Charge_Fichier(s, fits);
  EXPECT_EQ(s.Pattern_Intensity, (Real_Array{0, 1, 2, 3, 4}));
  try {
    TForm2::Charge_Fichier(s, zeros);
    ADD_FAILURE() << "loaded";
  } catch (const File_Error& e) {
    EXPECT_NE(std::string(e.what()).find("line 1 is longer than"), std::string::npos) << e.what();
  }
  EXPECT_EQ(s.File_Name, fits);
}

}  // namespace
}  // namespace tessaly
