#include "batch/file_job.h"

#include <cmath>
#include <optional>
#include <vector>

#include "batch/batch_ui.h"
#include "batch/json_text.h"
#include "batch/uncertainties.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "files/fitted_range.h"
#include "files/instrument_file.h"
#include "files/results_file.h"
#include "fit/profile_model.h"
#include "fit/refinement.h"
#include "fit/reliability.h"
#include "settings/general_options.h"
#include "propose/propose.h"
#include "settings/initial_values.h"

namespace tessaly::batch {

namespace {

// Stops the job; `status` says whether the input or the refinement failed.
struct Job_Stop {
  File_Status status;
  std::string cause;
};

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

std::string Shape_Text(Int code) {
  switch (code) {
    case 1: return "L/L";
    case 2: return "L/G";
    case 3: return "G/L";
    case 4: return "G/G";
    case 5: return "L";
    case 6: return "G";
  }
  return "?";
}

std::string Status_Text(Int status) {
  switch (status) {
    case Status_Fixed: return "Fixed";
    case Status_Fixed_Pos: return "Fixed Pos.";
    default: return "Variable";
  }
}

// A text for one tab-separated line: line ends and tabs become spaces.
std::string One_Line(std::string t) {
  for (char& c : t)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return t;
}

// Percent with three decimals, as the windows show the fit quality.
std::string Percent_Text(Real percent) { return Fixed_Text(percent, 7, 3); }

Real At(const Real_Array& a, Int k) {
  const auto i = static_cast<std::size_t>(k);
  return i < a.size() ? a[i] : std::nanl("");
}

// The "curves" list of the JSON object; `sigmas` is empty for the model
// subcommand, which has none.
std::string Curves_Json(const App_State& s, const Options& o,
                        const std::vector<Curve_Uncertainty>* sigmas) {
  std::string t = "[";
  for (Int k = 1; k <= s.Nb_Curves; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const Int code = s.Shape_Code[i];
    const Real pos = s.Pos_Alpha1[i];
    const Real fwhm = s.Fwhm_Alpha1[i];
    std::optional<Real> pos2;
    if (code >= 1 && code <= 4) {
      try {
        pos2 = Alpha2_Position(pos, s.Lambda_Ratio);
      } catch (const Float_Error&) {
      }
    }
    const std::optional<Real> breadth = Integral_Breadth(code, fwhm);
    std::optional<Real> size;
    if (o.scherrer_k && breadth) size = Scherrer_Size_Nm(*o.scherrer_k, s.Lambda_Alpha1, pos, *breadth);

    if (k > 1) t += ",";
    t += "{\"position\":" + Json_Number(pos);
    t += ",\"intensity\":" + Json_Number(s.Int_Alpha1[i]);
    t += ",\"fwhm\":" + Json_Number(fwhm);
    t += ",\"shape\":" + Json_String(Shape_Text(code));
    t += ",\"status\":" + Json_String(Status_Text(s.Curve_Status[i]));
    t += ",\"position_alpha2\":" + Json_Number(pos2);
    t += ",\"area\":" + Json_Number(At(s.Curve_Area, k));
    t += ",\"contribution\":" + Json_Number(At(s.Rel_Contribution, k));
    if (sigmas) {
      const Curve_Uncertainty& u = (*sigmas)[i];
      t += ",\"sigma_position\":" + Json_Number(u.position);
      t += ",\"sigma_intensity\":" + Json_Number(u.intensity);
      t += ",\"sigma_fwhm\":" + Json_Number(u.fwhm);
    }
    t += ",\"integral_breadth\":" + Json_Number(breadth);
    t += ",\"scherrer_nm\":" + Json_Number(size);
    // The width the size divides by.
    t += ",\"scherrer_width\":" + (size ? Json_String("integral_breadth") : std::string("null"));
    t += "}";
  }
  return t + "]";
}

// Whether the refinement ended as a user would accept: least squares at its
// normal end, or the simplex it handed over to at its own normal end.
bool Ended_Normally(const Refinement_Report& r) {
  if (r.simplex)
    return r.simplex->end == Simplex_End::Maximum_Precision ||
           r.simplex->end == Simplex_End::Convergence ||
           r.simplex->end == Simplex_End::Iteration_Limit;
  return r.lsq_end == Lsq_End::Converged || r.lsq_end == Lsq_End::Iteration_Limit;
}

// The command line's answers to what a foreign pattern file leaves open.
class Batch_Choices : public Pattern_Choices {
 public:
  explicit Batch_Choices(const Options& o) : o_(o) {}
  Int Choose_Block(const std::string&, const std::vector<std::string>&) override { return o_.block; }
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

// The options first: they are the settings window's choices.
void Apply_Options(App_State& s, const Options& o) {
  s.Size_Curve_Arrays_For_Six();
  General_Options::Set_Radiation(s, o.radiation);
  s.Alpha1_Only = o.alpha1_only;
  s.Output_Level = o.output_level;
  s.Save_Calc_Results = o.save;
  s.Max_Iter_Lsq = o.max_iter;
  s.Lsq_Method = o.method;
  s.Output_Folder = o.out_dir;
}

// What stderr says about the pattern's reading (the scan taken of several,
// a resampling, the radiation its anode set), or nothing.
std::string Pattern_Note(const App_State& s, const Options& o, const std::string& path) {
  std::string note = s.Pattern_Note;
  if (!s.Pattern_Anode.empty() && !o.radiation_given) {
    if (!note.empty()) note += ", ";
    note += "radiation " + s.Pattern_Anode + " from its anode";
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
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, e.what()};
  }
  const std::string note = Pattern_Note(s, o, path);
  if (o.Writes_Files()) order.After_Load(job, Comparable_Base(Output_File_Name(s, "")));
  const Propose::Proposal p = Propose::Propose_Curves(s, o.curves == 0 ? Max_Curves : o.curves);
  if (p.curves.empty()) throw Job_Stop{File_Status::Failed, p.message};
  try {
    Propose::Fill_Table(s, p.curves);
    TForm5::Reliab_Fact(s, ui);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Failed, std::string("the proposed curves cannot be evaluated: ") + e.what()};
  }
  return note;
}

// What the windows do from "Load previously saved initial values" through
// the fit quality it shows: the options first, then the file, then the
// evaluation of its curves (with --guess, from the pattern's proposal).
// Returns the note on the pattern's reading; the warnings of the load go
// into `warnings`.
std::string Load_And_Evaluate(App_State& s, Batch_Ui& ui, const Options& o, const std::string& path,
                              std::size_t job, Output_Order& order, Warnings& warnings) {
  if (o.guess) return Propose_And_Evaluate(s, ui, o, path, job, order, warnings);
  Apply_Options(s, o);

  const bool writes = o.Writes_Files();
  if (writes) order.Before_Load(job, Comparable_Base(path));
  try {
    // The file's own layout decides the monochromatism; --alpha1-only only
    // for a file that could be read either way.
    Batch_Choices choices(o);
    warnings = Load_Initial_Values_File(s, path, choices);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, e.what()};
  }
  const std::string note = Pattern_Note(s, o, path);
  if (writes) order.After_Load(job, Comparable_Base(Output_File_Name(s, "")));
  try {
    TForm5::Reliab_Fact(s, ui);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, std::string("its starting curves cannot be evaluated: ") + e.what()};
  }
  return note;
}

File_Result Run(const Options& o, const std::string& path, std::size_t job, Output_Order& order) {
  App_State s;
  Batch_Ui ui(o.simplex);
  Warnings warnings;
  const std::string note = Load_And_Evaluate(s, ui, o, path, job, order, warnings);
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
  if (o.json) {
    const auto sigmas = Standard_Uncertainties(s, report);
    std::string t = "{\"file\":" + Json_String(path);
    t += ",\"method\":" + Json_String(Method_Name(report.method));
    t += ",\"outcome\":" + Json_String(Outcome_Text(report.lsq_end));
    t += ",\"iterations\":" + std::to_string(report.lsq_iterations);
    t += ",\"fit_quality\":" + Json_Number(report.lsq_fit_quality);
    if (report.simplex) {
      t += ",\"simplex\":{\"exit\":" + Json_String(Simplex_Exit_Text(report.simplex->end));
      t += ",\"iterations\":" + std::to_string(report.simplex->iterations);
      t += ",\"fit_quality\":" + Json_Number(report.simplex->fit_quality) + "}";
    } else {
      t += ",\"simplex\":null";
    }
    t += ",\"warnings\":" + Json_Strings(all_warnings);
    t += ",\"curves\":" + Curves_Json(s, o, &sigmas) + "}\n";
    r.output = t;
  } else {
    std::string t = One_Line(path) + "\t" + Outcome_Text(report.lsq_end) + "\t" +
                    std::to_string(report.lsq_iterations) + "\t" +
                    Percent_Text(report.lsq_fit_quality) + "%";
    if (report.simplex)
      t += "\tsimplex " + Simplex_Exit_Text(report.simplex->end) + "\t" +
           std::to_string(report.simplex->iterations) + "\t" +
           Percent_Text(report.simplex->fit_quality) + "%";
    r.output = t + "\n";
  }
  r.diagnostics = Warning_Lines(path, all_warnings);
  if (r.status == File_Status::Failed) {
    std::string why = report.simplex ? "the simplex ended by " + Simplex_Exit_Text(report.simplex->end)
                                     : "least squares ended " + Outcome_Text(report.lsq_end) +
                                           " and the simplex was not run (--simplex never)";
    r.diagnostics += "tessaly-batch: " + path + ": refinement failed: " + why + "\n";
  }
  r.diagnostics = note + r.diagnostics;
  return r;
}

// The fit quality is the one the windows show; the areas and
// contributions come from the refinements' model evaluation, on a copy
// holding working widths as that evaluation expects.
void Compute_Areas(App_State& s) {
  App_State m = s;
  try {
    for (Int k = 1; k <= m.Nb_Curves; ++k) {
      const auto i = static_cast<std::size_t>(k);
      m.Fwhm_Alpha1[i] = Working_Width(m.Shape_Code[i], m.Fwhm_Alpha1[i]);
    }
    TForm5::Calcul_Chi2(m);
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, std::string("the areas of its curves cannot be computed: ") + e.what()};
  }
  s.Curve_Area = m.Curve_Area;
  s.Rel_Contribution = m.Rel_Contribution;
}

File_Result Model(const Options& o, const std::string& path, std::size_t job, Output_Order& order) {
  App_State s;
  Batch_Ui ui(o.simplex);
  Warnings warnings;
  const std::string note = Load_And_Evaluate(s, ui, o, path, job, order, warnings);
  Compute_Areas(s);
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
    r.output = "{\"file\":" + Json_String(path) + ",\"fit_quality\":" + Json_Number(s.Fit_Quality) +
               ",\"warnings\":" + Json_Strings(warnings) + ",\"curves\":" + Curves_Json(s, o, nullptr) + "}\n";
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
  Compute_Areas(s);
  try {
    Write_Initial_Values_File(s, ui.Fit_Quality_Text());
  } catch (const Error& e) {
    throw Job_Stop{File_Status::Bad_Input, e.what()};
  }
  File_Result r;
  if (o.json) {
    r.output = "{\"file\":" + Json_String(path) + ",\"written\":" + Json_String(s.Output_Name) +
               ",\"fit_quality\":" + Json_Number(s.Fit_Quality) + ",\"warnings\":" + Json_Strings(warnings) +
               ",\"curves\":" + Curves_Json(s, o, nullptr) + "}\n";
  } else {
    r.output = One_Line(path) + "\tproposed\t" + std::to_string(s.Nb_Curves) + "\t" +
               Percent_Text(s.Fit_Quality) + "%\n";
  }
  r.diagnostics = note + Warning_Lines(path, warnings);
  return r;
}

}  // namespace

File_Result Process_File(const Options& o, const std::string& path, std::size_t job,
                         Output_Order& order) {
  File_Result r;
  try {
    r = o.command == Command::Model   ? Model(o, path, job, order)
        : o.command == Command::Guess ? Guess(o, path, job, order)
                                      : Run(o, path, job, order);
  } catch (const Job_Stop& stop) {
    r.status = stop.status;
    r.diagnostics = "tessaly-batch: " + path + ": " + stop.cause + "\n";
    r.output = o.json ? "{\"file\":" + Json_String(path) + ",\"error\":" + Json_String(stop.cause) + "}\n"
                      : One_Line(path) + "\terror\t" + One_Line(stop.cause) + "\n";
  } catch (const std::exception& e) {
    r.status = File_Status::Failed;
    r.diagnostics = "tessaly-batch: " + path + ": " + e.what() + "\n";
    r.output = o.json ? "{\"file\":" + Json_String(path) + ",\"error\":" + Json_String(e.what()) + "}\n"
                      : One_Line(path) + "\terror\t" + One_Line(e.what()) + "\n";
  }
  order.Finished(job);
  return r;
}

}  // namespace tessaly::batch
