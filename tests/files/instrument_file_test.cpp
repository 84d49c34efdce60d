// The one door of every pattern: files of each format made here from the
// format's public description (binary ones byte by byte), read back to the
// angles and intensities they were made from.
#include "files/instrument_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "files/fitted_range.h"
#include "files/pattern_file.h"
#include "fit/refinement.h"
#include "support/fake_ui.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// ---- The pattern every file holds ------------------------------------------

// 101 points from 10 to 12 degrees at 0.02, one peak at 11 degrees. The
// intensities are squares of whole numbers, which every format can hold
// exactly (Philips RD keeps the square root of ten times the count).
constexpr int N = 101;
// Angle(50) is 11, the centre of the peak, and Angle(100) is 12, the last of the 101 points.
double Angle(int i) { return 10.0 + 0.02 * i; }  // only ever printed with 2 to 4 decimals
// A Gaussian of height 30 and 1/e half-width 0.1 degree sits on a floor of 10 and is rounded to a
// whole number. At i 50 it gives 40. At i 55 (11.1 degrees) exp(-1) times 30 is 11.04, so 21. At
// both ends exp(-100) leaves only the floor of 10.
int Root(int i) { return 10 + static_cast<int>(std::lround(30 * std::exp(-std::pow((Angle(i) - 11) / 0.1, 2)))); }
// Squaring keeps every count a perfect square, so its root is a whole number both for the
// deviation column and for the stored root of the RD layout: 1600 at the peak, 100 at the ends.
int Count(int i) { return Root(i) * Root(i); }

// ---- Byte writers for the binary formats ----------------------------------

struct Bytes {
  // Bytes of the file under construction, in write order. Every Put, Text and Zeros appends, so
  // the offset each field lands on depends only on the order and widths of the calls before it.
  std::string b;
  template <class T>
  void Put(T v) {
    // The value's bytes go out in memory order, so a uint16 of 64 appends 0x40 then 0x00.
    char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));  // the test machine is little-endian, as these formats are
    b.append(raw, sizeof(T));
  }
  void Text(const std::string& t, std::size_t width) {
    // The text is cut to width and then padded with NUL bytes, so a field always takes exactly
    // width bytes. "Cu" in 4 gives C, u and two NULs; a longer text loses its tail.
    std::string f = t.substr(0, width);
    f.resize(width, '\0');
    b += f;
  }
  // Fills reserved or unread spans, so the fields that follow land on their fixed offsets.
  void Zeros(std::size_t n) { b.append(n, '\0'); }
};

// ---- Text formats ------------------------------------------------------------

std::string Xy(bool with_sigma) {
  // Two lines starting with '#' precede the data, so the reader must pass over comment lines
  // before the first pair.
  std::string t = "# angle intensity\n# made from a known peak\n";
  for (int i = 0; i < N; ++i) {
    char line[80];
    // Angle with 4 decimals and count as an integer: "10.0000 100" for i 0, "11.0000 1600" for i
    // 50.
    std::snprintf(line, sizeof line, "%.4f %d", Angle(i), Count(i));
    t += line;
    // The optional third column is the root of the count, its counting deviation, as an xye file
    // carries it.
    if (with_sigma) t += " " + std::to_string(Root(i));
    // CRLF endings, which the reader must treat like LF.
    t += "\r\n";
  }
  return t;
}

std::string Delimited(char sep) {
  // A row of column names, joined by the same separator as the values, comes before the data.
  std::string t = std::string("two_theta") + sep + "counts\n";
  for (int i = 0; i < N; ++i) {
    char line[80];
    // Only two decimals are written, as in "10.02,100", yet the step must still read back as
    // exactly 0.02.
    std::snprintf(line, sizeof line, "%.2f%c%d\n", Angle(i), sep, Count(i));
    t += line;
  }
  return t;
}

std::string Values_Lines(int per_line, const std::string& sep) {
  std::string t;
  for (int i = 0; i < N; ++i) {
    t += std::to_string(Count(i));
    // A line ends after every per_line values and after the last one. With 8 per line, the 101
    // counts make 12 full lines and a 13th of 5.
    t += (i % per_line == per_line - 1 || i == N - 1) ? "\n" : sep;
  }
  return t;
}

std::string Uxd() {
  // Start and step come from the _START and _STEPSIZE keys, and the counts follow _COUNTS eight to
  // a line. The expected "quartz standard" and "Co" show that the sample and anode are taken from
  // _SAMPLE and _ANODE.
  return "; Diffrac-AT export\n_FILEVERSION=1\n_SAMPLE='quartz standard'\n_ANODE='Co'\n"
         "; range 1\n_DRIVE='COUPLED'\n_STEPTIME=1.0\n_STEPSIZE=0.020000\n_STEPMODE='C'\n_START=10.0000\n_COUNTS\n" +
         Values_Lines(8, " ");
}

std::string Xrdml() {
  std::string counts;
  // Counts joined by single spaces, with none before the first.
  for (int i = 0; i < N; ++i) counts += (i ? " " : "") + std::to_string(Count(i));
  // Only the start and end positions are given, so the step follows from 101 counts between them:
  // (12 - 10) / 100 = 0.02. The anode element gives the expected "Fe".
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\">\n"
         "<sample type=\"To be analyzed\"><id>S1</id><name>quartz standard</name></sample>\n"
         "<xrdMeasurement measurementType=\"Scan\" status=\"Completed\">\n"
         "<incidentBeamPath><xRayTube><anodeMaterial>Fe</anodeMaterial></xRayTube></incidentBeamPath>\n"
         "<scan appendNumber=\"0\" mode=\"Continuous\" scanAxis=\"Gonio\" status=\"Completed\">\n"
         "<dataPoints><positions axis=\"2Theta\" unit=\"deg\"><startPosition>10.0000</startPosition>"
         "<endPosition>12.0000</endPosition></positions>\n<intensities unit=\"counts\">" +
         counts + "</intensities></dataPoints></scan></xrdMeasurement></xrdMeasurements>\n";
}

std::string Udf() {
  // The angle range and the step are comma fields closed by "/"; the counts follow the RawScan
  // line.
  std::string t = "SampleIdent,quartz standard ,/\nTitle1,made by hand ,/\n"
                  "DataAngleRange,   10.0000,  12.0000,/\nScanStepSize,    0.020,/\nRawScan\n";
  for (int i = 0; i < N; ++i) {
    t += "    " + std::to_string(Count(i));
    // Counts are separated by commas with a line break after every eighth; the last one closes
    // with "/" instead of a comma.
    t += i == N - 1 ? "/\n" : (i % 8 == 7 ? ",\n" : ",");
  }
  return t;
}

std::string Cpi() {
  // Fixed lines give start, end and step, then the anode line Cu, further fixed lines and the
  // sample. The counts follow SCANDATA one per line, which is why Values_Lines gets 1 per line and
  // an unused separator.
  std::string t = "SIETRONICS XRD SCAN\n10.00\n12.00\n0.02\nCu\n1.54056\n1-1-1900\n0.600\nquartz standard\nSCANDATA\n";
  return t + Values_Lines(1, "");
}

std::string Rigaku() {
  // The keyed header gives start, stop, step and a count of 101. No sample key is written, so the
  // expected sample is the file name.
  std::string t = "*TYPE          =  Raw\n*GROUP_COUNT   =  1\n*TARGET        =  Mo\n*BEGIN\n*GROUP         =  0\n"
                  "*START         =  10.0000\n*STOP          =  12.0000\n*STEP          =  0.0200\n"
                  "*COUNT         =  101\n";
  // Four counts per line separated by ", ", closed by the *END and *EOF markers.
  return t + Values_Lines(4, ", ") + "*END\n*EOF\n";
}

// A title line, then start, step and end on one line, then ten counts per line. The expected
// sample is the file name, so the title does not become the sample.
std::string Riet7() { return "quartz standard, RIET7 data\n 10.00 0.02 12.00\n" + Values_Lines(10, " "); }

std::string Dbws() {
  // Start, step and end open the first line ahead of the title; here too the expected sample is
  // the file name.
  std::string t = "   10.00    0.02   12.00 quartz standard\n";
  for (int i = 0; i < N; ++i) {
    char v[16];
    // Each count fills 7 columns plus a space, eight to a line.
    std::snprintf(v, sizeof v, "%7d ", Count(i));
    t += v;
    if (i % 8 == 7 || i == N - 1) t += "\n";
  }
  return t;
}

// GSAS raw, constant step in centidegrees; STD records of ten (I2,F6.0)
// fields, ESD records of five (F8.0) count and deviation pairs.
std::string Gsas(bool esd) {
  const int per_record = esd ? 5 : 10;
  // Records round up: 101 counts make 11 STD records of ten or 21 ESD records of five, with the
  // last record short.
  const int records = (N + per_record - 1) / per_record;
  std::string t = "quartz standard, GSAS raw\n# made by hand\n";
  char bank[81];
  // The BANK line gives the 101 points, the record count, and start 1000.00 and step 2.00 in
  // centidegrees, which must read back as 10 and 0.02 degrees.
  std::snprintf(bank, sizeof bank, "BANK 1 %d %d CONST 1000.00 2.00 0 0 %s", N, records, esd ? "ESD" : "STD");
  // The BANK line is padded with blanks to 80 characters, the record width.
  t += std::string(bank) + std::string(80 - std::strlen(bank), ' ') + "\n";
  for (int i = 0; i < N; ++i) {
    char v[24];
    if (esd)
      std::snprintf(v, sizeof v, "%8d%8d", Count(i), Root(i));
    else
      std::snprintf(v, sizeof v, "  %6d", Count(i));
    t += v;
    // A record ends with CRLF when it is full or when the last count has been written.
    if (i % per_record == per_record - 1 || i == N - 1) t += "\r\n";
  }
  return t;
}

// ---- Binary formats ----------------------------------------------------------

std::string Raw_V1() {
  // Fields are laid out from byte 0 in order. The header ends at byte 156, where the 101 counts
  // begin.
  Bytes f;
  f.Text("RAW ", 4);
  f.Put<std::uint32_t>(N);       // steps
  f.Put<float>(1.0f);            // time per step
  f.Put<float>(0.02f);           // step
  f.Put<std::uint32_t>(0);       // scan mode
  f.Zeros(4);
  f.Put<float>(10.0f);           // start 2-theta
  f.Put<float>(-1e6f);           // theta unknown
  f.Put<float>(-1e6f);           // khi unknown
  f.Put<float>(-1e6f);           // phi unknown
  f.Text("quartz standard", 32);
  f.Put<float>(1.540598f);
  f.Put<float>(1.544426f);
  f.Zeros(72);
  f.Put<std::uint32_t>(0);       // no range follows
  // Counts are stored as floats; all are far below 2^24, so each reads back as its exact integer.
  for (int i = 0; i < N; ++i) f.Put<float>(static_cast<float>(Count(i)));
  return f.b;
}

std::string Raw_V2() {
  Bytes f;
  f.Text("RAW2", 4);
  f.Put<std::uint16_t>(1);       // ranges
  // The padding puts the 20-byte date at byte 168 and the two-character anode at 188. No sample
  // field is filled, so the expected sample is the file name.
  f.Zeros(162);
  f.Text("01/01/20 12:00:00", 20);
  f.Text("Cr", 2);
  f.Put<float>(2.28970f);
  f.Put<float>(2.29361f);
  f.Put<float>(0.5f);
  f.Zeros(8);
  f.Put<float>(101.0f);
  f.Zeros(42);
  // range header: 48 bytes read, 16 more skipped
  f.Put<std::uint16_t>(64);
  f.Put<std::uint16_t>(N);
  f.Zeros(4);
  f.Put<float>(1.0f);            // seconds per step
  f.Put<float>(0.02f);           // step
  f.Put<float>(10.0f);           // start
  f.Zeros(26);
  f.Put<std::uint16_t>(298);     // temperature
  // These sixteen zeros take the range header from the 48 bytes written so far up to the 64 that
  // its length field declares.
  f.Zeros(16);
  for (int i = 0; i < N; ++i) f.Put<float>(static_cast<float>(Count(i)));
  return f.b;
}

// Two ranges when `second_start` is given.
std::string Raw_V3(double second_start = 0) {
  // A second range is written only when second_start is non-zero, so the default argument gives a
  // one-scan file.
  const int ranges = second_start != 0 ? 2 : 1;
  Bytes f;
  f.Text("RAW1.01", 7);
  f.Zeros(1);
  f.Put<std::uint32_t>(1);       // file status: done
  f.Put<std::uint32_t>(ranges);
  f.Text("01/01/20", 10);
  f.Text("12:00:00", 10);
  f.Text("user", 72);
  f.Text("site", 218);
  f.Text("quartz standard", 60);
  f.Text("comment", 160);
  f.Zeros(2 + 60);               // to the anode at 608
  f.Text("Cu", 4);
  f.Zeros(4);
  for (double v : {1.5418, 1.5406, 1.5444, 1.3922, 0.5}) f.Put<double>(v);
  f.Zeros(4 + 4);
  f.Put<float>(100.0f);
  f.Zeros(44);
  // Confirms that the fields above add up to a 712-byte file header, so a changed width fails here
  // rather than as a misread file.
  EXPECT_EQ(f.b.size(), 712u) << "file header";
  for (int r = 0; r < ranges; ++r) {
    const std::size_t at = f.b.size();
    f.Put<std::uint32_t>(304);
    f.Put<std::uint32_t>(N);
    const double start = r == 0 ? 10.0 : second_start;
    // Each range stores half the two-theta start before the two-theta start itself.
    f.Put<double>(start / 2);
    f.Put<double>(start);
    // 24 bytes of this range header are written so far, so 152 zeros bring the step to offset 176.
    f.Zeros(176 - 24);
    f.Put<double>(0.02);         // step at 176
    f.Zeros(256 - 184);
    f.Put<std::uint32_t>(0);     // no supplementary header, at 256
    f.Zeros(304 - 260);
    EXPECT_EQ(f.b.size() - at, 304u) << "range header";
    // The counts of the second range are each one higher, so a reader of scan 2 can be told apart:
    // its first point is Count(0) + 1 = 101.
    for (int i = 0; i < N; ++i) f.Put<float>(static_cast<float>(Count(i) + r));
  }
  return f.b;
}

std::string Philips_Rd() {
  Bytes f;
  f.Text("V3RD", 4);
  f.Zeros(80);                   // to 84
  f.Put<std::uint8_t>(0);        // diffractometer type
  f.Put<std::uint8_t>(1);        // anode: Mo
  f.Put<std::uint8_t>(0);        // focus
  f.Zeros(138 - 87);
  f.Text("QUARTZ", 8);
  // The sample text starts at byte 146 after an 8-byte field. The header then runs to 214 for the
  // step, start and end doubles, and the counts begin at 250.
  f.Text("quartz standard", 20);
  f.Zeros(214 - 166);
  f.Put<double>(0.02);
  f.Put<double>(10.0);
  f.Put<double>(12.0);
  f.Zeros(250 - 238);
  // The count is stored as sqrt(100 count).
  for (int i = 0; i < N; ++i) f.Put<std::uint16_t>(static_cast<std::uint16_t>(10 * Root(i)));
  return f.b;
}

// ---- Fixture -------------------------------------------------------------------

class Instrument_File : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the directory from the process id and test name keeps concurrent runs and tests out
    // of each other's files. remove_all first clears whatever an aborted run left.
    dir_ = fs::temp_directory_path() / ("tessaly_instrument_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string p = (dir_ / name).string();
    // Binary mode writes the bytes unchanged, so CRLF and NUL reach the reader as built. The
    // temporary stream is flushed and closed at the end of the statement, before the path is
    // returned and read.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

// One file to build and what reading it must give. The expected sample is the file name for
// formats that carry no sample field.
struct Format_Case {
  const char* name;      // the file's name: its extension is part of the case
  std::function<std::string()> make;
  const char* format;    // the reader the content chose
  const char* sample;    // expected sample description
  const char* anode;     // expected anode, "" for none
};

TEST_F(Instrument_File, Every_Format_Gives_The_Pattern_It_Was_Made_From) {
  // Most cases use the usual extension. The last two give misleading names, so the reader must
  // pick by content.
  const Format_Case cases[] = {
      {"scan.xy", [] { return Xy(false); }, "Text", "scan.xy", ""},
      {"scan.xye", [] { return Xy(true); }, "Text", "scan.xye", ""},
      {"commented.dat", [] { return Xy(false); }, "Text", "commented.dat", ""},
      {"scan.csv", [] { return Delimited(','); }, "CSV or TSV", "scan.csv", ""},
      {"scan.tsv", [] { return Delimited('\t'); }, "CSV or TSV", "scan.tsv", ""},
      {"scan.uxd", Uxd, "Bruker Diffrac-AT UXD", "quartz standard", "Co"},
      {"scan.xrdml", Xrdml, "PANalytical XRDML", "quartz standard", "Fe"},
      {"scan.udf", Udf, "Philips UDF", "quartz standard", ""},
      {"scan.cpi", Cpi, "Sietronics Sieray CPI", "quartz standard", "Cu"},
      {"rigaku.dat", Rigaku, "Rigaku DAT", "rigaku.dat", "Mo"},
      {"riet7.dat", Riet7, "RIET7/LHPM/PSI_DMC", "riet7.dat", ""},
      {"scan.rit", Dbws, "DBWS data", "scan.rit", ""},
      {"std.gsa", [] { return Gsas(false); }, "GSAS raw (constant step)", "quartz standard, GSAS raw", ""},
      {"esd.gss", [] { return Gsas(true); }, "GSAS raw (constant step)", "quartz standard, GSAS raw", ""},
      {"v1.raw", Raw_V1, "Siemens/Bruker RAW", "quartz standard", ""},
      {"v2.raw", Raw_V2, "Siemens/Bruker RAW", "v2.raw", "Cr"},
      {"v3.raw", [] { return Raw_V3(); }, "Siemens/Bruker RAW", "quartz standard", "Cu"},
      {"scan.rd", Philips_Rd, "Philips PC-APD RD/SD", "quartz standard", "Mo"},
      // The content decides, not the name.
      {"really_xrdml.txt", Xrdml, "PANalytical XRDML", "quartz standard", "Fe"},
      {"really_raw.dat", Raw_V1, "Siemens/Bruker RAW", "quartz standard", ""},
  };
  for (const Format_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pattern_Choices defaults;
    Pattern_Record r;
    // Each case gets fresh default choices, so no choice from an earlier case carries over.
    ASSERT_NO_THROW(r = Read_Pattern_File(Write(c.name, c.make()), defaults));
    EXPECT_EQ(r.format, c.format);
    ASSERT_EQ(r.nb_points, N);
    // The decimals the file wrote, exactly: 10 and 0.02 as an extended real
    // reads them, whatever double or float the format held them in.
    EXPECT_EQ(r.start, 10.0L);
    EXPECT_EQ(r.step, 0.02L);
    // Intensities are indexed from 1: the vector holds N + 1 entries, and entry 0 is not compared.
    ASSERT_EQ(r.intensity.size(), static_cast<std::size_t>(N) + 1);
    for (int i = 0; i < N; ++i) ASSERT_EQ(r.intensity[static_cast<std::size_t>(i) + 1], Count(i)) << "point " << i + 1;
    EXPECT_EQ(r.sample, c.sample);
    EXPECT_EQ(r.anode, c.anode);
    // An empty note means the pattern was neither resampled nor chosen from several scans.
    EXPECT_EQ(r.Note(), "");
  }
}

TEST_F(Instrument_File, The_Programs_Own_Layout_Is_Read_By_Its_Own_Reader_Whatever_The_Name) {
  // The program's own layout: a first line whose leading field, 5, matches the five counts, then
  // fixed lines holding the sample and the start 10.0000, then counts five to a line.
  std::string own = "5   3.0    0.0200    4778\r\n0\r\nquartz\r\n10.0000\r\n0.000\r\n0.000\r\n0.000\r\n"
                    "100.0   120.5   300.0   250.3   130.0   \r\n\r\n";
  for (const char* name : {"own.dat", "own.xy", "own.csv", "own"}) {
    SCOPED_TRACE(name);
    const std::string path = Write(name, own);
    Pattern_Choices defaults;
    const Pattern_Record r = Read_Pattern_File(path, defaults);
    App_State expected;
    // The expectation is what the program's own reader leaves in an App_State for the same file,
    // so both paths must agree field by field.
    TForm2::Charge_Fichier(expected, path);
    // An empty format name marks the pattern as read by the program's own reader.
    EXPECT_EQ(r.format, "");
    EXPECT_EQ(r.sample, "quartz");
    EXPECT_EQ(r.nb_points, expected.Nb_Points_Pattern);
    EXPECT_EQ(r.start, expected.Pattern_Start);
    EXPECT_EQ(r.step, expected.Pattern_Step);
    EXPECT_EQ(r.intensity, expected.Pattern_Intensity);
  }
  // The two lines that decide are read into a buffer sized to the file, up
  // to its bound: a first line of 60,000 bytes, and a file of 160,000 bytes
  // (beyond the bound), are still the program's own.
  std::string padded = own;
  // Puts 60,000 blanks before the first CRLF, making the first line far longer than any usual line
  // buffer.
  padded.insert(padded.find("\r\n"), 60000, ' ');
  std::string big = "20000   3.0    0.0200    4778\r\n0\r\nquartz\r\n10.0000\r\n0.000\r\n0.000\r\n0.000\r\n";
  // 20,000 counts, ten to a line, so the file runs past the size the deciding lines are read from.
  for (int k = 0; k < 20000; ++k) big += k % 10 == 9 ? "100.0   \r\n" : "100.0   ";
  big += "\r\n";
  for (const auto& [name, bytes, points] : {std::tuple{"padded.dat", padded, 5}, {"big.dat", big, 20000}}) {
    SCOPED_TRACE(name);
    Pattern_Choices defaults;
    const Pattern_Record r = Read_Pattern_File(Write(name, bytes), defaults);
    EXPECT_EQ(r.format, "");
    EXPECT_EQ(r.nb_points, points);
  }
  // A three-column file whose first angle is a whole number looks like a
  // header on its first line only: its second line has three fields.
  const std::string columns = "10 100 10\n11 120 11\n12 130 11\n13 90 9\n";
  Pattern_Choices defaults;
  const Pattern_Record r = Read_Pattern_File(Write("columns.dat", columns), defaults);
  EXPECT_EQ(r.format, "Text");
  EXPECT_EQ(r.nb_points, 4);
  // The whole-number angles 10 to 13 give a step of exactly 1, and the fourth intensity is 90.
  EXPECT_EQ(r.step, 1.0L);
  EXPECT_EQ(r.intensity[4], 90);
}

// Taking a pattern through the door and through the program's own reader
// leaves the same state.
TEST_F(Instrument_File, Load_Pattern_Keeps_The_Fitted_Range_Rule_And_Says_What_It_Did) {
  App_State s;
  s.Range_Start = 10.5L;
  s.Range_End = 11.5L;
  Pattern_Choices defaults;
  Load_Pattern(s, Write("scan.uxd", Uxd()), defaults);
  // The old range of 10.5 to 11.5 lies inside the new pattern's 10 to 12, so it is kept.
  EXPECT_EQ(s.Range_Start, 10.5L);
  EXPECT_EQ(s.Range_End, 11.5L);
  // The end is start plus (points - 1) times step: 10 + 100 × 0.02 = 12, formed here in long
  // double.
  EXPECT_EQ(s.Pattern_End, 100 * 0.02L + 10);
  EXPECT_EQ(s.Sample_Name, "quartz standard");
  EXPECT_EQ(s.Pattern_Anode, "Co");
  EXPECT_EQ(Shown_File_Name(s), s.File_Name);

  // A limit outside the new pattern moves to its end; one inside stays.
  s.Range_Start = 4;
  s.Range_End = 12;
  // This pattern runs from 5 to 20 at step 5. The start of 4 lies below 5 and moves up to it; the
  // end of 12 lies inside and stays.
  Load_Pattern(s, Write("wide.xy", "5 1\n10 2\n15 3\n20 4\n"), defaults);
  EXPECT_EQ(s.Range_Start, 5);
  EXPECT_EQ(s.Range_End, 12);
  // A file without an anode clears the anode the previous pattern left.
  EXPECT_EQ(s.Pattern_Anode, "");
}

// ---- The constant step -----------------------------------------------------------

std::string Columns(const std::vector<double>& x, const std::vector<double>& y, int decimals) {
  std::string t;
  for (std::size_t i = 0; i < x.size(); ++i) {
    char line[80];
    // The angle gets `decimals` places, the intensity three.
    std::snprintf(line, sizeof line, "%.*f %.3f\n", decimals, x[i], y[i]);
    t += line;
  }
  return t;
}

TEST_F(Instrument_File, Angles_Rounded_By_The_Instrument_Pass_And_Decreasing_Ones_Are_Reversed) {
  // A step of 1/30 degree printed with 4 decimals: every angle is off by up
  // to 0.00005, 0.15 % of a step.
  std::vector<double> x, y;
  for (int i = 0; i < 300; ++i) {
    // 300 points at 1/30 degree from 20. The last, 29.96667, is printed as 29.9667.
    x.push_back(20 + i / 30.0);
    y.push_back(1000 + i);
  }
  Pattern_Choices defaults;
  const Pattern_Record r = Read_Pattern_File(Write("thirtieth.xy", Columns(x, y, 4)), defaults);
  EXPECT_EQ(r.nb_points, 300);
  EXPECT_EQ(r.start, 20.0L);
  // (29.9667 - 20) / 299 to 12 significant digits: the decimal closest to it.
  EXPECT_NEAR(static_cast<double>(r.step), (29.9667 - 20) / 299, 1e-12);

  // Reversed copies of both columns. The reader must put them back in increasing angle and give
  // the same record.
  std::vector<double> xd(x.rbegin(), x.rend()), yd(y.rbegin(), y.rend());
  const Pattern_Record d = Read_Pattern_File(Write("down.xy", Columns(xd, yd, 4)), defaults);
  EXPECT_EQ(d.start, r.start);
  EXPECT_EQ(d.step, r.step);
  EXPECT_EQ(d.intensity, r.intensity);
}

TEST_F(Instrument_File, Angles_Off_Their_Step_Are_Refused_Naming_The_Worst_Point_And_Nothing_Changes) {
  std::vector<double> x, y;
  for (int i = 0; i < 11; ++i) {
    x.push_back(10 + 0.1 * i);
    y.push_back(100 + 10 * i);
  }
  // On a step of 0.1, 0.0015 is 1.5 %; printed with 4 decimals the point reads 10.4015.
  x[4] += 0.0015;  // 1.5 % of a step: refused
  x[7] += 0.0008;  // 0.8 %: would pass alone
  const std::string path = Write("uneven.xy", Columns(x, y, 4));
  App_State s;
  s.File_Name = "before.dat";
  Pattern_Choices defaults;
  try {
    Load_Pattern(s, path, defaults);
    FAIL() << "an uneven file was taken";
  } catch (const File_Error& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find(path), std::string::npos) << m;
    EXPECT_NE(m.find("the angles are not at a constant step"), std::string::npos) << m;
    // Points are numbered from 1, so x[4] is point 5. The message names it, the larger deviation,
    // rather than x[7].
    EXPECT_NE(m.find("Point 5 lies at 10.4015"), std::string::npos) << m;
  }
  // The refusal leaves the state as it was: the earlier file name stays and no points are loaded.
  EXPECT_EQ(s.File_Name, "before.dat");
  EXPECT_EQ(s.Nb_Points_Pattern, 0);
}

// Data on a straight line stay on it when resampled, whatever the spacing
// of the measured angles.
TEST_F(Instrument_File, Resampling_Interpolates_Linearly_Onto_The_Mean_Step) {
  struct Agree : Pattern_Choices {
    std::string refusal;
    // Records the reason it was asked and accepts resampling.
    bool Resample(const std::string& why, Real) override {
      refusal = why;
      return true;
    }
  } agree;
  std::vector<double> x = {10, 10.05, 10.25, 10.3, 10.55, 10.6, 10.9, 11};
  std::vector<double> y;
  for (double v : x) y.push_back(3 + 200 * (v - 10));
  const Pattern_Record r = Read_Pattern_File(Write("uneven.xy", Columns(x, y, 2)), agree);
  EXPECT_NE(agree.refusal.find("not at a constant step"), std::string::npos);
  ASSERT_TRUE(r.resampled_step);
  EXPECT_EQ(r.nb_points, 8);
  EXPECT_EQ(r.start, 10.0L);
  EXPECT_EQ(r.step, *r.resampled_step);
  // The mean step is the span over the intervals: (11 - 10) / 7 = 0.142857...
  EXPECT_NEAR(static_cast<double>(r.step), 1.0 / 7, 1e-12);
  for (int j = 0; j < 8; ++j) {
    const Real t = 10 + j * r.step;
    // Interpolation of a line: exact up to the rounding of a few operations.
    EXPECT_NEAR(static_cast<double>(r.intensity[static_cast<std::size_t>(j) + 1]), static_cast<double>(3 + 200 * (t - 10)),
                1e-9)
        << j;
  }
  // "resampled to step " is 18 characters, so the note must be that text followed by the step.
  EXPECT_EQ(r.Note(), "resampled to step " + r.Note().substr(18));
  EXPECT_EQ(r.Note().rfind("resampled to step 0.142857142857", 0), 0u) << r.Note();
}

// Points given as doubles (a script's arrays) are the file's pattern: the
// same shortest decimals, the same step check, the same record.
TEST_F(Instrument_File, Points_Given_As_Doubles_Make_The_Pattern_A_Column_File_Makes) {
  std::vector<double> x, y;
  for (int i = 0; i < 50; ++i) {
    x.push_back(10 + 0.02 * i);  // 10.02 is no double: 10.019999999999999574...
    y.push_back(100.5 + i);
  }
  Pattern_Choices defaults;
  const Pattern_Record file = Read_Pattern_File(Write("points.xy", Columns(x, y, 2)), defaults);
  const Pattern_Record points = Pattern_From_Points("script", x, y, defaults);
  EXPECT_EQ(points.start, file.start);
  // 10.02 as a double is not 10.02, yet the step must come out as the decimal 0.02, matching the
  // file's "10.02".
  EXPECT_EQ(points.step, 0.02L) << "the decimal, not the double's binary value";
  EXPECT_EQ(points.step, file.step);
  EXPECT_EQ(points.intensity, file.intensity);
  EXPECT_EQ(points.path, "script");
  EXPECT_EQ(points.sample, "script");
  // Decreasing angles are reversed, as in a file.
  const Pattern_Record down =
      Pattern_From_Points("down", std::vector<double>(x.rbegin(), x.rend()), std::vector<double>(y.rbegin(), y.rend()),
                          defaults);
  EXPECT_EQ(down.start, file.start);
  EXPECT_EQ(down.intensity, file.intensity);
}

// A step of 1/60 degree written with 3 decimals is off its step by up to
// 3 % of a step at every point, within the precision the angles were
// written with: the column file loads, and so do the same numbers as
// doubles, whose shortest decimals have those 3 decimals.
TEST_F(Instrument_File, Points_Rounded_To_Their_Decimals_Pass_As_The_Column_File_Of_Them_Does) {
  std::vector<double> x, y;
  for (int i = 0; i < 120; ++i) {
    // 120 points at 1/60 degree rounded to 3 decimals, e.g. 20.017 for 20.01667, off by 0.00033,
    // about 2 % of the 0.01667 step. The worst points reach 0.0005, 3 %.
    x.push_back(std::round((20 + i / 60.0) * 1000) / 1000);
    y.push_back(50 + i % 7);
  }
  Pattern_Choices defaults;
  const Pattern_Record file = Read_Pattern_File(Write("sixtieth.xy", Columns(x, y, 3)), defaults);
  const Pattern_Record points = Pattern_From_Points("sixtieth", x, y, defaults);
  // The rounded points pass the step check, so no resampled step is recorded.
  EXPECT_FALSE(points.resampled_step);
  EXPECT_EQ(points.start, file.start);
  EXPECT_EQ(points.step, file.step);
  EXPECT_EQ(points.intensity, file.intensity);
}

TEST_F(Instrument_File, Points_That_Make_No_Pattern_Are_Refused_With_Their_Cause) {
  struct Case {
    std::vector<double> x, y;
    std::string cause;
  };
  const double nan = std::nan("");
  // The cases cover too few points, unequal lengths, NaN and infinite values, angles that never
  // advance, uneven spacing, a step backwards and a gap. In the gap case, 10.2 to 10.5 at step 0.1
  // leaves room for 10.3 and 10.4.
  const std::vector<Case> cases = {
      {{10}, {1}, "it holds fewer than two points."},
      {{10, 10.1, 10.2}, {1, 2}, "there are 3 angles and 2 intensities."},
      {{10, nan, 10.2}, {1, 2, 3}, "point 2 has no number for its angle or its intensity."},
      {{10, 10.1, 10.2}, {1, HUGE_VAL, 3}, "point 2 has no number for its angle or its intensity."},
      {{10, 10, 10}, {1, 2, 3}, "its angles do not advance (first and last angle are both"},
      {{10, 10.1, 10.25, 10.3}, {1, 2, 3, 4}, "the angles are not at a constant step. Point 3 lies at"},
      {{10, 10.2, 10.1, 10.3},
       {1, 2, 3, 4},
       "its angles go back at point 3: 10.1000 after 10.2000 (a negative step), while the scan runs from 10.0000 to "
       "10.3000."},
      {{10, 10.1, 10.2, 10.5, 10.6},
       {1, 2, 3, 4, 5},
       "the angles have a gap: from 10.2000 (point 3) they jump to 10.5000, where the file's step of 0.1 puts 2 "
       "points between them."},
  };
  for (const Case& c : cases) {
    Pattern_Choices defaults;
    try {
      Pattern_From_Points("arrays", c.x, c.y, defaults);
      ADD_FAILURE() << "taken: " << c.cause;
    } catch (const File_Error& e) {
      const std::string m = e.what();
      // rfind at position 0 returns 0 only when the message begins with the fixed prefix followed
      // by the cause.
      EXPECT_EQ(m.rfind("Cannot take the pattern from its points: " + c.cause, 0), 0u) << m;
    }
  }
  // The caller that agrees to resample gets the pattern on the mean step.
  struct Agree : Pattern_Choices {
    bool Resample(const std::string&, Real) override { return true; }
  } agree;
  // These angles fail the step check, and their mean step is (10.3 - 10) / 3 = 0.1, which the
  // record must hold as 0.1L.
  const Pattern_Record r = Pattern_From_Points("arrays", {10, 10.1, 10.25, 10.3}, {1, 2, 3, 4}, agree);
  ASSERT_TRUE(r.resampled_step);
  EXPECT_EQ(r.step, 0.1L);
}

// ---- Several scans -------------------------------------------------------------------

TEST_F(Instrument_File, A_File_Of_Several_Scans_Gives_The_One_Chosen_First_By_Default) {
  // Adds a second range starting at 20 degrees, whose counts are one higher.
  const std::string path = Write("two.raw", Raw_V3(20));
  Pattern_Choices defaults;
  const Pattern_Record first = Read_Pattern_File(path, defaults);
  EXPECT_EQ(first.blocks, 2);
  // Scans are numbered from 1, and with default choices the first one is taken.
  EXPECT_EQ(first.block, 1);
  EXPECT_EQ(first.start, 10.0L);
  EXPECT_EQ(first.Note(), "scan 1 of 2");

  struct Second : Pattern_Choices {
    std::vector<std::string> seen;
    // Keeps the descriptions it is shown and picks scan 2 by its number.
    Int Choose_Block(const std::string&, const std::vector<std::string>& scans) override {
      seen = scans;
      return 2;
    }
  } second;
  const Pattern_Record r = Read_Pattern_File(path, second);
  ASSERT_EQ(second.seen.size(), 2u);
  EXPECT_EQ(second.seen[1], "Scan 2: 101 points from 20 to 22");
  EXPECT_EQ(r.start, 20.0L);
  EXPECT_EQ(r.intensity[1], Count(0) + 1);
  EXPECT_EQ(r.Note(), "scan 2 of 2");

  struct Third : Pattern_Choices {
    // A number past the two scans is refused with a File_Error.
    Int Choose_Block(const std::string&, const std::vector<std::string>&) override { return 3; }
  } third;
  EXPECT_THROW(Read_Pattern_File(path, third), File_Error);
}

// ---- Broken files ---------------------------------------------------------------------

TEST_F(Instrument_File, Broken_Files_Give_One_Message_Naming_The_File) {
  const std::string xrdml = Xrdml();
  const std::string raw = Raw_V1();
  // The cases: a file cut in half, a binary file cut at 100 bytes inside its 156-byte header, no
  // data, words only, one point, two points at one angle, a header with no counts, a non-number in
  // a column, a BANK line promising 20 points but giving 2, a foreign log, and letters in a count
  // field.
  const std::pair<const char*, std::string> cases[] = {
      {"cut.xrdml", xrdml.substr(0, xrdml.size() / 2)},
      {"cut.raw", raw.substr(0, 100)},
      {"empty.xy", ""},
      {"words.xy", "no numbers here\nnone at all\n"},
      {"one_point.xy", "10 100\n"},
      {"same_angle.xy", "10 100\n10 200\n"},
      {"intensities_only.cpi", "SIETRONICS XRD SCAN\n"},
      {"nan.csv", "a,b\n10,1\n10.1,x\n10.2,3\n10.3,4\n"},
      {"short.gsa", "title\nBANK 1 20 2 CONST 1000 2 0 0 STD\n  100  200\n"},
      {"lammps.log", "LAMMPS (2 Aug 2023)\nStep Temp\n0 1.5\n100 1.4\n"},
      {"letters.gsa", "title\nBANK 1 2 1 CONST 1000 2 0 0 STD\n     100  abc\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string path = Write(name, bytes);
    Pattern_Choices defaults;
    try {
      Read_Pattern_File(path, defaults);
      ADD_FAILURE() << "a broken file was taken";
    } catch (const File_Error& e) {
      // Every failure, whatever the format, must start with the same prefix naming the file's
      // path.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot load pattern file \"" + path + "\": ", 0), 0u) << e.what();
    }
  }
}

// Under a locale whose decimal separator is a comma the numbers still read
// with the point, and the caller's locale is back afterwards.
TEST_F(Instrument_File, Numbers_Read_With_The_Point_Under_Any_Locale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string keep = previous ? previous : "C";
  // Two common spellings of the German locale are tried; the test is skipped where neither is
  // installed.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8"))
    GTEST_SKIP() << "no German locale on this machine";
  const std::string german = std::setlocale(LC_NUMERIC, nullptr);
  Pattern_Choices defaults;
  Pattern_Record r;
  EXPECT_NO_THROW(r = Read_Pattern_File(Write("scan.uxd", Uxd()), defaults));
  const std::string after = std::setlocale(LC_NUMERIC, nullptr);
  char printed[32];
  // Printing 0.5 after the read shows whether the comma locale is still in force: it must give
  // "0,5".
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  // The caller's locale is restored before the checks, so a failed expectation leaves no German
  // locale behind for later tests.
  std::setlocale(LC_NUMERIC, keep.c_str());
  EXPECT_EQ(r.step, 0.02L);
  EXPECT_EQ(r.start, 10.0L);
  EXPECT_EQ(after, german);
  EXPECT_STREQ(printed, "0,5") << "the thread's numbers are the caller's again";
}

TEST(Pattern_File_Filter, Offers_Pattern_Files_Then_Each_Format_Then_All_Files) {
  const std::string f = Pattern_File_Filter();
  EXPECT_EQ(f.rfind("Pattern files (*.xy *.XY *.xye *.XYE *.txt *.TXT *.gsa *.GSA *.gss *.GSS ", 0), 0u) << f;
  EXPECT_NE(f.find(");;GSAS raw (*.gsa *.gss);;"), std::string::npos);
  EXPECT_NE(f.find("*.xrdml *.XRDML"), std::string::npos);
  EXPECT_NE(f.find(";;PANalytical XRDML (*.xrdml);;"), std::string::npos);
  EXPECT_NE(f.find(";;Siemens/Bruker RAW (*.raw);;"), std::string::npos);
  EXPECT_NE(f.find(";;Philips PC-APD RD/SD (*.rd *.sd);;"), std::string::npos);
  // The last 15 characters must be ";;All files (*)"; the double semicolon separates filter
  // entries.
  EXPECT_EQ(f.substr(f.size() - 15), ";;All files (*)") << f;
}

// ---- The same numbers from every format -----------------------------------------------

// A doublet pattern written in the program's own format and as XRDML, UXD,
// xy and CSV; every one refines to the same values, bit for bit.
TEST_F(Instrument_File, The_Same_Pattern_In_Any_Format_Refines_To_The_Same_Result) {
  // 201 points from 20 to 24 degrees at 0.02.
  constexpr int n = 201;
  std::vector<std::string> counts;
  for (int i = 0; i < n; ++i) {
    const double t = 20 + 0.02 * i;
    // With ln 16 in the exponent, 0.12 is the full width at half maximum: at 22 ± 0.06, 0.5
    // squared times ln 16 is ln 2, so g is 0.5. The second line sits 0.06 higher at half the
    // height.
    const double g = std::exp(-std::pow((t - 22) / 0.12, 2) * std::log(16.0));
    const double g2 = std::exp(-std::pow((t - 22.06) / 0.12, 2) * std::log(16.0));
    char v[32];
    // A sine of amplitude 7 adds noise. Each count is printed once with one decimal, and that same
    // text goes into every format, so every reader sees identical decimals.
    std::snprintf(v, sizeof v, "%.1f", 50 + 1000 * g + 500 * g2 + 7 * std::sin(i * 1.7));
    counts.push_back(v);
  }
  auto angle = [](int i) {
    char v[16];
    std::snprintf(v, sizeof v, "%.4f", 20 + 0.02 * i);
    return std::string(v);
  };
  // The own format's first line carries the point count 201; the start 20.0000 follows on a later
  // line.
  std::string own = std::to_string(n) + "   3.0    0.0200    4778\r\n0\r\nquartz\r\n20.0000\r\n0.000\r\n0.000\r\n0.000\r\n";
  std::string xy = "# 2theta counts\n", csv = "angle,counts\n", uxd_counts, xrdml_counts;
  for (int i = 0; i < n; ++i) {
    own += counts[i] + "   " + (i % 5 == 4 ? "\r\n" : "");
    xy += angle(i) + " " + counts[i] + "\n";
    csv += angle(i) + "," + counts[i] + "\n";
    uxd_counts += counts[i] + "\n";
    xrdml_counts += (i ? " " : "") + counts[i];
  }
  own += "\r\n";
  const std::string uxd = "_FILEVERSION=1\n_SAMPLE='quartz'\n_DRIVE='COUPLED'\n_STEPSIZE=0.02\n_START=20.0\n_COUNTS\n" + uxd_counts;
  const std::string xrdml =
      "<?xml version=\"1.0\"?>\n<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\"><xrdMeasurement>"
      "<scan><dataPoints><positions axis=\"2Theta\"><startPosition>20.0000</startPosition><endPosition>24.0000"
      "</endPosition></positions><intensities unit=\"counts\">" +
      xrdml_counts + "</intensities></dataPoints></scan></xrdMeasurement></xrdMeasurements>\n";

  struct Result {
    Refinement_Report report;
    App_State s;
  };
  // Each run starts from a fresh App_State sized for six curves, with one in use and output off.
  // It loads through Load_Pattern, stores the range and sets the same starting guesses, so only
  // the file format differs between runs.
  auto refine = [&](const std::string& name, const std::string& bytes) {
    Result out;
    App_State& s = out.s;
    s.Size_Curve_Arrays_For_Six();
    s.Nb_Curves = 1;
    s.Output_Level = Output_None;
    s.Save_Calc_Results = false;
    Pattern_Choices defaults;
    Load_Pattern(s, Write(name, bytes), defaults);
    TForm2::Stocke_Domaine(s);
    s.Shape_Code[1] = 4;
    s.Curve_Status[1] = Status_Variable;
    s.Pos_Alpha1[1] = 22.03L;
    s.Int_Alpha1[1] = 900;
    s.Fwhm_Alpha1[1] = 0.1L;
    testing::Fake_Ui ui;
    out.report = TForm5::Calcul(s, ui);
    return out;
  };
  // The program's own format gives the reference that every other format must match.
  const Result expected = refine("own.dat", own);
  ASSERT_EQ(expected.report.lsq_end, Lsq_End::Converged);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"p.xrdml", xrdml}, {"p.uxd", uxd},
                                    {"p.xy", xy}, {"p.csv", csv}}) {
    SCOPED_TRACE(name);
    const Result r = refine(name, bytes);
    // The comparisons are exact: the loaded pattern, the iterations, the fit quality and the
    // refined values must agree bit for bit.
    EXPECT_EQ(r.s.Pattern_Start, expected.s.Pattern_Start);
    EXPECT_EQ(r.s.Pattern_Step, expected.s.Pattern_Step);
    EXPECT_EQ(r.s.Pattern_Intensity, expected.s.Pattern_Intensity);
    EXPECT_EQ(r.report.lsq_end, expected.report.lsq_end);
    EXPECT_EQ(r.report.lsq_iterations, expected.report.lsq_iterations);
    EXPECT_EQ(r.report.lsq_fit_quality, expected.report.lsq_fit_quality);
    EXPECT_EQ(r.s.Pos_Alpha1[1], expected.s.Pos_Alpha1[1]);
    EXPECT_EQ(r.s.Int_Alpha1[1], expected.s.Int_Alpha1[1]);
    EXPECT_EQ(r.s.Fwhm_Alpha1[1], expected.s.Fwhm_Alpha1[1]);
  }
}

}  // namespace
}  // namespace tessaly
