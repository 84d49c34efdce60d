#pragma once
// The command line of tessaly-batch: two subcommands over a list of
// initial-values files, and the options that stand for the choices a user
// makes in the windows (radiation, monochromatism, output level, the answer
// to the simplex question, the results box, the iteration limit).
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/app_state.h"

namespace tessaly::batch {

enum class Command { Run, Model, Guess, Plot, Help, Version };
enum class Simplex_Answer { Auto, Never };

struct Options {
  Command command = Command::Help;
  std::vector<std::string> files;

  Int radiation = 0;  // index into General_Options::Radiations, 0 = Cu
  bool alpha1_only = false;
  Int output_level = Output_Maxi;
  Simplex_Answer simplex = Simplex_Answer::Auto;
  bool save = true;          // run: the .KVn and .FIT at a normal end, and the listing
  bool listing = false;      // run: --listing keeps the listing that --no-save leaves out
  Int max_iter = 100;        // least-squares iteration limit
  // Least-squares method: --method, else the damped method for run --guess
  // (a proposal is a rough start) and the designed Gauss-Newton otherwise.
  Int method = Method_Gauss_Newton;
  bool method_given = false;
  Int weighting = Weighting_None;    // least-squares weights (--weights)
  Int jobs = 0;              // files refined at once; 0 until defaulted
  bool json = false;
  std::string out_dir;       // empty: beside each pattern
  std::optional<Real> scherrer_k;
  bool fit_file = false;     // model: write the .FIT of the starting curves
  // Figures: "png", "svg" or "pdf" (plot: --format; run: --plot), empty for
  // none; the difference strip; the PNG's resolution.
  std::string figure_format;
  bool difference = false;
  Int dpi = 300;
  // The figure's size in inches (--size W H), a mark at each curve's
  // K-alpha1 position (--ticks), the sample name on top (--title).
  double figure_width = 6.5;
  double figure_height = 4.3;
  bool figure_ticks = false;
  bool figure_title = false;
  Int block = 1;             // the scan taken from a pattern file of several
  bool resample = false;     // an uneven pattern put onto a constant step
  bool radiation_given = false;  // --radiation overrides an anode the file names
  // Starting curves proposed from the pattern: the guess subcommand, and
  // run --guess (the files are then patterns, not initial-values files).
  bool guess = false;        // run: --guess given
  Int curves = 0;            // curves proposed, 1..6; 0: as many as found
  std::optional<std::pair<Real, Real>> range;  // fitted range; default the whole pattern

  // Series: each --model initial-values file gives its curves, shapes,
  // statuses and range to the patterns after it (to every pattern when it is
  // the only one); files then holds patterns, model_of their model's index.
  std::vector<std::string> models;
  std::vector<std::size_t> model_of;
  bool sequential = false;   // each pattern of a series starts from the one before
  bool sort = false;         // series in the natural order of their names
  bool subtract_bkg = false; // the proposed background removed before refining
  Int smooth = 0;            // "Smooth data" half-width first; 0: no smoothing
  std::string table;         // CSV table of every curve; empty: none
  // A background series refined with the curves (run, model, guess):
  // --background N, N terms (0 to 6); none when not given.
  std::optional<Int> background;
  // The line shape of the proposed curves (guess, run --guess): G (the
  // default, as "Propose curves"), L, or pseudo-Voigt.
  enum class Shape { G, L, Pseudo_Voigt };
  Shape shape = Shape::G;

  // The listing detail the refinements take: --output-level, or none when
  // --no-save leaves the listing out (unless --listing keeps it).
  Int Listing_Level() const;

  // True when the run writes any file (the listing, the .KVn, the .FIT).
  bool Writes_Files() const;
};

// A command line that cannot be taken; its message says why.
struct Usage_Error {
  std::string message;
};

// Reads argv[1..argc-1]. Options may stand before, between or after the
// files; "--name=value" and "--name value" are both taken; "--" ends the
// options. Returns the options, or the reason the line was refused. `cores`
// is the default of --jobs.
struct Parse_Result {
  std::optional<Options> options;
  Usage_Error error;
};
Parse_Result Parse_Command_Line(const std::vector<std::string>& args, Int cores);

// Natural order of names: runs of digits compare by their value, so
// "T9.xy" comes before "T10.xy"; other characters byte by byte.
bool Natural_Less(const std::string& a, const std::string& b);

// The text of --help.
std::string Help_Text();

}  // namespace tessaly::batch
