#pragma once
// One file of a batch: its own application state, loaded, evaluated and
// refined through the same routines as the windows, and the text it reports.
#include <string>
#include <vector>

#include "batch/batch_ui.h"
#include "batch/options.h"
#include "batch/output_order.h"
#include "core/app_state.h"
#include "files/initial_values_text.h"

namespace tessaly::batch {

enum class File_Status {
  Ok,         // ended normally
  Failed,     // the refinement failed (exit status 1)
  Bad_Input,  // the file could not be taken (exit status 2)
};

struct File_Result {
  File_Status status = File_Status::Ok;
  std::string output;       // the line for stdout, with its line end
  std::string diagnostics;  // lines for stderr, each naming the file
  // A run that ended normally: the refined curves, where the next pattern
  // of a sequential series starts.
  std::vector<Saved_Curve> refined;
  std::string table_rows;   // --table: this file's rows
  // The same rows with the columns of etas and background (the table has
  // them when any file of the run has a pseudo-Voigt curve or a
  // background), and whether this file has either.
  std::string profile_table_rows;
  bool profiles = false;
};

// Stops a job; `status` says whether the input or the refinement failed,
// `cause` is the text its output gives.
struct Job_Stop {
  File_Status status;
  std::string cause;
};

// A pattern refined with a model (--model): the model's items with the
// curves it starts from and pattern_path set to the pattern.
struct Model_Start {
  const Saved_Initial_Values* items = nullptr;
  std::string model;           // the model's path, for the output
  std::size_t index = 0;       // place in its series, from 1
  std::size_t start_from = 0;  // index of the pattern whose refined curves it starts from; 0: the model's
  bool sequential = false;
};

// Runs options.command on the initial-values file `path`, job `job` of the
// run. Never throws: every error becomes the result's status and texts.
// With `model`, `path` is a pattern and the curves come from the model.
File_Result Process_File(const Options& options, const std::string& path, std::size_t job,
                         Output_Order& order, const Model_Start* model = nullptr);

// --smooth and --subtract-bkg on the loaded pattern, as "Smooth data" and
// "Calculate bkg" then "Subtract bkg" do in the windows (both over the whole
// pattern); the fitted range is then cut again from the result.
void Preprocess_Pattern(App_State& s, const Options& options);

// ---- The pieces of a job, for front ends that bring their own state ----
// (the Python module: its patterns and curves come from the script).

// The options into the state, as the settings window's choices; first,
// before any pattern or curve is taken (the curve arrays are sized anew).
void Apply_Options(App_State& s, const Options& o);

// The fitted range: --range cut to the pattern, else the whole pattern; cut
// out of the pattern. Throws Error when the range lies outside the pattern.
void Take_Range(App_State& s, const Options& o);

// --background N on a state whose pattern, range and curves are taken: N
// terms, refined. A state whose background has N terms (from its file)
// keeps its coefficients; otherwise the series starts from the lower hull
// of the range (or goes, for N = 0). Nothing without --background. Throws
// Error when the range holds no point.
void Apply_Background_Option(App_State& s, const Options& o);

// "Propose curves" over the fitted range into the curve table (--curves
// of them, or as many as found), evaluated. Throws Job_Stop when nothing
// stands above the noise or the curves cannot be evaluated.
void Propose_Into_Table(App_State& s, Batch_Ui& ui, const Options& o);

// The curves of the table as the JSON objects of guess and model list them
// (no uncertainties); their areas and contributions go into the state, as
// the windows show them. Throws Job_Stop when they cannot be computed.
std::string Listed_Curves_Json(App_State& s, const Options& o);

// run on one file, as Process_File runs it (its output and status), on the
// caller's state and screen, which keep what the job left: the pattern,
// range, curves and profiles of the result.
File_Result Run_File(const Options& o, const std::string& path, App_State& s, Batch_Ui& ui);

// The second half of run on a state whose pattern, fitted range, curve
// table and background the caller has taken in (Apply_Options first,
// Apply_Background_Option last): the evaluation of the
// start curves, the refinement, the output of run under the name `path`;
// `warnings` are what the taking had to say. Never throws.
File_Result Run_Taken(const Options& o, const std::string& path, App_State& s, Batch_Ui& ui,
                      const std::vector<std::string>& warnings);

}  // namespace tessaly::batch
