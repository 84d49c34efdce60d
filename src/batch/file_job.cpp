#include "batch/file_job.h"

#include <cmath>
#include <optional>
#include <vector>

#include "batch/batch_ui.h"
#include "batch/figure_writer.h"
#include "batch/json_text.h"
#include "batch/table.h"
#include "batch/uncertainties.h"
#include "fit/results_table.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "files/fitted_range.h"
#include "files/instrument_file.h"
#include "files/results_file.h"
#include "fit/background_model.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/reliability.h"
#include "plot/difference.h"
#include "plot/figure_layout.h"
#include "plot/graphic.h"
#include "background/subtraction.h"
#include "smoothing/data_smoothing.h"
#include "settings/general_options.h"
#include "propose/propose.h"
#include "settings/curve_table.h"
#include "settings/initial_values.h"

namespace tessaly::batch {

namespace {

std::string Outcome_Text(Lsq_End e) {
  switch (e) {
    case Lsq_End::Converged: return "converged";
    case Lsq_End::Iteration_Limit: return "iteration limit";
    case Lsq_End::Singular: return "singular";
    case Lsq_End::Diverged: return "diverged";
    case Lsq_End::Stopped: return "stopped";
  }
  return "unknown";
}

std::string Method_Name(Int method) {
  return method == Method_Levenberg_Marquardt ? "Levenberg-Marquardt" : "Gauss-Newton";
}

// The words of --weights.
std::string Weighting_Name(Int weighting) { return weighting == Weighting_Counts ? "counts" : "none"; }

std::string Simplex_Exit_Text(Simplex_End e) {
  switch (e) {
    case Simplex_End::Maximum_Precision: return "maximum precision";
    case Simplex_End::Convergence: return "convergence";
    case Simplex_End::Divergence: return "divergence";
    case Simplex_End::Iteration_Limit: return "iteration limit";
    case Simplex_End::Stopped: return "stopped";
  }
  return "unknown";
}

// What the least-squares polish of a simplex end found; empty when the
// simplex had no normal end to test.
std::string Polish_Text(Polish_End e) {
  switch (e) {
    case Polish_End::None: return "";
    case Polish_End::At_Minimum: return "simplex end at a minimum";
    case Polish_End::Polished: return "polished by least squares";
    case Polish_End::Away_From_Minimum: return "simplex ended away from a minimum";
  }
  return "";
}

// A text for one tab-separated line: line ends and tabs become spaces.
std::string One_Line(std::string t) {
  for (char& c : t)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return t;
}

// Percent with three decimals, as the windows show the fit quality.
std::string Percent_Text(Real percent) { return Fixed_Text(percent, 7, 3); }

// The "curves" list of the JSON object, from the results table; the
// uncertainties are left out for the model subcommand, which has none. The
// Scherrer size is given when --scherrer asked for it.
std::string Curves_Json(const Results_Table& table, const Options& o, bool sigmas) {
  std::string t = "[";
  for (const Curve_Result& c : table.curves) {
    if (c.curve > 1) t += ",";
    t += "{\"position\":" + Json_Number(c.position);
    t += ",\"intensity\":" + Json_Number(c.intensity);
    t += ",\"fwhm\":" + Json_Number(c.fwhm);
    t += ",\"shape\":" + Json_String(Shape_Text(c.shape_code));
    t += ",\"status\":" + Json_String(Status_Text(c.status));
    t += ",\"position_alpha2\":" + Json_Number(c.position_alpha2);
    t += ",\"area\":" + Json_Number(c.area);
    t += ",\"contribution\":" + Json_Number(c.contribution);
    if (sigmas) {
      t += ",\"sigma_position\":" + Json_Number(c.sigma_position);
      t += ",\"sigma_intensity\":" + Json_Number(c.sigma_intensity);
      t += ",\"sigma_fwhm\":" + Json_Number(c.sigma_fwhm);
    }
    // The Lorentzian fraction of a pseudo-Voigt curve (the other shapes
    // have none, and their objects stay as they were).
    if (c.eta) {
      t += ",\"eta\":" + Json_Number(c.eta);
      if (sigmas) t += ",\"sigma_eta\":" + Json_Number(c.sigma_eta);
    }
    t += ",\"integral_breadth\":" + Json_Number(c.integral_breadth);
    t += ",\"scherrer_nm\":" + Json_Number(o.scherrer_k ? c.scherrer_nm : std::nullopt);
    // The width the size divides by.
    t += ",\"scherrer_width\":" + (o.scherrer_k && c.scherrer_nm ? Json_String("integral_breadth") : std::string("null"));
    t += "}";
  }
  return t + "]";
}

// The "background" member of the JSON object, after "curves": its terms,
// whether it was refined, its coefficients c_0 .. c_(terms-1) and (run
// only) their standard uncertainties. Nothing without a background: the
// object stays as it was.
std::string Background_Json(const Results_Table& table, bool sigmas) {
  const Background_Result& b = table.background;
  if (b.terms <= 0) return "";
  std::string t = ",\"background\":{\"terms\":" + std::to_string(b.terms) + ",\"refined\":" + (b.refined ? "true" : "false");
  t += ",\"coefficients\":[";
  for (std::size_t k = 0; k < b.coefficients.size(); ++k) t += (k ? "," : "") + Json_Number(b.coefficients[k]);
  t += "]";
  if (sigmas) {
    t += ",\"sigmas\":[";
    for (std::size_t k = 0; k < b.sigmas.size(); ++k) t += (k ? "," : "") + Json_Number(b.sigmas[k]);
    t += "]";
  }
  return t + "}";
}

// A file's --table rows, without and with the columns of etas and
// background (the table takes the second form when any file has either).
void Put_Table_Rows(File_Result& r, const Options& o, const std::string& path, const Model_Start* model,
                    const std::string& outcome, const Results_Table* table) {
  r.table_rows = Table_Rows(o, path, model, outcome, table, false);
  r.profile_table_rows = Table_Rows(o, path, model, outcome, table, true);
  r.profiles = table && Has_Profile_Columns(*table);
}

// The line shape --shape asks for, as the curve table's choice.
Int Shape_Choice(const Options& o) {
  switch (o.shape) {
    case Options::Shape::L: return Curve_Table::Shape_L;
    case Options::Shape::Pseudo_Voigt: return Curve_Table::Shape_PV;
    case Options::Shape::G: break;
  }
  return Curve_Table::Shape_G;
}

// A pattern's place in its series, for the JSON object (after "file").
std::string Series_Json(const Model_Start* model) {
  if (!model) return "";
  return ",\"model\":" + Json_String(model->model) + ",\"index\":" + std::to_string(model->index) +
         ",\"start_from\":" + std::to_string(model->start_from);
}

// The curve table as the next pattern of a series takes it: values, shapes
// and statuses in table order.
std::vector<Saved_Curve> Curves_Of(const App_State& s) {
  std::vector<Saved_Curve> curves;
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const Int code = s.Shape_Code[i];
    Saved_Curve c;
    c.position = s.Pos_Alpha1[i];
    c.intensity = s.Int_Alpha1[i];
    c.fwhm = s.Fwhm_Alpha1[i];
    c.alpha1 = Shapes::Pseudo_Voigt(code)        ? Saved_Shape::Pseudo_Voigt
               : Shapes::Lorentzian_Alpha1(code) ? Saved_Shape::Lorentzian
                                                 : Saved_Shape::Gaussian;
    c.alpha2 = Shapes::Lorentzian_Alpha2(code)       ? Saved_Shape::Lorentzian
               : Shapes::Gaussian_Alpha2(code)       ? Saved_Shape::Gaussian
               : code == Shapes::Pseudo_Voigt_Doublet ? Saved_Shape::Pseudo_Voigt
                                                      : Saved_Shape::Keep;
    c.status = s.Curve_Status[i];
    if (Shapes::Pseudo_Voigt(code)) c.eta = s.Eta[i];
    curves.push_back(c);
  }
  return curves;
}

// The "statistics" object of the JSON output (see Fit_Statistics).
std::string Statistics_Json(const Fit_Statistics& st) {
  return "{\"fit_quality\":" + Json_Number(st.fit_quality) + ",\"rp\":" + Json_Number(st.rp) +
         ",\"rwp\":" + Json_Number(st.rwp) + ",\"residual_sum\":" + Json_Number(st.residual_sum) +
         ",\"residual_per_dof\":" + Json_Number(st.residual_per_dof) +
         ",\"points\":" + std::to_string(st.nb_points) + ",\"parameters\":" + std::to_string(st.nb_params) +
         ",\"chi2\":" + Json_Number(st.chi2) + ",\"reduced_chi2\":" + Json_Number(st.reduced_chi2) + "}";
}

// The results table of a job's state; a failure to evaluate stops the job.
Results_Table Table_Of(const App_State& s, const Options& o, const Refinement_Report* report,
                       File_Status failure) {
  try {
    return Make_Results_Table(s, report, o.scherrer_k.value_or(Integral_Breadth_K));
  } catch (const Error& e) {
    throw Job_Stop{failure, std::string("the areas of its curves cannot be computed: ") + e.what()};
  }
}

// Lays out the figure of `s` (calculated pattern and curves included) and
// writes it as <base>.<format> beside the other outputs. Returns the file's
// path; a failure stops the job.
std::string Write_Plot(App_State& s, const Options& o) {
  s.Hide_Calculated = false;
  Figure::Request request;
  request.width_inches = o.figure_width;
  request.height_inches = o.figure_height;
  request.difference = o.difference;
  request.reflections = o.figure_ticks;
  request.title = o.figure_title;
  Figure::Layout layout;
  try {
    layout = Figure::Make_Layout(s, request);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Failed, std::string("its plot cannot be drawn: ") + e.what()};
  }
  const std::string path = Output_File_Name(s, "." + o.figure_format);
  const std::string failure = Write_Figure_File(layout, path, o.figure_format, o.dpi);
  if (!failure.empty()) throw Job_Stop{File_Status::Failed, failure};
  return path;
}

// Whether the refinement ended as a user would accept: least squares at its
// normal end, or the simplex it handed over to at its own normal end.
// A simplex end that least squares can still improve without reaching a
// minimum is no result.
bool Ended_Normally(const Refinement_Report& r) {
  if (r.simplex)
    return (r.simplex->end == Simplex_End::Maximum_Precision ||
            r.simplex->end == Simplex_End::Convergence ||
            r.simplex->end == Simplex_End::Iteration_Limit) &&
           r.simplex->polish != Polish_End::Away_From_Minimum;
  return r.lsq_end == Lsq_End::Converged || r.lsq_end == Lsq_End::Iteration_Limit;
}

// The command line's answers to what a foreign pattern file leaves open.
class Batch_Choices : public Pattern_Choices {
 public:
  explicit Batch_Choices(const Options& o) : o_(o) {}
  std::optional<Int> Requested_Block() const override { return o_.block; }
  bool Resample(const std::string& refusal, Real step) override {
    if (o_.resample) return true;
    throw File_Error(refusal + " --resample puts it onto a constant step of " + Step_Text(step) + ".");
  }
  bool Take_Anode() const override { return !o_.radiation_given; }

 private:
  const Options& o_;
};

// What the user is told of a file besides its results: lines on stderr and
// the JSON "warnings" list.
using Warnings = std::vector<std::string>;

std::string Warning_Lines(const std::string& path, const Warnings& warnings) {
  std::string t;
  for (const std::string& w : warnings) t += "tessaly-batch: " + path + ": warning: " + One_Line(w) + "\n";
  return t;
}

// --smooth and --subtract-bkg on the loaded pattern; a failure stops the job.
void Prepare_Pattern(App_State& s, const Options& o) {
  try {
    Preprocess_Pattern(s, o);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, std::string("its pattern cannot be prepared: ") + e.what()};
  }
}

// What stderr says about the pattern's reading (the scan taken of several,
// a resampling, the radiation its anode set or --radiation kept), or
// nothing. An anode the program has no wavelengths of is a warning, which
// names the radiation in force.
std::string Pattern_Note(const App_State& s, const Options& o, const std::string& path, Warnings& warnings) {
  std::string note = s.Pattern_Note;
  if (!s.Pattern_Anode.empty()) {
    const std::string in_force(General_Options::Radiations[static_cast<std::size_t>(
        General_Options::Radiation_Index(s))].name);
    if (General_Options::Radiation_Of_Anode(s.Pattern_Anode) < 0) {
      warnings.push_back(General_Options::Anode_Text(s));
    } else if (!o.radiation_given) {
      if (!note.empty()) note += ", ";
      note += "radiation " + s.Pattern_Anode + " from its anode";
    } else if (in_force != s.Pattern_Anode) {
      if (!note.empty()) note += ", ";
      note += "anode " + s.Pattern_Anode + ", radiation " + in_force + " from --radiation";
    }
  }
  if (!note.empty()) note = "tessaly-batch: " + path + ": pattern " + s.File_Name + ": " + note + "\n";
  return note;
}

// What the windows do from "Load experimental data" through "Propose
// curves": the pattern, its fitted range (--range cut to the pattern, or
// all of it), the proposed curves in the table and their fit quality.
std::string Propose_And_Evaluate(App_State& s, Batch_Ui& ui, const Options& o, const std::string& path,
                                 std::size_t job, Output_Order& order, Warnings& warnings) {
  Apply_Options(s, o);
  if (o.Writes_Files()) order.Before_Load(job, Comparable_Base(path));
  try {
    Batch_Choices choices(o);
    warnings = Load_Pattern(s, path, choices);
    // The anode the file names sets the radiation, before the proposal
    // places each K-alpha2 line by it.
    if (choices.Take_Anode()) General_Options::Take_Pattern_Anode(s);
    Prepare_Pattern(s, o);
    Take_Range(s, o);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, e.what()};
  }
  const std::string note = Pattern_Note(s, o, path, warnings);
  if (o.Writes_Files()) order.After_Load(job, Comparable_Base(Output_File_Name(s, "")));
  Propose_Into_Table(s, ui, o);
  return note;
}

// What the windows do from "Load previously saved initial values" through
// the fit quality it shows: the options first, then the file, then the
// evaluation of its curves (with --guess, from the pattern's proposal).
// Returns the note on the pattern's reading; the warnings of the load go
// into `warnings`.
std::string Load_And_Evaluate(App_State& s, Batch_Ui& ui, const Options& o, const std::string& path,
                              std::size_t job, Output_Order& order, Warnings& warnings,
                              const Model_Start* model = nullptr) {
  if (o.guess) return Propose_And_Evaluate(s, ui, o, path, job, order, warnings);
  Apply_Options(s, o);

  const bool writes = o.Writes_Files();
  if (writes) order.Before_Load(job, Comparable_Base(path));
  try {
    // The file's own layout decides the monochromatism; --alpha1-only only
    // for a file that could be read either way.
    Batch_Choices choices(o);
    warnings = model ? Take_Initial_Values(s, *model->items, model->model, choices)
                     : Load_Initial_Values_File(s, path, choices);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, e.what()};
  }
  Prepare_Pattern(s, o);
  const std::string note = Pattern_Note(s, o, path, warnings);
  if (writes) order.After_Load(job, Comparable_Base(Output_File_Name(s, "")));
  try {
    Apply_Background_Option(s, o);
    TForm5::Reliab_Fact(s, ui);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, std::string("its starting curves cannot be evaluated: ") + e.what()};
  }
  return note;
}

// The refinement of a state loaded and evaluated, and its output: the
// second half of run. `warnings` and `note` are the load's.
File_Result Refine(const Options& o, const std::string& path, const Model_Start* model, App_State& s,
                   Batch_Ui& ui, const Warnings& warnings, const std::string& note) {
  if (!Curve_Table_Complete(s))
    throw Job_Stop{File_Status::Bad_Input,
                   "Please fill initial data table completely: every curve needs a position, an "
                   "intensity and a FWHM other than 0"};
  Refinement_Report report;
  try {
    report = TForm5::Calcul(s, ui);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Failed, std::string("the refinement stopped: ") + e.what()};
  }

  // What the load said first, then the curves to check at a normal end.
  Warnings all_warnings = warnings;
  all_warnings.insert(all_warnings.end(), report.warnings.begin(), report.warnings.end());

  File_Result r;
  r.status = Ended_Normally(report) ? File_Status::Ok : File_Status::Failed;
  if (!o.figure_format.empty() && r.status == File_Status::Ok) Write_Plot(s, o);
  if (model && r.status == File_Status::Ok) r.refined = Curves_Of(s);
  std::optional<Results_Table> table;
  if (!o.table.empty()) {
    try {
      table = Make_Results_Table(s, &report, o.scherrer_k.value_or(Integral_Breadth_K));
    } catch (const Error&) {
      // No numbers to give: the row says how the refinement ended.
    }
    std::string outcome = Outcome_Text(report.lsq_end);
    if (report.simplex) {
      outcome = "simplex " + Simplex_Exit_Text(report.simplex->end);
      const std::string polish = Polish_Text(report.simplex->polish);
      if (report.simplex->polish == Polish_End::Polished || report.simplex->polish == Polish_End::Away_From_Minimum)
        outcome += ", " + polish;
    }
    Put_Table_Rows(r, o, path, model, outcome, table ? &*table : nullptr);
  }
  if (o.json) {
    if (!table) table = Table_Of(s, o, &report, File_Status::Failed);
    std::string t = "{\"file\":" + Json_String(path) + Series_Json(model);
    t += ",\"method\":" + Json_String(Method_Name(report.method));
    t += ",\"weighting\":" + Json_String(Weighting_Name(report.weighting));
    t += ",\"outcome\":" + Json_String(Outcome_Text(report.lsq_end));
    t += ",\"iterations\":" + std::to_string(report.lsq_iterations);
    t += ",\"fit_quality\":" + Json_Number(report.lsq_fit_quality);
    if (report.simplex) {
      t += ",\"simplex\":{\"exit\":" + Json_String(Simplex_Exit_Text(report.simplex->end));
      t += ",\"iterations\":" + std::to_string(report.simplex->iterations);
      t += ",\"fit_quality\":" + Json_Number(report.simplex->fit_quality);
      if (report.simplex->polish == Polish_End::None) {
        t += ",\"polish\":null}";
      } else {
        t += ",\"polish\":{\"result\":" + Json_String(Polish_Text(report.simplex->polish));
        t += ",\"steps\":" + std::to_string(report.simplex->polish_steps);
        t += ",\"fit_quality\":" + Json_Number(report.simplex->polish_fit_quality) + "}}";
      }
    } else {
      t += ",\"simplex\":null";
    }
    t += ",\"warnings\":" + Json_Strings(all_warnings);
    t += ",\"curves\":" + Curves_Json(*table, o, true);
    t += Background_Json(*table, true);
    t += ",\"statistics\":" + Statistics_Json(table->statistics) + "}\n";
    r.output = t;
  } else {
    std::string t = One_Line(path) + "\t" + Outcome_Text(report.lsq_end) + "\t" +
                    std::to_string(report.lsq_iterations) + "\t" +
                    Percent_Text(report.lsq_fit_quality) + "%";
    if (report.simplex) {
      t += "\tsimplex " + Simplex_Exit_Text(report.simplex->end) + "\t" +
           std::to_string(report.simplex->iterations) + "\t" +
           Percent_Text(report.simplex->fit_quality) + "%";
      // The polish that took over, or found the end away from a minimum.
      if (report.simplex->polish == Polish_End::Polished || report.simplex->polish == Polish_End::Away_From_Minimum)
        t += "\t" + Polish_Text(report.simplex->polish) + "\t" + std::to_string(report.simplex->polish_steps) +
             "\t" + Percent_Text(report.simplex->polish_fit_quality) + "%";
    }
    if (model && model->sequential && model->start_from + 1 != model->index)
      t += model->start_from == 0
               ? "\tstarted from the model's values: no earlier pattern ended normally"
               : "\tstarted from pattern " + std::to_string(model->start_from) +
                     ", the last that ended normally";
    r.output = t + "\n";
  }
  r.diagnostics = Warning_Lines(path, all_warnings);
  if (r.status == File_Status::Failed) {
    std::string why = report.simplex && report.simplex->polish == Polish_End::Away_From_Minimum
                          ? "the simplex ended away from a minimum (least squares from its end lowers the residual sum)"
                      : report.simplex ? "the simplex ended by " + Simplex_Exit_Text(report.simplex->end)
                                     : "least squares ended " + Outcome_Text(report.lsq_end) +
                                           " and the simplex was not run (--simplex never)";
    r.diagnostics += "tessaly-batch: " + path + ": refinement failed: " + why + "\n";
  }
  r.diagnostics = note + r.diagnostics;
  return r;
}

File_Result Run(const Options& o, const std::string& path, std::size_t job, Output_Order& order,
                const Model_Start* model, App_State& s, Batch_Ui& ui) {
  Warnings warnings;
  const std::string note = Load_And_Evaluate(s, ui, o, path, job, order, warnings, model);
  return Refine(o, path, model, s, ui, warnings, note);
}

File_Result Run(const Options& o, const std::string& path, std::size_t job, Output_Order& order,
                const Model_Start* model) {
  App_State s;
  Batch_Ui ui(o.simplex);
  return Run(o, path, job, order, model, s, ui);
}

// The fit quality is the one the windows show; the areas and
// contributions come from the refinements' model evaluation, as in the
// results table, which is returned.
Results_Table Take_Areas(App_State& s, const Options& o) {
  Results_Table table = Table_Of(s, o, nullptr, File_Status::Bad_Input);
  s.Curve_Area.assign(table.curves.size() + 1, 0);
  s.Rel_Contribution.assign(table.curves.size() + 1, 0);
  for (const Curve_Result& c : table.curves) {
    s.Curve_Area[static_cast<std::size_t>(c.curve)] = c.area;
    s.Rel_Contribution[static_cast<std::size_t>(c.curve)] = c.contribution;
  }
  return table;
}

File_Result Model(const Options& o, const std::string& path, std::size_t job, Output_Order& order,
                  const Model_Start* model) {
  App_State s;
  Batch_Ui ui(o.simplex);
  Warnings warnings;
  const std::string note = Load_And_Evaluate(s, ui, o, path, job, order, warnings, model);
  const Results_Table table = Take_Areas(s, o);
  if (o.fit_file) {
    // As "Save" writes it, with the fit-quality text shown.
    try {
      Write_Fit_File(s, ui.Fit_Quality_Text());
    } catch (const Error& e) {
      // A write failure has one status in both subcommands: that of run,
      // whose files are written by the refinement.
      throw Job_Stop{File_Status::Failed, e.what()};
    }
  }

  File_Result r;
  if (o.json) {
    r.output = "{\"file\":" + Json_String(path) + Series_Json(model) + ",\"fit_quality\":" +
               Json_Number(s.Fit_Quality) + ",\"warnings\":" + Json_Strings(warnings) +
               ",\"curves\":" + Curves_Json(table, o, false) + Background_Json(table, false) +
               ",\"statistics\":" + Statistics_Json(table.statistics) + "}\n";
  } else {
    r.output = One_Line(path) + "\tmodel\t" + Percent_Text(s.Fit_Quality) + "%\n";
  }
  r.diagnostics = note + Warning_Lines(path, warnings);
  return r;
}

// The proposal of one pattern, written as its initial-values file.
File_Result Guess(const Options& o, const std::string& path, std::size_t job, Output_Order& order) {
  App_State s;
  Batch_Ui ui(o.simplex);
  Warnings warnings;
  const std::string note = Propose_And_Evaluate(s, ui, o, path, job, order, warnings);
  const Results_Table table = Take_Areas(s, o);
  try {
    Write_Initial_Values_File(s, ui.Fit_Quality_Text());
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, e.what()};
  }
  File_Result r;
  if (o.json) {
    r.output = "{\"file\":" + Json_String(path) + ",\"written\":" + Json_String(s.Output_Name) +
               ",\"fit_quality\":" + Json_Number(s.Fit_Quality) + ",\"warnings\":" + Json_Strings(warnings) +
               ",\"curves\":" + Curves_Json(table, o, false) + Background_Json(table, false) + "}\n";
  } else {
    r.output = One_Line(path) + "\tproposed\t" + std::to_string(s.Nb_Curves) + "\t" +
               Percent_Text(s.Fit_Quality) + "%\n";
  }
  r.diagnostics = note + Warning_Lines(path, warnings);
  return r;
}

File_Result Plot(const Options& o, const std::string& path, std::size_t job, Output_Order& order) {
  App_State s;
  Batch_Ui ui(o.simplex);
  Warnings warnings;
  const std::string note = Load_And_Evaluate(s, ui, o, path, job, order, warnings);
  const std::string figure = Write_Plot(s, o);
  File_Result r;
  r.output = o.json ? "{\"file\":" + Json_String(path) + ",\"figure\":" + Json_String(figure) + "}\n"
                    : One_Line(path) + "\tplot\t" + One_Line(figure) + "\n";
  r.diagnostics = note + Warning_Lines(path, warnings);
  return r;
}

}  // namespace

void Preprocess_Pattern(App_State& s, const Options& o) {
  if (o.smooth == 0 && !o.subtract_bkg) return;
  if (o.smooth > 0) TForm6::Smooth_In_Place(s.Pattern_Intensity, s.Nb_Points_Pattern, o.smooth);
  if (o.subtract_bkg) background::Subtract_Background(
        s, background::Proposed_Background(s.Pattern_Intensity, s.Nb_Points_Pattern, s.Simulated_Pattern));
  TForm2::Stocke_Domaine(s);
}

namespace {

// Runs `work`, turning every error into the result's status and texts.
template <class Work>
File_Result Guarded(const Options& o, const std::string& path, const Model_Start* model, Work&& work) {
  File_Result r;
  try {
    r = work();
  } catch (const Job_Stop& stop) {
    r.status = stop.status;
    r.diagnostics = "tessaly-batch: " + path + ": " + stop.cause + "\n";
    if (!o.table.empty()) Put_Table_Rows(r, o, path, model, "error", nullptr);
    r.output = o.json ? "{\"file\":" + Json_String(path) + Series_Json(model) + ",\"error\":" + Json_String(stop.cause) + "}\n"
                      : One_Line(path) + "\terror\t" + One_Line(stop.cause) + "\n";
  } catch (const std::exception& e) {
    r.status = File_Status::Failed;
    r.diagnostics = "tessaly-batch: " + path + ": " + e.what() + "\n";
    if (!o.table.empty()) Put_Table_Rows(r, o, path, model, "error", nullptr);
    r.output = o.json ? "{\"file\":" + Json_String(path) + Series_Json(model) + ",\"error\":" + Json_String(e.what()) + "}\n"
                      : One_Line(path) + "\terror\t" + One_Line(e.what()) + "\n";
  }
  return r;
}

}  // namespace

File_Result Process_File(const Options& o, const std::string& path, std::size_t job,
                         Output_Order& order, const Model_Start* model) {
  File_Result r = Guarded(o, path, model, [&] {
    return o.command == Command::Model   ? Model(o, path, job, order, model)
           : o.command == Command::Guess ? Guess(o, path, job, order)
           : o.command == Command::Plot  ? Plot(o, path, job, order)
                                         : Run(o, path, job, order, model);
  });
  order.Finished(job);
  return r;
}

void Apply_Options(App_State& s, const Options& o) {
  s.Size_Curve_Arrays_For_Six();
  General_Options::Set_Radiation(s, o.radiation);
  s.Alpha1_Only = o.alpha1_only;
  s.Output_Level = o.Listing_Level();
  s.Save_Calc_Results = o.save;
  s.Max_Iter_Lsq = o.max_iter;
  s.Lsq_Method = o.method;
  s.Weighting = o.weighting;
  s.Output_Folder = o.out_dir;
  // The uncertainties are only ever shown in the JSON objects and the table.
  s.Keep_Normal_Matrix = o.json || !o.table.empty();
}

void Take_Range(App_State& s, const Options& o) {
  s.Range_Start = s.Pattern_Start;
  s.Range_End = s.Pattern_End;
  if (o.range) {
    s.Range_Start = std::max(o.range->first, s.Pattern_Start);
    s.Range_End = std::min(o.range->second, s.Pattern_End);
    if (!(s.Range_Start < s.Range_End))
      throw Error("the range " + Fixed_Text(o.range->first, 6, 3) + " .. " + Fixed_Text(o.range->second, 6, 3) +
                  " lies outside the pattern (" + Fixed_Text(s.Pattern_Start, 6, 3) + " .. " +
                  Fixed_Text(s.Pattern_End, 6, 3) + ")");
  }
  TForm2::Stocke_Domaine(s);
}

void Apply_Background_Option(App_State& s, const Options& o) {
  if (!o.background) return;
  if (s.Bkg_Terms != *o.background) Start_Background(s, *o.background);
  s.Bkg_Refined = true;
}

void Propose_Into_Table(App_State& s, Batch_Ui& ui, const Options& o) {
  Propose::Propose_Options options;
  options.shape = Shape_Choice(o);
  options.background_terms = o.background.value_or(0);
  const Propose::Proposal p = Propose::Propose_Curves(s, o.curves == 0 ? Max_Curves : o.curves, options);
  if (p.curves.empty()) throw Job_Stop{File_Status::Failed, p.message};
  try {
    Propose::Fill_Table(s, p.curves, options.shape);
    Apply_Background_Option(s, o);
    TForm5::Reliab_Fact(s, ui);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Failed, std::string("the proposed curves cannot be evaluated: ") + e.what()};
  }
}

std::string Listed_Curves_Json(App_State& s, const Options& o) { return Curves_Json(Take_Areas(s, o), o, false); }

File_Result Run_File(const Options& o, const std::string& path, App_State& s, Batch_Ui& ui) {
  Output_Order order(1);
  File_Result r = Guarded(o, path, nullptr, [&] { return Run(o, path, 0, order, nullptr, s, ui); });
  order.Finished(0);
  return r;
}

File_Result Run_Taken(const Options& o, const std::string& path, App_State& s, Batch_Ui& ui,
                      const std::vector<std::string>& warnings) {
  return Guarded(o, path, nullptr, [&] {
    try {
      TForm5::Reliab_Fact(s, ui);
    } catch (const Error& e) {
      throw Job_Stop{File_Status::Bad_Input, std::string("its starting curves cannot be evaluated: ") + e.what()};
    }
    return Refine(o, path, nullptr, s, ui, warnings, "");
  });
}

}  // namespace tessaly::batch
