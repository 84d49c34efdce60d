#pragma once
// The text formats of diffractometers and other programs, read strictly:
// every value the file gives is a number as a whole (a decimal point, no
// decimal comma, no letters, no control bytes), or the file is refused
// naming the line and the text. A reader that takes the longest number at
// the start of each field ("198,5" as 198 and 5, "1O5.5" as 1) shifts every
// later point and moves the peaks without a word.
//
//   columns   lines of two or more numbers (angle, intensity, [sigma]),
//             separated by blanks, or by commas, semicolons or tabs (CSV,
//             TSV); header and comment lines before the data
//   UXD       Bruker Diffrac-AT: _KEY=value lines, _DRIVE starts a scan,
//             _COUNTS/_CPS (from _START at _STEPSIZE) or _2THETACOUNTS
//             (angle, count pairs) its values
//   CPI       Sietronics: start, end and step on lines 2 to 4, one value a
//             line after SCANDATA
//   DBWS      start, step, end in three 8-character fields of line 1, then
//             the values
//   RIET7     a "start step end" line among the first six, then as many
//             values as it declares (text after them is not read)
//   UDF       Philips: key,value,/ lines, RawScan, values up to a "/"
//   Rigaku    *KEY = value lines, *BEGIN ... *COUNT = n, values, *END
//   XRDML     PANalytical: per <dataPoints>, the 2Theta <positions> and the
//             <counts> or <intensities>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types.h"

namespace tessaly {

// Why a text cannot be read: the cause as a message ends ("line 12 holds
// "198,5", which is not a number ...").
struct Text_Refusal {
  std::string cause;
};

using Meta_Pairs = std::vector<std::pair<std::string, std::string>>;

struct Foreign_Scan {
  // Angles: one per intensity, or (when x is empty) start + i step.
  std::vector<Real> x;
  Real start = 0;
  Real step = 0;
  std::vector<Real> y;
  // The most decimals an angle of the file was printed with (the step's
  // own when the file gives a start and a step); -1 when unknown.
  int angle_decimals = -1;
  Meta_Pairs meta;
  // Set when the scan cannot be a 2-theta pattern: why, as a refusal says
  // it. The other scans of the file can still be chosen.
  std::string unusable;
  // What the list of scans adds after "Scan n" (the scan's axis).
  std::string label;
};

struct Foreign_Text {
  std::string format;  // the format's name as messages give it
  Meta_Pairs meta;     // of the whole file
  std::vector<Foreign_Scan> scans;
};

enum class Text_Format { Columns, Uxd, Cpi, Dbws, Riet7, Udf, Rigaku, Xrdml };

// The text format a file's own mark names (UXD "_FILEVERSION", CPI
// "SIETRONICS XRD SCAN", UDF "SampleIdent", Rigaku "*TYPE", XRDML
// "www.xrdml.com" in an XML file), or none.
std::optional<Text_Format> Marked_Text_Format(std::string_view text);

// Formats without a mark, recognised by their first lines: RIET7's
// "start step end" line followed by a line of another shape, DBWS's three
// 8-character fields that make a whole count.
bool Looks_Like_Riet7(std::string_view text);
bool Looks_Like_Dbws(std::string_view text);

// Reads the text in the given format. Throws Text_Refusal. At most
// max_points values are read in all (the memory of a load stays bounded
// whatever the file claims).
Foreign_Text Read_Foreign_Text(Text_Format format, std::string_view text, long long max_points);

// A value of a foreign file: the whole field a decimal number (optional
// sign, digits with an optional point and digits or a point and digits,
// optional exponent), finite. `decimals`, when given, gets the count of
// digits after the point.
std::optional<Real> Field_Number(std::string_view field, int* decimals = nullptr);

// The decimal a file held for a value a library gives as a double (or a
// float): the shortest text that gives the value back, read as an extended
// real, so that 10.02 stays 10.02 and not 10.019999999999999574.
// `decimals`, when given, gets the count of digits after the point of that
// text (0 for a whole number or an exponent form).
Real Decimal_Of(double v, int* decimals = nullptr);

}  // namespace tessaly
