// tessaly-batch over pattern series: one model refined over many patterns,
// each pattern of a sequential series starting from the curves the one
// before refined.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/series.h"
#include "batch_fixture.h"
#include "json_reader.h"

namespace tessaly::testing {
namespace {

using batch::Natural_Less;
using batch::Parse_Command_Line;

// The drifting doublet: pattern i (from 0) holds one G/G doublet at
// 30 + 0.02 i degrees whose FWHM grows from 0.40 by 0.002 per pattern, over
// 28..36 degrees every 0.02 with a noise of +-5 counts.
constexpr int Series_Length = 200;
Peak Drifting_Peak(int i) { return {30 + 0.02L * i, 1000, 0.40L + 0.002L * i}; }

class Batch_Series : public Batch_Test {
 protected:
  // Writes pattern files named `prefix` + i + ".dat" for i in `which`, and
  // the one-curve model at the first pattern's values rounded as a user
  // would type them.
  std::vector<std::string> Write_Series(const std::vector<int>& which, const std::string& prefix = "p") {
    std::vector<std::string> names;
    for (const int i : which) {
      const std::string name = prefix + std::to_string(i) + ".dat";
      Put_File(dir_ / name, Pattern_Text(28, 0.02L, 401, {Drifting_Peak(i)}, 10, static_cast<unsigned>(i) + 7));
      names.push_back(name);
    }
    Put_File(dir_ / "model.KV1", Initial_Values_Text("nowhere.dat", 28, 36, {{30.0L, 900, 0.45L}}));
    return names;
  }

  std::vector<Json> Json_Lines(const std::string& out) {
    std::vector<Json> objects;
    for (const std::string& line : Lines(out)) {
      const auto j = Json_Reader::Parse(line);
      EXPECT_TRUE(j) << line;
      if (j) objects.push_back(*j);
    }
    return objects;
  }
};

std::vector<int> First(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// Started from the curves of the pattern before, every pattern of the
// drifting series is refined to its own peak; started each time from the
// model, the refinement loses the peak once it has drifted more than about
// a width away, and never finds it again.
TEST_F(Batch_Series, SequentialTracksADriftingDoubletThatIndependentRunsLose) {
  std::vector<std::string> args{"run", "--model", "model.KV1", "--no-save", "--output-level", "none", "--json"};
  const std::vector<std::string> names = Write_Series(First(Series_Length));
  args.insert(args.end(), names.begin(), names.end());

  // The noise of +-5 counts on a 1000-count doublet moves a refined
  // position by about 0.001 degree; 0.003 is "a few thousandths".
  constexpr Real Tracking_Tolerance = 0.003L;
  // A position this far off is another minimum, not the peak with noise.
  constexpr Real Lost = 0.05L;

  auto sequential = args;
  sequential.push_back("--sequential");
  const Run_Result seq = Run_Batch(sequential, dir_);
  ASSERT_EQ(seq.status, 0) << seq.err;
  const std::vector<Json> tracked = Json_Lines(seq.out);
  ASSERT_EQ(tracked.size(), static_cast<std::size_t>(Series_Length));
  for (int i = 0; i < Series_Length; ++i) {
    const Json& o = tracked[static_cast<std::size_t>(i)];
    ASSERT_EQ(o["file"].text, names[static_cast<std::size_t>(i)]);
    EXPECT_EQ(o["index"].number, i + 1);
    EXPECT_EQ(o["start_from"].number, i);  // every refinement ended normally
    EXPECT_EQ(o["outcome"].text, "converged");
    EXPECT_NEAR(o["curves"][0]["position"].number, Drifting_Peak(i).position, Tracking_Tolerance) << i;
    EXPECT_NEAR(o["curves"][0]["fwhm"].number, Drifting_Peak(i).fwhm, 0.01L) << i;
  }

  const Run_Result ind = Run_Batch(args, dir_);
  const std::vector<Json> alone = Json_Lines(ind.out);
  ASSERT_EQ(alone.size(), static_cast<std::size_t>(Series_Length));
  auto lost = [&](int i) {
    const Json& o = alone[static_cast<std::size_t>(i)];
    EXPECT_EQ(o["start_from"].number, 0);
    return !o.Has("curves") || o.Has("error") ||
           std::fabs(o["curves"][0]["position"].number - Drifting_Peak(i).position) > Lost;
  };
  EXPECT_FALSE(lost(0));
  EXPECT_FALSE(lost(5));
  int first_lost = Series_Length;
  for (int i = 0; i < Series_Length && first_lost == Series_Length; ++i)
    if (lost(i)) first_lost = i;
  EXPECT_GE(first_lost, 10);
  EXPECT_LE(first_lost, 60);
  for (int i = 60; i < Series_Length; ++i) EXPECT_TRUE(lost(i)) << i;
  EXPECT_NE(ind.status, 0);
}

// A pattern whose refinement fails does not hand its curves on: the next
// starts from the last pattern that ended normally and says so.
TEST_F(Batch_Series, AfterAFailureTheNextPatternStartsFromTheLastGoodOne) {
  std::vector<std::string> names = Write_Series({0, 1, 2, 3});
  // Pattern 3 replaced by a flat pattern: nothing to fit, the refinement fails.
  Put_File(dir_ / names[2], Pattern_Text(28, 0.02L, 401, {}, 10, 3));
  std::vector<std::string> args{"run", "--model", "model.KV1", "--sequential", "--no-save",
                                "--output-level", "none", "--simplex", "never"};
  args.insert(args.end(), names.begin(), names.end());
  const Run_Result text = Run_Batch(args, dir_);
  EXPECT_NE(text.status, 0);
  const auto lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 4u) << text.out;
  EXPECT_EQ(lines[0].find("started from"), std::string::npos);
  EXPECT_EQ(lines[1].find("started from"), std::string::npos);
  EXPECT_NE(lines[3].find("\tstarted from pattern 2, the last that ended normally"), std::string::npos)
      << lines[3];

  args.push_back("--json");
  const std::vector<Json> o = Json_Lines(Run_Batch(args, dir_).out);
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[2]["start_from"].number, 2);
  EXPECT_EQ(o[3]["start_from"].number, 2);
  EXPECT_NEAR(o[3]["curves"][0]["position"].number, Drifting_Peak(3).position, 0.003L);
}

// Two series at once: the output keeps the order given, and each series
// gives the same results as when run alone.
TEST_F(Batch_Series, IndependentSeriesRunInParallelEachInItsOrder) {
  const std::vector<std::string> a = Write_Series(First(12), "a");
  const std::vector<std::string> b = Write_Series(First(12), "b");
  std::vector<std::string> args{"run", "--sequential", "--no-save", "--output-level", "none", "--json",
                                "--model", "model.KV1"};
  args.insert(args.end(), a.begin(), a.end());
  args.push_back("--model");
  args.push_back("model.KV1");
  args.insert(args.end(), b.begin(), b.end());
  auto one = args;
  one.insert(one.end(), {"--jobs", "1"});
  auto two = args;
  two.insert(two.end(), {"--jobs", "2"});
  const Run_Result r1 = Run_Batch(one, dir_), r2 = Run_Batch(two, dir_);
  ASSERT_EQ(r1.status, 0) << r1.err;
  EXPECT_EQ(r2.out, r1.out);
  const std::vector<Json> o = Json_Lines(r2.out);
  ASSERT_EQ(o.size(), 24u);
  EXPECT_EQ(o[12]["file"].text, "b0.dat");
  EXPECT_EQ(o[12]["index"].number, 1);
  EXPECT_EQ(o[12]["start_from"].number, 0);
  EXPECT_EQ(o[23]["start_from"].number, 11);
}

// --sort: the patterns in the natural order of their names; the outputs of
// a model run go beside each pattern, named after it, with its full path.
TEST_F(Batch_Series, SortedSeriesAndTheFilesEachPatternWrites) {
  Write_Series({10, 9, 1});
  const Run_Result r =
      Run_Batch({"run", "--model", "model.KV1", "p10.dat", "p9.dat", "p1.dat", "--sequential", "--sort"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 7), "p1.dat\t");
  EXPECT_EQ(lines[1].substr(0, 7), "p9.dat\t");
  EXPECT_EQ(lines[2].substr(0, 8), "p10.dat\t");
  for (const char* base : {"p1", "p9", "p10"}) {
    const std::string kv = File_Bytes(dir_ / (std::string(base) + ".KV1"));
    EXPECT_EQ(kv.substr(0, kv.find("\r\n")), (fs::canonical(dir_) / (std::string(base) + ".dat")).string());
    EXPECT_TRUE(fs::exists(dir_ / (std::string(base) + ".FIT")));
    EXPECT_TRUE(fs::exists(dir_ / (std::string(base) + ".LST")));
  }
  // The model itself is only read.
  EXPECT_EQ(File_Bytes(dir_ / "model.KV1"), Initial_Values_Text("nowhere.dat", 28, 36, {{30.0L, 900, 0.45L}}));
}

// A model that cannot be read stops the run before any pattern.
TEST_F(Batch_Series, AnUnreadableModelStopsTheRunFirst) {
  Write_Series({0});
  const Run_Result r = Run_Batch({"run", "--model", "missing.KV1", "p0.dat"}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\"missing.KV1\""), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "p0.LST"));
}

// RFC 4180 records: cells split at commas outside quotes, "" inside quotes
// one quote, records ended by CR LF.
std::vector<std::vector<std::string>> Csv_Records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(cell);
      cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      cells.push_back(cell);
      cell.clear();
      records.push_back(cells);
      cells.clear();
      ++i;
    } else {
      cell += c;
    }
  }
  EXPECT_TRUE(cells.empty() && cell.empty()) << "a record without its CR LF";
  return records;
}

// --table: one row per pattern and curve, its place in the series first,
// the numbers those of the JSON objects of the same run, digit for digit
// once read back; a pattern that could not be taken keeps its row.
TEST_F(Batch_Series, TableRowsPerPatternAndCurveCarryTheJsonNumbers) {
  std::vector<std::string> names = Write_Series({0, 1, 2});
  // A second, kept curve: its uncertainties are none.
  Put_File(dir_ / "model.KV2",
           Initial_Values_Text("nowhere.dat", 28, 36, {{30.0L, 900, 0.45L}, {33.0L, 5, 0.5L}}, {0, 1}));
  names.insert(names.begin() + 1, "missing.dat");
  std::vector<std::string> args{"run", "--model", "model.KV2", "--sequential", "--no-save", "--output-level",
                                "none", "--json", "--table", "series.csv", "--simplex", "never"};
  args.insert(args.end(), names.begin(), names.end());
  const Run_Result r = Run_Batch(args, dir_);
  EXPECT_EQ(r.status, 2);  // the missing pattern
  const std::vector<Json> objects = Json_Lines(r.out);
  ASSERT_EQ(objects.size(), 4u);
  const auto records = Csv_Records(File_Bytes(dir_ / "series.csv"));
  ASSERT_EQ(records.size(), 1u + 2 + 1 + 2 + 2);
  const std::vector<std::string>& header = records[0];
  auto column = [&](const std::string& name) {
    for (std::size_t c = 0; c < header.size(); ++c)
      if (header[c] == name) return c;
    ADD_FAILURE() << "no column " << name;
    return std::size_t{0};
  };
  EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 6),
            (std::vector<std::string>{"file", "model", "index", "start_from", "outcome", "Curve"}));
  for (const auto& row : records) EXPECT_EQ(row.size(), header.size());

  const std::vector<std::pair<std::string, std::string>> numbers{
      {"Position (deg 2-theta)", "position"}, {"Intensity (counts)", "intensity"}, {"FWHM (deg 2-theta)", "fwhm"},
      {"Area (counts x deg)", "area"},         {"u(Position) (deg 2-theta)", "sigma_position"},
      {"u(FWHM) (deg 2-theta)", "sigma_fwhm"}};
  std::size_t row = 1;
  for (std::size_t p = 0; p < objects.size(); ++p) {
    const Json& o = objects[p];
    if (o.Has("error")) {
      const auto& cells = records[row++];
      EXPECT_EQ(cells[0], "missing.dat");
      EXPECT_EQ(cells[2], "2");
      EXPECT_EQ(cells[4], "error");
      EXPECT_EQ(cells[column("Position (deg 2-theta)")], "");
      continue;
    }
    for (std::size_t k = 0; k < 2; ++k) {
      const auto& cells = records[row++];
      EXPECT_EQ(cells[0], o["file"].text);
      EXPECT_EQ(cells[1], "model.KV2");
      EXPECT_EQ(cells[2], std::to_string(static_cast<int>(o["index"].number)));
      EXPECT_EQ(cells[3], std::to_string(static_cast<int>(o["start_from"].number)));
      EXPECT_EQ(cells[4], o["outcome"].text);
      EXPECT_EQ(cells[5], std::to_string(k + 1));
      // The table holds the JSON's numbers as doubles.
      for (const auto& [csv, json] : numbers) {
        const Json& v = o["curves"][k][json];
        if (v.Is_Null())
          EXPECT_EQ(cells[column(csv)], "") << csv;
        else
          EXPECT_EQ(std::strtod(cells[column(csv)].c_str(), nullptr), static_cast<double>(v.number)) << csv;
      }
      EXPECT_EQ(std::strtod(cells[column("Rwp (%)")].c_str(), nullptr),
                static_cast<double>(o["statistics"]["rwp"].number));
      // No --scherrer: no size, as in the JSON.
      EXPECT_TRUE(o["curves"][k]["scherrer_nm"].Is_Null());
      EXPECT_EQ(cells[column("Scherrer size (nm; K = 1 with the integral breadth)")], "");
    }
  }
  // The third pattern started from the first's curves: the second is missing.
  EXPECT_EQ(records[4][3], "1");
  EXPECT_EQ(records[6][3], "3");
  // The doublet's uncertainties are given, the kept curve's are none.
  EXPECT_NE(records[1][column("u(Position) (deg 2-theta)")], "");
  EXPECT_EQ(records[2][column("u(Position) (deg 2-theta)")], "");
}

// Two-column files without a header line, named T0001.xy and T0002.xy:
// each pattern's outputs are named after its file, whatever its first line
// holds, with --out-dir as beside the pattern, for a series, a guess and a
// proposal refined. Two patterns of the same name in two folders still
// clash under --out-dir.
TEST_F(Batch_Series, OutputsAreNamedAfterThePatternFileNotItsContent) {
  auto headerless = [&](const fs::path& p, unsigned seed) {
    std::string t;
    unsigned state = seed;
    for (int j = 0; j < 201; ++j) {
      const Real x = 36 + 0.01L * j;
      state = state * 1664525u + 1013904223u;
      const Real noise = j == 0 ? 0 : 10 * (static_cast<Real>(state >> 8) / static_cast<Real>(1u << 24) - 0.5L);
      const Real y = 167 + seed + Doublet(x, {37.0L, 900, 0.15L}, Cu_Ratio) + noise;
      char line[64];
      std::snprintf(line, sizeof line, "%.4Lf %.0Lf\n", x, y);
      t += line;
    }
    Put_File(p, t);
  };
  headerless(dir_ / "T0001.xy", 0);
  headerless(dir_ / "T0002.xy", 63);
  ASSERT_EQ(File_Bytes(dir_ / "T0001.xy").substr(0, 12), "36.0000 167\n");
  ASSERT_EQ(File_Bytes(dir_ / "T0002.xy").substr(0, 12), "36.0000 230\n");
  Put_File(dir_ / "m.KV1", Initial_Values_Text("nowhere.xy", 36, 38, {{37.02L, 800, 0.18L}}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> written;  // into o/, per pattern T0001 and T0002
  } cases[] = {
      {{"run", "--model", "m.KV1", "T0001.xy", "T0002.xy", "--out-dir", "o"}, {".FIT", ".KV1", ".LST"}},
      {{"run", "--model", "m.KV1", "T0001.xy", "T0002.xy", "--sequential", "--out-dir", "o"}, {".FIT", ".KV1", ".LST"}},
      {{"guess", "T0001.xy", "T0002.xy", "--curves", "1", "--out-dir", "o"}, {".KV1"}},
      {{"run", "--guess", "1", "T0001.xy", "T0002.xy", "--out-dir", "o"}, {".FIT", ".KV1", ".LST"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    fs::remove_all(dir_ / "o");
    const Run_Result r = Run_Batch(c.args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected, got;
    for (const char* base : {"T0001", "T0002"})
      for (const std::string& ext : c.written) expected.push_back(base + ext);
    for (const auto& e : fs::directory_iterator(dir_ / "o")) got.push_back(e.path().filename().string());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
  }
  fs::create_directories(dir_ / "a");
  fs::copy_file(dir_ / "T0002.xy", dir_ / "a" / "T0001.xy");
  const Run_Result clash = Run_Batch({"run", "--model", "m.KV1", "T0001.xy", "a/T0001.xy", "--out-dir", "o2"}, dir_);
  EXPECT_EQ(clash.status, 2);
  EXPECT_NE(clash.err.find("would both write " + (fs::path("o2") / "T0001").string() + ".* in --out-dir"),
            std::string::npos)
      << clash.err;
  EXPECT_FALSE(fs::exists(dir_ / "o2"));
}

TEST(Batch_Series_Options, ProgressText) {
  struct Case {
    std::size_t done, total;
    double seconds;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, 200, 0.0, "0/200 patterns, 0.0 s"},
                                         {50, 200, 2.0, "50/200 patterns, 2.0 s, 25.0/s, about 6 s left"},
                                         {3, 200, 2.0, "3/200 patterns, 2.0 s, 1.50/s, about 131 s left"},
                                         {200, 200, 8.04, "200/200 patterns, 8.0 s, 24.9/s"}})
    EXPECT_EQ(batch::Progress_Text(c.done, c.total, c.seconds, "patterns"), c.text);
}

// Progress goes to a terminal, rewritten in place and cleared at the end;
// the results on stdout are the same as without one.
TEST_F(Batch_Series, ProgressOnATerminalOnly) {
  const std::vector<std::string> names = Write_Series(First(20));
  std::vector<std::string> args{"run", "--model", "model.KV1", "--sequential", "--no-save", "--output-level", "none"};
  args.insert(args.end(), names.begin(), names.end());
  const Run_Result piped = Run_Batch(args, dir_);
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // stdout to a file, stderr stays on the terminal.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    const int out = open("tty_out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, 1);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(TESSALY_BATCH_EXE)};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TESSALY_BATCH_EXE, argv.data());
    _exit(127);
  }
  std::string terminal;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    terminal.append(buffer, static_cast<std::size_t>(n));
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_NE(terminal.find("\r\033[K0/20 patterns, "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("\r\033[K20/20 patterns, "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("/s"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K");
  EXPECT_EQ(File_Bytes(dir_ / "tty_out.txt"), piped.out);
}

TEST(Batch_Series_Options, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  for (const Case& c : std::vector<Case>{{"T9.xy", "T10.xy", true},
                                         {"T10.xy", "T9.xy", false},
                                         {"run2_T100", "run10_T1", true},
                                         {"a", "b", true},
                                         {"a1", "a01", false},
                                         {"a01", "a1", true},
                                         {"x", "x1", true},
                                         {"x1", "x", false},
                                         {"same", "same", false}})
    EXPECT_EQ(Natural_Less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Batch_Series_Options, ModelsTakeThePatternsAfterThem) {
  const auto one = Parse_Command_Line({"run", "a.dat", "--model", "m.KV2", "b.dat", "--sequential"}, 2);
  ASSERT_TRUE(one.options) << one.error.message;
  EXPECT_EQ(one.options->models, std::vector<std::string>{"m.KV2"});
  EXPECT_EQ(one.options->model_of, (std::vector<std::size_t>{0, 0}));

  const auto two = Parse_Command_Line({"run", "--model", "m.KV2", "b10", "b9", "--model", "n.KV1", "c", "--sort",
                                       "--smooth", "4", "--subtract-bkg", "--table", "t.csv"},
                                      2);
  ASSERT_TRUE(two.options) << two.error.message;
  EXPECT_EQ(two.options->files, (std::vector<std::string>{"b9", "b10", "c"}));
  EXPECT_EQ(two.options->model_of, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(two.options->smooth, 4);
  EXPECT_TRUE(two.options->subtract_bkg);
  EXPECT_EQ(two.options->table, "t.csv");

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"run", "a.KV1", "--sequential"},
        {"run", "a.dat", "--model", "m.KV1", "b.dat", "--model", "n.KV1", "c.dat"},
        {"run", "--model", "m.KV1"},
        {"run", "a.KV1", "--smooth", "13"},
        {"run", "a.KV1", "--smooth", "0"},
        {"model", "a.KV1", "--table", "t.csv"}}) {
    const auto r = Parse_Command_Line(bad, 1);
    EXPECT_FALSE(r.options) << bad.back();
    EXPECT_FALSE(r.error.message.empty());
  }
}

}  // namespace
}  // namespace tessaly::testing
