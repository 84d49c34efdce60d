// tessaly-batch plot and run --plot: figures written beside the other
// outputs without a display, and a plain run that does not bring the
// windowing libraries with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "batch_fixture.h"

namespace tessaly::testing {
namespace {

// Big-endian 32-bit number at byte `at` of a PNG.
unsigned long Be32(const std::string& png, std::size_t at) {
  unsigned long v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png.at(at + i));
  return v;
}

// Width and height from the IHDR chunk, which always comes first.
std::pair<unsigned long, unsigned long> Png_Size(const std::string& png) {
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  return {Be32(png, 16), Be32(png, 20)};
}

std::string Command_Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

TEST_F(Batch_Test, PlotDrawsEachFileAsLoaded) {
  const fs::path kv = Five_Curve_Series_File("p.dat", "p.KV5");
  const Run_Result png = Run_Batch({"plot", kv.string(), "--format", "png", "--out-dir", "f"}, dir_);
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.err, "");
  EXPECT_EQ(png.out, kv.string() + "\tplot\tf/p.png\n");
  // 6.5 x 4.3 inches at 300 dpi.
  EXPECT_EQ(Png_Size(File_Bytes(dir_ / "f" / "p.png")), std::make_pair(1950ul, 1290ul));
  const Run_Result small = Run_Batch({"plot", kv.string(), "--format=png", "--dpi", "150", "--out-dir", "g"}, dir_);
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(Png_Size(File_Bytes(dir_ / "g" / "p.png")), std::make_pair(975ul, 645ul));
  // A column-wide figure.
  const Run_Result column =
      Run_Batch({"plot", kv.string(), "--format", "png", "--size", "3.3", "2.5", "--out-dir", "c"}, dir_);
  ASSERT_EQ(column.status, 0) << column.err;
  EXPECT_EQ(Png_Size(File_Bytes(dir_ / "c" / "p.png")), std::make_pair(990ul, 750ul));

  const Run_Result svg =
      Run_Batch({"plot", kv.string(), "--format", "svg", "--difference", "--ticks", "--title", "--json"}, dir_);
  ASSERT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(svg.out, "{\"file\":" + std::string("\"") + kv.string() + "\",\"figure\":\"" + (dir_ / "p.svg").string() +
                         "\"}\n");
  const std::string text = File_Bytes(dir_ / "p.svg");
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_NE(text.find("width=\"6.500in\" height=\"4.300in\""), std::string::npos);
  EXPECT_NE(text.find(">Obs \u2212 Calc<"), std::string::npos);
  EXPECT_NE(text.find(">Intensity (counts)<"), std::string::npos);
  EXPECT_NE(text.find(">Curve 5<"), std::string::npos);
  EXPECT_EQ(text.find(">Background<"), std::string::npos) << "no background series in this model";

  const Run_Result pdf = Run_Batch({"plot", kv.string(), "--format", "pdf"}, dir_);
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(File_Bytes(dir_ / "p.pdf").rfind("%PDF-", 0), 0u);
  // The page is the figure's size in whole points (4.3 in = 309.6 pt).
  const std::string info = Command_Output("pdfinfo '" + (dir_ / "p.pdf").string() + "'");
  EXPECT_NE(info.find("468 x 310 pts"), std::string::npos) << info;
  EXPECT_FALSE(fs::exists(dir_ / "p.LST")) << "plot refines nothing";
}

// A background refined with the curves is drawn as its own series, named
// in the legend; the initial-values file written keeps it, so that `plot`
// of that file draws it too.
TEST_F(Batch_Test, RefinedBackgroundIsInTheFigureAndItsLegend) {
  const fs::path kv = Five_Curve_Series_File("b.dat", "b.KV5");
  const Run_Result r = Run_Batch({"run", kv.string(), "--background", "2", "--plot", "svg", "--out-dir", "o"}, dir_);
  ASSERT_LE(r.status, 1) << r.err;
  const std::string text = File_Bytes(dir_ / "o" / "b.svg");
  EXPECT_NE(text.find(">Background<"), std::string::npos);
  const Run_Result again = Run_Batch({"plot", (dir_ / "o" / "b.KV5").string(), "--format", "svg", "--out-dir", "p"}, dir_);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(File_Bytes(dir_ / "p" / "b.svg").find(">Background<"), std::string::npos);
}

TEST_F(Batch_Test, RunDrawsTheRefinedResultBesideItsFiles) {
  const fs::path kv = Five_Curve_Series_File("r.dat", "r.KV5");
  const Run_Result r = Run_Batch({"run", kv.string(), "--plot", "png", "--difference", "--out-dir", "o"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"r.LST", "r.KV5", "r.FIT", "r.png"}) EXPECT_TRUE(fs::exists(dir_ / "o" / name)) << name;
}

TEST_F(Batch_Test, FigureOptionsAreCheckedBeforeAnyFile) {
  const fs::path kv = Five_Curve_Series_File("s.dat", "s.KV5");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"plot", kv.string()}, "plot needs --format"},
      {{"plot", kv.string(), "--format", "gif"}, "--format takes png, svg or pdf"},
      {{"run", kv.string(), "--format", "png"}, "--format belongs to the plot subcommand"},
      {{"model", kv.string(), "--plot", "png"}, "--plot belongs to the run subcommand"},
      {{"plot", kv.string(), "--format", "png", "--dpi", "10"}, "--dpi takes a whole number from 30"},
      {{"model", kv.string(), "--difference"}, "--difference belongs to the plot and run"},
      {{"plot", kv.string(), "--format", "png", "--size", "0.5", "4"}, "--size takes a width and a height from 1 to 20"},
      {{"plot", kv.string(), "--format", "png", "--size", "6.5"}, "--size needs two values"},
      {{"model", kv.string(), "--ticks"}, "--ticks belongs to the plot and run"},
      {{"run", kv.string(), "--title"}, "--size, --ticks and --title shape a figure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Run_Result r = Run_Batch(c.args, dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The executable itself needs no Qt library: only the figure writer, loaded
// when a figure is asked for, does.
TEST(Batch_Start_Up, APlainRunLinksNoWindowingLibrary) {
  const std::string needed = Command_Output(std::string("ldd '") + TESSALY_BATCH_EXE + "'");
  ASSERT_NE(needed.find("libc.so"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("Qt"), std::string::npos) << needed;
}

}  // namespace
}  // namespace tessaly::testing
