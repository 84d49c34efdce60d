#pragma once
// The one door through which every pattern enters, whatever wrote it: the
// program's own pattern file, or a file in a diffractometer's or another
// program's format. The content decides which:
//
//   own layout    line 1 is a whole count followed by at least two numbers
//                 (count, discarded field, step), and line 2 holds at most
//                 one field (and is "0" when line 1 also reads as RIET7's
//                 start, step and end). A column file has two or more
//                 numbers on every data line, so its second line never
//                 passes.
//   mark          otherwise a format that marks its files is read whatever
//                 the file's extension: RAW and RD (binary, through xylib),
//                 XRDML, UXD, Rigaku, UDF, CPI (foreign_text.h), a GSAS
//                 "BANK n points records CONST start step" line (read here);
//   shape         RIET7 by its "start step end" line, DBWS by extension and
//                 its first line; plain columns of text last.
//
// Text is read strictly: a value that is not wholly a number refuses the
// file, naming the line and the text. A UTF-8 byte order mark is skipped
// and UTF-16 text read as such.
//
// A foreign file gives angles and intensities; the model needs intensities
// at a constant step. Angles in decreasing order are reversed; the step is
// (last - first) / (n - 1), and every angle must lie within 1 % of a step
// (or within the precision the file printed it with) of first + i step,
// else the file is refused, or put onto that step by linear interpolation
// when the caller agrees. A scan at one step with missing stretches is
// named as such, and resampling fills the gaps at that step. Numbers are
// taken as the decimals the file wrote, so a pattern reads the same in
// every format.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/errors.h"
#include "core/ui.h"

namespace tessaly {

// One scan as the door gives it, before it is taken into the state.
struct Pattern_Record {
  std::string path;
  std::string sample;   // the sample description (else the file name)
  Int nb_points = 0;
  Real start = 0;
  Real step = 0;
  Real_Array intensity;  // 1..nb_points; element 0 unused
  // The anode the file names, empty when none: "Cu", "Co", "Fe", "Mo" or
  // "Cr", or one the program has no wavelengths of ("Ag", "W").
  std::string anode;
  std::string format;    // empty for the program's own pattern file
  Int block = 1;         // the scan taken, of `blocks`
  Int blocks = 1;
  std::optional<Real> resampled_step;  // set when put onto a constant step
  // What a load that succeeded has to tell the user (values of the
  // program's own file beyond its declared count), one sentence each.
  std::vector<std::string> warnings;
  // What "Now working on:" and the listing add to the path: the scan taken
  // of several, the resampling ("scan 2 of 3, resampled to step 0.02").
  std::string Note() const;
};

// How the caller answers what a foreign file leaves open. The defaults are
// those of a caller that cannot ask: the first scan, no resampling, and the
// anode named by the file sets the radiation.
class Pattern_Choices {
 public:
  virtual ~Pattern_Choices() = default;
  // The file holds several scans, described one a line in `scans`: the one
  // to take, 1-based. May throw Command_Cancelled or File_Error.
  virtual Int Choose_Block(const std::string& path, const std::vector<std::string>& scans);
  // The angles are not at a constant step; `refusal` says why and names the
  // worst point. True puts the pattern onto `step` by linear interpolation;
  // false refuses the file (or throws Command_Cancelled).
  virtual bool Resample(const std::string& refusal, Real step);
  // The scan asked for before the file was seen (tessaly-batch --block N),
  // or none. Whatever the file holds, one scan or several, a scan it does
  // not hold is refused; Choose_Block is then not asked.
  virtual std::optional<Int> Requested_Block() const;
  // Whether an anode named by the file sets the radiation.
  virtual bool Take_Anode() const { return true; }
};

// The windows' answers: a list to choose the scan from (the first one
// chosen at first), the refusal shown with OK (resample) and Cancel.
class Asking_Choices : public Pattern_Choices {
 public:
  explicit Asking_Choices(Ui& ui) : ui_(ui) {}
  Int Choose_Block(const std::string& path, const std::vector<std::string>& scans) override;
  bool Resample(const std::string& refusal, Real step) override;

 private:
  Ui& ui_;
};

// Reads the file at path, all or nothing: File_Error names the file and the
// cause (the library's words for a corrupt foreign file).
Pattern_Record Read_Pattern_File(const std::string& path, Pattern_Choices& choices);
// The same for bytes already in memory (path names them in messages).
Pattern_Record Read_Pattern_Bytes(const std::string& path, std::string_view bytes, Pattern_Choices& choices);

// A pattern given as its points, angles (degrees 2-theta) and intensities
// as doubles, such as the arrays of a script: each number taken as the
// shortest decimal that gives it back, as the foreign files' numbers are,
// then the same constant-step check as a column file of those decimals
// (reversed when decreasing; every angle within 1 % of a step, or the
// precision of the angle printed with the most decimals, of first + i
// step; gaps named; else refused or resampled as `choices` answers). At
// least two points, as many angles as intensities, every one finite.
// `name` becomes the record's path and sample. Throws File_Error ("Cannot
// take the pattern from its points: " and the cause).
Pattern_Record Pattern_From_Points(const std::string& name, const std::vector<double>& angles,
                                   const std::vector<double>& intensities, Pattern_Choices& choices);

// Takes the record into the pattern variables, makes its path File_Name,
// keeps its note and anode, and keeps or resets the fitted range as a
// pattern load does.
void Take_Pattern(App_State& s, Pattern_Record r);

// Reads the file and takes it into the state; returns the record's warnings.
std::vector<std::string> Load_Pattern(App_State& s, const std::string& path, Pattern_Choices& choices);

// A step as the messages show it: the shortest decimal that reads back to
// it ("0.02").
std::string Step_Text(Real step);

// The path as "Now working on:" shows it: with the note, when there is one.
std::string Shown_File_Name(const App_State& s);

// The open-dialog filter in Qt's form: "Pattern files (...)", one entry per
// foreign format, "All files (*)".
std::string Pattern_File_Filter();

}  // namespace tessaly
