// Foreign files read right or refused with words that say why: partial
// numbers, the XRDML axes, nesting and memory, encodings, gaps and steps,
// and the formats that content (not the name) decides. Every fixture is a
// few lines made here; the expected values are those the file was made from.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "files/instrument_file.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

class Foreign_Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessaly_foreign_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The message of the refusal, or "" when the file was taken.
  std::string Refusal(const std::string& name, const std::string& bytes) {
    Pattern_Choices defaults;
    try {
      Read_Pattern_File(Write(name, bytes), defaults);
    } catch (const File_Error& e) {
      return e.what();
    }
    return "";
  }
  fs::path dir_;
};

bool Has_Control_Bytes(const std::string& m) {
  for (const char c : m)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

std::string Xy_Lines(int from, int to, const char* format = "%.2f %d\n") {
  std::string t;
  for (int i = from; i < to; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, format, 10 + 0.02 * i, 100 + i);
    t += line;
  }
  return t;
}

std::string Xrdml_Scan(const std::string& positions, const std::string& counts, const std::string& axis = "Gonio") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\">\n<xrdMeasurement>\n"
         "<scan scanAxis=\"" + axis + "\"><dataPoints>\n" + positions +
         "\n<intensities unit=\"counts\">" + counts + "</intensities></dataPoints></scan>\n"
         "</xrdMeasurement></xrdMeasurements>\n";
}

// ---- Every value wholly a number ---------------------------------------------

TEST_F(Foreign_Files, A_Value_That_Is_Not_Wholly_A_Number_Refuses_The_File_Naming_Line_And_Text) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* line;   // "line N"
    std::string shown;  // the text as the message quotes it
  };
  const std::string uxd_head = "_FILEVERSION=1\n_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=10.0\n_COUNTS\n";
  const std::string cpi_head = "SIETRONICS XRD SCAN\n10.00\n10.10\n0.02\nCu\n1.54056\n1-1-1900\n0.600\nq\nSCANDATA\n";
  const std::string rigaku_head = "*TYPE = Raw\n*GROUP_COUNT = 1\n*BEGIN\n*START = 10.0\n*STEP = 0.02\n*COUNT = 6\n";
  const Case cases[] = {
      // Decimal commas: xylib read "100,5" as 100 and 5, twice the points.
      {"commas.uxd", uxd_head + "100,5 200,5 300,5\n400,5 500,5 600,5\n", "line 6", "\"100,5\""},
      {"commas.rit", "   10.00    0.02   10.10 quartz\n  100,5  200,5  300,5  400,5  500,5  600,5\n", "line 2",
       "\"100,5\""},
      {"comma.cpi", cpi_head + "100\n210,5\n300\n400\n500\n600\n", "line 12", "\"210,5\""},
      {"thousands.cpi", cpi_head + "100\n200\n3,004.5\n400\n500\n600\n", "line 13", "\"3,004.5\""},
      {"letter.cpi", cpi_head + "100\n1O5.5\n300\n400\n500\n600\n", "line 12", "\"1O5.5\""},
      // A NUL byte ended the line for xylib: values dropped, the peak moved.
      {"nul.xy", "10.00 100\n10.02 1" + std::string(1, '\0') + "05\n" + Xy_Lines(2, 8), "line 2", "\"1\\x0005\""},
      {"letters.xy", "10.00 100\n10.02 12.5abc\n" + Xy_Lines(2, 8), "line 2", "\"12.5abc\""},
      {"semicolons.csv", "angle;counts\n10,00;100\n10,02;101\n10,04;102\n10,06;103\n", "line 2", "\"10,00\""},
      {"blank_commas.xy", "30,00 1234\n30,02 1240\n30,04 1250\n30,06 1260\n", "line 1", "\"30,00\""},
      {"rigaku.dat", rigaku_head + " 100, 2OO, 300\n 400, 500, 600\n*END\n*EOF\n", "line 7", "\"2OO\""},
      {"scan.udf", "SampleIdent,q ,/\nDataAngleRange, 10.0000, 10.1000,/\nScanStepSize, 0.020,/\nRawScan\n"
                   "    100,    2x0,    300,\n    400,    500,    600/\n",
       "line 5", "\"2x0\""},
      {"riet7.dat", "quartz, RIET7 data\n 10.00 0.02 10.10\n 100 2,5 300 400 500 600\n", "line 3", "\"2,5\""},
      {"scan.xrdml",
       Xrdml_Scan("<positions axis=\"2Theta\" unit=\"deg\"><startPosition>10.00</startPosition>"
                  "<endPosition>10.10</endPosition></positions>",
                  "100 2OO 300 400 500 600"),
       "line 6", "\"2OO\""},
      // Escape sequences of a terminal are written out, never sent.
      {"escape.xy", "10.00 100\n10.02 \x1b[2J\n" + Xy_Lines(2, 8), "line 2", "\"\\x1B[2J\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = Refusal(c.name, c.bytes);
    ASSERT_FALSE(m.empty()) << "a file with a partial number was taken";
    EXPECT_EQ(m.rfind("Cannot load pattern file \"" + (dir_ / c.name).string() + "\": ", 0), 0u) << m;
    EXPECT_NE(m.find(std::string(c.line) + " holds " + c.shown + ", which is not a number"), std::string::npos) << m;
    EXPECT_FALSE(Has_Control_Bytes(m)) << m;
  }
}

TEST_F(Foreign_Files, A_Decimal_Comma_Is_Named_As_Such) {
  const std::string m = Refusal("commas.xy", "10,00 100\n10,02 101\n10,04 102\n");
  EXPECT_NE(m.find("numbers must use the point as decimal separator"), std::string::npos) << m;
}

TEST_F(Foreign_Files, A_Long_Bad_Value_Gives_A_Short_Message) {
  // One bad token among a million values: the message quotes 64 bytes.
  std::string counts;
  for (int i = 0; i < 1000; ++i) counts += "100 ";
  counts += std::string(1000000, '7') + "x";
  const std::string m = Refusal("long.xrdml", Xrdml_Scan("<positions axis=\"2Theta\"><startPosition>10</startPosition>"
                                                         "<endPosition>30</endPosition></positions>",
                                                         counts));
  ASSERT_FALSE(m.empty());
  EXPECT_LT(m.size(), 400u) << m.substr(0, 400);
  EXPECT_NE(m.find("...\""), std::string::npos) << m;
}

TEST_F(Foreign_Files, Gsas_Records_Hold_Their_Length_And_Are_Full_But_The_Last) {
  const std::string head = "title\nBANK 1 20 2 CONST 1000.00 2.00 0 0 STD\n";
  std::string full;
  for (int i = 0; i < 10; ++i) full += "     100";
  // A record of 88 characters: its fields no longer stand at multiples of 8.
  const std::string m1 = Refusal("long.gsa", head + full + "     100\n" + full + "\n");
  EXPECT_NE(m1.find("line 3 (record 1) is 88 characters long; a GSAS record holds 80."), std::string::npos) << m1;
  // A first record of nine counts shifts every later one.
  const std::string m2 = Refusal("short.gsa", head + full.substr(0, 72) + "\n" + full + "     100\n");
  EXPECT_NE(m2.find("line 3 (record 1) holds 9 counts; every record but the last holds 10."), std::string::npos) << m2;
  // A blank field between counts.
  const std::string m3 = Refusal("blank.gsa", head + full.substr(0, 8) + "        " + full.substr(0, 64) + "\n" + full + "\n");
  EXPECT_NE(m3.find("has a blank field before its count"), std::string::npos) << m3;
}

// ---- XRDML axes ---------------------------------------------------------------

TEST_F(Foreign_Files, Xrdml_Is_Read_On_Its_2Theta_Axis_Whatever_The_Order_Of_The_Axes) {
  const std::string omega_first =
      Xrdml_Scan("<positions axis=\"Omega\" unit=\"deg\"><startPosition>5.0000</startPosition>"
                 "<endPosition>6.0000</endPosition></positions>\n"
                 "<positions axis=\"2Theta\" unit=\"deg\"><startPosition>10.0000</startPosition>"
                 "<endPosition>12.0000</endPosition></positions>",
                 "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 "
                 "38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 64 65 66 67 68 69 70 71 "
                 "72 73 74 75 76 77 78 79 80 81 82 83 84 85 86 87 88 89 90 91 92 93 94 95 96 97 98 99 100 101");
  Pattern_Choices defaults;
  const Pattern_Record r = Read_Pattern_File(Write("omega_first.xrdml", omega_first), defaults);
  EXPECT_EQ(r.start, 10.0L);
  EXPECT_EQ(r.step, 0.02L);
  EXPECT_EQ(r.nb_points, 101);
  EXPECT_EQ(r.intensity[101], 101);
}

TEST_F(Foreign_Files, A_Rocking_Curve_Is_Refused_Saying_What_It_Is) {
  const std::string rocking =
      Xrdml_Scan("<positions axis=\"2Theta\" unit=\"deg\"><commonPosition>28.4400</commonPosition></positions>\n"
                 "<positions axis=\"Omega\" unit=\"deg\"><startPosition>13.2200</startPosition>"
                 "<endPosition>15.2200</endPosition></positions>",
                 "10 20 40 80 40 20 10", "Omega");
  const std::string m = Refusal("rocking.xrdml", rocking);
  EXPECT_NE(m.find("keeps 2Theta at 28.4400 while Omega moves: a rocking curve or an omega scan is not a 2-theta "
                   "pattern."),
            std::string::npos)
      << m;
  const std::string no_axis = Xrdml_Scan("<positions axis=\"Omega\"><startPosition>13</startPosition>"
                                         "<endPosition>15</endPosition></positions>",
                                         "10 20 40 80 40 20 10", "Omega");
  const std::string m2 = Refusal("omega.xrdml", no_axis);
  EXPECT_NE(m2.find("has no 2Theta axis (scan axis Omega), only Omega: it is not a 2-theta pattern."),
            std::string::npos)
      << m2;
}

// ---- Nesting and memory --------------------------------------------------------

TEST_F(Foreign_Files, A_Deeply_Nested_Xml_File_Is_Refused_Not_A_Crash) {
  std::string deep = "<?xml version=\"1.0\"?>\n";
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  EXPECT_FALSE(Refusal("deep.xml", deep).empty());
  std::string deep_xrdml = "<?xml version=\"1.0\"?>\n<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\">";
  for (int i = 0; i < 200000; ++i) deep_xrdml += "<a>";
  const std::string m = Refusal("deep.xrdml", deep_xrdml);
  EXPECT_NE(m.find("its XML is nested more than 64 elements deep"), std::string::npos) << m;
}

// The memory a load takes, measured in a child process whose peak starts
// at its parent's: the growth of the peak while the file is read, in MB.
long Peak_Growth_Mb(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    Pattern_Choices defaults;
    try {
      Read_Pattern_File(path, defaults);
    } catch (...) {
    }
    ::getrusage(RUSAGE_SELF, &after);
    const long mb = (after.ru_maxrss - before.ru_maxrss) / 1024;
    if (::write(fds[1], &mb, sizeof mb) != sizeof mb) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  long mb = -1;
  if (::read(fds[0], &mb, sizeof mb) != sizeof mb) mb = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return mb;
}

TEST_F(Foreign_Files, An_Xrdml_File_Of_Empty_Elements_Takes_No_More_Memory_Than_Its_Size) {
  // 4 MB of empty elements: a tree of them took some 600 MB.
  std::string xml = "<?xml version=\"1.0\"?>\n<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\">"
                    "<xrdMeasurement><scan><dataPoints>";
  xml.reserve(4200000);
  for (int i = 0; i < 1000000; ++i) xml += "<e/>";
  xml += "</dataPoints></scan></xrdMeasurement></xrdMeasurements>\n";
  const long mb = Peak_Growth_Mb(Write("empty.xrdml", xml));
  ASSERT_GE(mb, 0) << "the child did not report";
  // The file in memory twice at most (read, and a copy), with room to spare.
  EXPECT_LT(mb, 40) << "MB";
}

// ---- Encodings -------------------------------------------------------------------

TEST_F(Foreign_Files, A_Byte_Order_Mark_And_Utf16_Text_Are_Read) {
  const std::string xy = "# 2theta counts\r\n" + Xy_Lines(0, 6);
  auto utf16 = [](const std::string& t, bool bom) {
    std::string u = bom ? std::string("\xFF\xFE") : std::string();
    for (const char c : t) {
      u += c;
      u += '\0';
    }
    return u;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"bom.xy", "\xEF\xBB\xBF" + xy},
      {"utf16_bom.xy", utf16(xy, true)},
      {"utf16.xy", utf16(xy, false)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Pattern_Choices defaults;
    Pattern_Record r;
    ASSERT_NO_THROW(r = Read_Pattern_File(Write(name, bytes), defaults));
    EXPECT_EQ(r.nb_points, 6);
    EXPECT_EQ(r.start, 10.0L);
    EXPECT_EQ(r.step, 0.02L);
    EXPECT_EQ(r.intensity[6], 105);
  }
}

TEST_F(Foreign_Files, Raw_Version_4_Says_What_It_Is) {
  std::string raw4 = "RAW4.00";
  raw4.append(2000, '\0');
  const std::string m = Refusal("v4.raw", raw4);
  EXPECT_NE(m.find("it is a Bruker RAW file of version 4, which is not read"), std::string::npos) << m;
}

// ---- Steps and gaps ---------------------------------------------------------------

TEST_F(Foreign_Files, Angles_Printed_With_Fewer_Decimals_Than_A_Sixtieth_Needs_Are_Taken) {
  // A step of 1/60 degree printed with 3 decimals: up to 3 % of a step off.
  std::string t;
  for (int i = 0; i < 600; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%.3f %d\n", 20 + i / 60.0, 1000 + i);
    t += line;
  }
  Pattern_Choices defaults;
  Pattern_Record r;
  ASSERT_NO_THROW(r = Read_Pattern_File(Write("sixtieth.xy", t), defaults));
  EXPECT_EQ(r.nb_points, 600);
  EXPECT_FALSE(r.resampled_step);
  // (29.983 - 20) / 599: the printed last angle sets the step, which is
  // then within 0.0005 / 599 of a sixtieth.
  EXPECT_NEAR(static_cast<double>(r.step), 1 / 60.0, 0.0005 / 599 + 1e-12);
  // Two decimals are too few: 0.017 steps are off by 30 % of a step.
  std::string coarse;
  for (int i = 0; i < 600; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%.2f %d\n", 20 + i / 60.0, 1000 + i);
    coarse += line;
  }
  EXPECT_NE(Refusal("coarse.xy", coarse).find("not at a constant step"), std::string::npos);
}

TEST_F(Foreign_Files, A_Gap_Is_Named_And_Resampling_Fills_It_At_The_Files_Step) {
  // 0.02 steps from 10.00 to 10.40, then nothing until 11.00, then 0.02
  // steps again to 11.40; intensities on a line so that filling is exact.
  std::vector<double> angles;
  for (int i = 0; i <= 20; ++i) angles.push_back(10 + 0.02 * i);
  for (int i = 0; i <= 20; ++i) angles.push_back(11 + 0.02 * i);
  std::string t;
  for (const double a : angles) {
    char line[64];
    std::snprintf(line, sizeof line, "%.2f %.1f\n", a, 100 + 50 * (a - 10));
    t += line;
  }
  const std::string path = Write("gap.xy", t);
  const std::string m = Refusal("gap.xy", t);
  EXPECT_NE(m.find("the angles have a gap: from 10.4000 (point 21) they jump to 11.0000, where the file's step of 0.02 "
                   "puts 29 points between them."),
            std::string::npos)
      << m;

  struct Agree : Pattern_Choices {
    Real step = 0;
    bool Resample(const std::string&, Real s) override {
      step = s;
      return true;
    }
  } agree;
  const Pattern_Record r = Read_Pattern_File(path, agree);
  EXPECT_EQ(agree.step, 0.02L);
  EXPECT_EQ(r.step, 0.02L);
  EXPECT_EQ(r.start, 10.0L);
  ASSERT_EQ(r.nb_points, 71);  // 10.00 .. 11.40 at 0.02
  for (int j = 0; j < 71; ++j) {
    // On a line: the measured values and the filled ones alike (whole
    // counts), up to the rounding of a few operations.
    EXPECT_NEAR(static_cast<double>(r.intensity[static_cast<std::size_t>(j) + 1]), 100 + 50 * 0.02 * j, 1e-9) << j;
  }
}

TEST_F(Foreign_Files, Angles_That_Go_Back_Are_Named) {
  std::string t = Xy_Lines(0, 5) + "10.06 200\n" + Xy_Lines(6, 10);
  const std::string m = Refusal("back.xy", t);
  EXPECT_NE(m.find("its angles go back at point 6: 10.0600 after 10.0800 (a negative step)"), std::string::npos) << m;
}

// ---- Content decides ---------------------------------------------------------------

TEST_F(Foreign_Files, Content_Not_The_Name_Decides) {
  // A whitespace-separated .csv.
  {
    Pattern_Choices defaults;
    Pattern_Record r;
    ASSERT_NO_THROW(r = Read_Pattern_File(Write("spaces.csv", "angle counts\n" + Xy_Lines(0, 6)), defaults));
    EXPECT_EQ(r.nb_points, 6);
    EXPECT_EQ(r.intensity[1], 100);
  }
  // A RIET7 file whose line 1 reads like the program's own header (a whole
  // start, the step and the end) and whose line 2 holds one value.
  {
    std::string riet7 = "10 0.02 10.1\n";
    for (int i = 0; i < 6; ++i) riet7 += std::to_string(100 + i) + "\n";
    Pattern_Choices defaults;
    Pattern_Record r;
    ASSERT_NO_THROW(r = Read_Pattern_File(Write("riet7.dat", riet7), defaults));
    EXPECT_EQ(r.format, "RIET7/LHPM/PSI_DMC");
    EXPECT_EQ(r.nb_points, 6);
    EXPECT_EQ(r.start, 10.0L);
    EXPECT_EQ(r.step, 0.02L);
    EXPECT_EQ(r.intensity[6], 105);
  }
}

// A Philips RD file of more than 2,000 points passes the check of the
// WinSpec SPE format too (a file of over 4,100 bytes with a small number at
// byte 108); it is read as RD.
TEST_F(Foreign_Files, A_Long_Philips_Rd_File_Is_Read_As_Rd) {
  constexpr int n = 2101;
  std::string f = "V3RD";
  f.append(80, '\0');
  f += std::string("\0\1\0", 3);  // diffractometer, anode Mo, focus
  f.append(138 - 87, '\0');
  std::string id = "QUARTZ";
  id.resize(8, '\0');
  std::string sample = "quartz standard";
  sample.resize(20, '\0');
  f += id + sample;
  f.append(214 - 166, '\0');
  for (const double v : {0.02, 10.0, 52.0}) f.append(reinterpret_cast<const char*>(&v), sizeof v);
  f.append(250 - 238, '\0');
  for (int i = 0; i < n; ++i) {
    const std::uint16_t root = static_cast<std::uint16_t>(10 * (10 + i % 50));  // sqrt(100 count)
    f.append(reinterpret_cast<const char*>(&root), sizeof root);
  }
  Pattern_Choices defaults;
  Pattern_Record r;
  ASSERT_NO_THROW(r = Read_Pattern_File(Write("long.rd", f), defaults));
  EXPECT_EQ(r.format, "Philips PC-APD RD/SD");
  EXPECT_EQ(r.nb_points, n);
  EXPECT_EQ(r.start, 10.0L);
  EXPECT_EQ(r.step, 0.02L);
  EXPECT_EQ(r.anode, "Mo");
  EXPECT_EQ(r.intensity[2], 11 * 11);
  EXPECT_EQ(r.intensity[n], (10 + (n - 1) % 50) * (10 + (n - 1) % 50));
}

}  // namespace
}  // namespace tessaly
