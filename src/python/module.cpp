// tessaly._core: the computing core and the batch front end's jobs for
// Python, on NumPy arrays. The package tessaly (tessaly/__init__.py) gives
// the public names; everything here is reached through it.
//
// Every refinement runs the very code of tessaly-batch run (Run_File,
// Run_Taken) on a state of its own, with the interpreter's lock released:
// threads refine different patterns at once. Its output is the JSON object
// the batch prints, which the package reads with Python's json module, so
// that the numbers are the batch's to the last digit.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_ui.h"
#include "batch/file_job.h"
#include "batch/options.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "core/shapes.h"
#include "files/fitted_range.h"
#include "files/initial_values_text.h"
#include "files/instrument_file.h"
#include "files/results_file.h"
#include "files/safe_write.h"
#include "fit/reliability.h"
#include "background/subtraction.h"
#include "settings/curve_table.h"
#include "settings/general_options.h"
#include "smoothing/data_smoothing.h"

namespace py = pybind11;

namespace tessaly::python {
namespace {

// tessaly.Error, a ValueError; made once when the module is imported and
// kept for the life of the process.
PyObject* error_type = nullptr;

// A text of the engine (file names are bytes as the system gave them) as a
// Python str: bytes that are not UTF-8 become lone surrogates, as
// os.fsdecode makes them and as json.loads reads the batch's \udcXX escapes.
py::str Text(const std::string& t) {
  PyObject* o = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogateescape");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// The batch's messages name its options ("--max-iter takes ..."); a script
// passes them as keywords ("max_iter takes ...").
std::string Keyword_Names(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size();) {
    if (message.compare(i, 2, "--") == 0 && i + 2 < message.size() && message[i + 2] >= 'a' && message[i + 2] <= 'z') {
      i += 2;
      while (i < message.size() && ((message[i] >= 'a' && message[i] <= 'z') || (message[i] >= '0' && message[i] <= '9') ||
                                    message[i] == '-'))
        out += message[i] == '-' ? '_' : message[i], ++i;
      continue;
    }
    out += message[i++];
  }
  return out;
}

[[noreturn]] void Raise(const std::string& message) {
  py::str text = Text(message);
  PyErr_SetObject(error_type, text.ptr());
  throw py::error_already_set();
}

// The options of a job from the words of a tessaly-batch command line, which
// the package makes from the keywords: the batch's own checks and defaults.
batch::Options Parsed(const std::vector<std::string>& args) {
  const batch::Parse_Result parsed = batch::Parse_Command_Line(args, 1);
  if (!parsed.options) Raise(Keyword_Names(parsed.error.message));
  return *parsed.options;
}

// A real given by a script as a double, taken as the shortest decimal that
// gives it back (37.65, not 37.649999999999998579), as the numbers of a
// file are.
Real Decimal(double v) {
  if (!std::isfinite(v)) return v;
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return Read_Number(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer))).value;
}

// The answers to what a foreign file leaves open: the scan asked for (a
// scan the file does not hold refused), a resampling only when asked, and
// the anode named by the file taken.
class Script_Choices : public Pattern_Choices {
 public:
  Script_Choices(Int block, bool resample) : block_(block), resample_(resample) {}
  std::optional<Int> Requested_Block() const override { return block_; }
  bool Resample(const std::string& refusal, Real step) override {
    if (resample_) return true;
    throw File_Error(refusal + " resample=True puts it onto a constant step of " + Step_Text(step) + ".");
  }

 private:
  Int block_;
  bool resample_;
};

// ---- Patterns ----------------------------------------------------------------

struct Pattern {
  Pattern_Record record;
  std::optional<std::string> source;  // the path it was read from, as given
};

py::array_t<double> Array_Of(const Real_Array& values, std::size_t from, std::size_t count) {
  py::array_t<double> a(static_cast<py::ssize_t>(count));
  auto m = a.mutable_unchecked<1>();
  for (std::size_t i = 0; i < count; ++i) m(static_cast<py::ssize_t>(i)) = static_cast<double>(values[from + i]);
  return a;
}

py::array_t<double> Angles_Of(Real start, Real step, std::size_t count) {
  py::array_t<double> a(static_cast<py::ssize_t>(count));
  auto m = a.mutable_unchecked<1>();
  for (std::size_t i = 0; i < count; ++i)
    m(static_cast<py::ssize_t>(i)) = static_cast<double>(start + static_cast<Real>(i) * step);
  return a;
}

std::size_t Points(const Pattern& p) { return static_cast<std::size_t>(std::max<Int>(p.record.nb_points, 0)); }

Pattern Read_Pattern(const std::string& path, Int block, bool resample) {
  Script_Choices choices(block, resample);
  Pattern p;
  try {
    py::gil_scoped_release unlocked;
    p.record = Read_Pattern_File(path, choices);
  } catch (const Error& e) {
    Raise(e.what());
  }
  p.source = path;
  return p;
}

Pattern Pattern_Of_Arrays(const py::array_t<double, py::array::c_style | py::array::forcecast>& two_theta,
                          const py::array_t<double, py::array::c_style | py::array::forcecast>& intensity,
                          const std::string& sample, const std::string& radiation, bool resample) {
  if (two_theta.ndim() != 1 || intensity.ndim() != 1)
    Raise("two_theta and intensity must be one-dimensional arrays");
  std::string anode;
  for (const auto& r : General_Options::Radiations) {
    std::string name(r.name), given = radiation;
    for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == given) anode = r.name;
  }
  if (anode.empty()) Raise("radiation takes Cu, Co, Fe, Mo or Cr, not \"" + radiation + "\"");
  const std::vector<double> x(two_theta.data(), two_theta.data() + two_theta.size());
  const std::vector<double> y(intensity.data(), intensity.data() + intensity.size());
  Script_Choices choices(1, resample);
  Pattern p;
  try {
    p.record = Pattern_From_Points(sample, x, y, choices);
  } catch (const Error& e) {
    Raise(e.what());
  }
  p.record.path.clear();
  p.record.anode = anode;
  return p;
}

// The state of a job over pattern `p`: the options first, then the
// pattern, its radiation the one asked for, else its anode's when the
// program knows that anode's wavelengths.
void Take_Into(App_State& s, const batch::Options& o, const Pattern& p) {
  batch::Apply_Options(s, o);
  Take_Pattern(s, p.record);
  if (!o.radiation_given) General_Options::Take_Pattern_Anode(s);
}

// What the taking of `p` has to tell, as the batch's warnings say it: the
// reading's, then an anode without wavelengths here and the radiation in
// force.
std::vector<std::string> Taking_Warnings(const App_State& s, const Pattern& p) {
  std::vector<std::string> warnings = p.record.warnings;
  if (!s.Pattern_Anode.empty() && General_Options::Radiation_Of_Anode(s.Pattern_Anode) < 0)
    warnings.push_back(General_Options::Anode_Text(s));
  return warnings;
}

Pattern Smooth(const Pattern& p, const std::vector<std::string>& args) {
  const batch::Options o = Parsed(args);
  Pattern q = p;
  TForm6::Smooth_In_Place(q.record.intensity, q.record.nb_points, o.smooth);
  return q;
}

Pattern Subtract_Background(const Pattern& p) {
  App_State s;
  Take_Pattern(s, p.record);
  try {
    const Real_Array bkg =
        background::Proposed_Background(s.Pattern_Intensity, s.Nb_Points_Pattern, s.Simulated_Pattern);
    background::Subtract_Background(s, bkg);
  } catch (const Error& e) {
    Raise(std::string("its background cannot be subtracted: ") + e.what());
  }
  Pattern q = p;
  q.record.intensity = s.Pattern_Intensity;
  return q;
}

// ---- Curves --------------------------------------------------------------------

// One curve as the package checked it: K-alpha1 position, intensity, FWHM,
// the two shape choices (Curve_Table::Shape_G, Shape_L or Shape_PV; the
// second unused for a K-alpha1 line alone), the status code, and the
// Lorentzian fraction eta of a pseudo-Voigt curve (unused for the others).
using Curve = std::tuple<double, double, double, Int, Int, Int, double>;

// A background series to start from, as a result gives it: refined (or
// kept) and its coefficients c_0 .. c_(n-1), in counts.
using Background_Start = std::pair<bool, std::vector<double>>;

// The curve table from `curves`, as a user types it: values, shapes and
// statuses, the K-alpha2 values derived, then the order Variable, Fixed
// Pos., Fixed that the refinements take. The fitted range is cut already.
void Take_Curves(App_State& s, const std::vector<Curve>& curves) {
  const Int n = static_cast<Int>(curves.size());
  if (n < 1 || n > Max_Curves) Raise("curves: 1 to 6 curves, not " + std::to_string(n));
  Curve_Table::Set_Count(s, n);
  for (Int k = 1; k <= n; ++k) {
    const auto& [position, intensity, fwhm, alpha1, alpha2, status, eta] = curves[static_cast<std::size_t>(k - 1)];
    s.Curve_Status[k] = Status_Variable;
    s.Shape_Code[k] = s.Alpha1_Only ? Curve_Table::Single_Line_Code_Of(alpha1) : Curve_Table::Shape_Code_Of(alpha1, alpha2);
    s.Pos_Alpha1[k] = Decimal(position);
    try {
      Curve_Table::Derive_Position(s, k);
    } catch (const Float_Error& e) {
      // A K-alpha1 line alone has no K-alpha2 line to place.
      if (!s.Alpha1_Only) Raise(e.what());
      s.Pos_Alpha2[k] = 0;
    }
    s.Int_Alpha1[k] = Decimal(intensity);
    Curve_Table::Derive_Intensity(s, k);
    s.Fwhm_Alpha1[k] = Decimal(fwhm);
    Curve_Table::Derive_Fwhm(s, k);
    if (Shapes::Pseudo_Voigt(s.Shape_Code[k])) s.Eta[static_cast<std::size_t>(k)] = Decimal(eta);
    s.Curve_Status[k] = status;
  }
  Curve_Table::Reorder_By_Status(s);
}

// The background of a job on the range cut already: the series given, on
// this range, else what --background N makes of it (N terms from the lower
// hull of the range), else none.
void Take_Background(App_State& s, const batch::Options& o, const std::optional<Background_Start>& start) {
  try {
    if (!start) {
      batch::Apply_Background_Option(s, o);
      return;
    }
    const auto& [refined, coefficients] = *start;
    s.Bkg_Terms = static_cast<Int>(coefficients.size());
    s.Bkg_Refined = refined;
    s.Bkg_Coefficient.clear();
    for (const double c : coefficients) s.Bkg_Coefficient.push_back(Decimal(c));
    s.Bkg_Range_Start = s.Range_Start;
    s.Bkg_Range_End = s.Range_End;
  } catch (const Error& e) {
    Raise(e.what());
  }
}

// The fitted range (lo, hi) as --range takes it, into the options.
void Set_Range(batch::Options& o, const std::optional<std::pair<double, double>>& range) {
  if (!range) return;
  const auto [lo, hi] = *range;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
    Raise("range takes two limits A < B in degrees 2-theta, not (" + Fixed_Text(lo, 1, 3) + ", " +
          Fixed_Text(hi, 1, 3) + ")");
  o.range = std::make_pair(Decimal(lo), Decimal(hi));
}

void Cut_Range(App_State& s, const batch::Options& o) {
  try {
    batch::Take_Range(s, o);
  } catch (const Error& e) {
    Raise(e.what());
  }
}

// ---- Refinements -----------------------------------------------------------------

// The screen of a refinement run from Python: the batch's, and on the
// main thread Ctrl+C, which stops the refinement as Escape does: it ends
// with the values of its last completed iteration. A script's progress
// callable sees what the status panel would show.
class Python_Ui final : public batch::Batch_Ui {
 public:
  // `progress`: None, or a callable taking the panel's text.
  Python_Ui(batch::Simplex_Answer simplex, bool main_thread, py::object progress)
      : Batch_Ui(simplex), main_thread_(main_thread), progress_(std::move(progress)) {}
  // Made and dropped with the lock held (the callable is a Python object).
  ~Python_Ui() override {
    Py_XDECREF(pending_type_);
    Py_XDECREF(pending_value_);
    Py_XDECREF(pending_traceback_);
  }
  Python_Ui(const Python_Ui&) = delete;
  Python_Ui& operator=(const Python_Ui&) = delete;

  // "Iteration: 3" and the like, before each step, with the lock: on the
  // main thread the signal handlers first, so that a Ctrl+C pressed during
  // the last step stops the run here; then the callable. An exception
  // either raises (a KeyboardInterrupt included) stops the run at the check
  // that follows.
  void Show_Progress(const std::string& text) override {
    if (stopped_ || (progress_.is_none() && !main_thread_)) return;
    py::gil_scoped_acquire locked;
    if (main_thread_) Check_Signals();
    if (stopped_ || progress_.is_none()) return;
    PyObject* result = PyObject_CallOneArg(progress_.ptr(), Text(text).ptr());
    if (!result) {
      Keep_Pending();
      return;
    }
    Py_DECREF(result);
  }

  // Only the main thread receives signals. Its handlers run here, with the
  // lock, at most once every few milliseconds, so that a fast simplex does
  // not wait for the lock at every evaluation. A handler that raised (Ctrl+C
  // raises KeyboardInterrupt) stops the run at this check.
  bool Stop_Requested() const override {
    if (!main_thread_ || stopped_) return stopped_;
    const auto now = std::chrono::steady_clock::now();
    if (checked_ && now - last_check_ < Check_Interval) return false;
    py::gil_scoped_acquire locked;
    Check_Signals();
    return stopped_;
  }

  // With the lock, after the run: a KeyboardInterrupt is spent (the result
  // says "stopped"); any other exception a signal handler or the progress
  // callable raised is raised.
  void Raise_Pending() {
    if (!pending_type_) return;
    PyObject *type = pending_type_, *value = pending_value_, *traceback = pending_traceback_;
    pending_type_ = pending_value_ = pending_traceback_ = nullptr;
    if (PyErr_GivenExceptionMatches(type, PyExc_KeyboardInterrupt)) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      return;
    }
    PyErr_Restore(type, value, traceback);
    throw py::error_already_set();
  }

 private:
  // With the lock.
  void Check_Signals() const {
    checked_ = true;
    last_check_ = std::chrono::steady_clock::now();
    if (PyErr_CheckSignals() != 0) Keep_Pending();
  }
  // The exception set now (with the lock) kept for Raise_Pending; the first
  // one wins, and the run stops.
  void Keep_Pending() const {
    if (pending_type_) {
      PyErr_Clear();
    } else {
      PyErr_Fetch(&pending_type_, &pending_value_, &pending_traceback_);
    }
    stopped_ = true;
  }

  static constexpr auto Check_Interval = std::chrono::milliseconds(5);
  bool main_thread_;
  py::object progress_;
  mutable bool stopped_ = false;
  mutable bool checked_ = false;
  mutable std::chrono::steady_clock::time_point last_check_{};
  mutable PyObject* pending_type_ = nullptr;
  mutable PyObject* pending_value_ = nullptr;
  mutable PyObject* pending_traceback_ = nullptr;
};

bool On_Main_Thread() {
  const auto main = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  return PyThread_get_thread_ident() == main;
}

// The arrays of the fitted range a job left in `s`: the .FIT file's
// columns at full precision, and with a background series its values (the
// calculated pattern is the curves' profiles plus it).
py::dict Range_Arrays(const App_State& s) {
  const std::size_t n = static_cast<std::size_t>(std::max<Int>(s.Nb_Points_Range, 0));
  const std::size_t curves = static_cast<std::size_t>(std::max<Int>(s.Nb_Curves, 0));
  py::dict d;
  d["two_theta"] = Angles_Of(s.Range_Start, s.Pattern_Step, n);
  d["observed"] = Array_Of(s.Obs_Range, 1, n);
  d["calculated"] = Array_Of(s.Calc_Range, 1, n);
  py::array_t<double> profiles({static_cast<py::ssize_t>(curves), static_cast<py::ssize_t>(n)});
  auto m = profiles.mutable_unchecked<2>();
  for (std::size_t k = 1; k <= curves; ++k)
    for (std::size_t j = 1; j <= n; ++j)
      m(static_cast<py::ssize_t>(k - 1), static_cast<py::ssize_t>(j - 1)) = static_cast<double>(s.Curve_Profile[k][j]);
  d["curve_profiles"] = profiles;
  if (s.Bkg_Terms > 0) d["background_profile"] = Array_Of(s.Curve_Profile[0], 1, n);
  return d;
}

// (the batch's JSON line, the arrays) of a job that ran; the arrays are
// empty when it could not be taken.
py::tuple Job_Output(const batch::File_Result& r, const App_State& s) {
  return py::make_tuple(Text(r.output), r.status == batch::File_Status::Bad_Input ? py::dict() : Range_Arrays(s));
}

py::tuple Refine_File(const std::vector<std::string>& args, const std::string& path, py::object progress) {
  const batch::Options o = Parsed(args);
  App_State s;
  Python_Ui ui(o.simplex, On_Main_Thread(), std::move(progress));
  batch::File_Result r;
  {
    py::gil_scoped_release unlocked;
    r = batch::Run_File(o, path, s, ui);
  }
  ui.Raise_Pending();
  return Job_Output(r, s);
}

py::tuple Refine_Pattern(const std::vector<std::string>& args, const Pattern& p, const std::vector<Curve>& curves,
                         const std::optional<std::pair<double, double>>& range,
                         const std::optional<Background_Start>& background, py::object progress) {
  batch::Options o = Parsed(args);
  Set_Range(o, range);
  App_State s;
  Take_Into(s, o, p);
  Cut_Range(s, o);
  Take_Curves(s, curves);
  Take_Background(s, o, background);
  const std::vector<std::string> warnings = Taking_Warnings(s, p);
  const std::string name = p.source.value_or("");
  Python_Ui ui(o.simplex, On_Main_Thread(), std::move(progress));
  batch::File_Result r;
  {
    py::gil_scoped_release unlocked;
    r = batch::Run_Taken(o, name, s, ui, warnings);
  }
  ui.Raise_Pending();
  return Job_Output(r, s);
}

// The proposal's curves as guess lists them (a JSON list).
py::str Propose(const std::vector<std::string>& args, const Pattern& p,
                const std::optional<std::pair<double, double>>& range) {
  batch::Options o = Parsed(args);
  Set_Range(o, range);
  App_State s;
  Take_Into(s, o, p);
  Cut_Range(s, o);
  batch::Batch_Ui ui(o.simplex);
  std::string curves;
  try {
    py::gil_scoped_release unlocked;
    batch::Propose_Into_Table(s, ui, o);
    curves = batch::Listed_Curves_Json(s, o);
  } catch (const batch::Job_Stop& stop) {
    Raise(stop.cause);
  }
  return Text(curves);
}

// A .KVn for `curves` over the pattern at pattern_path (read as the
// programs will read it), its reliability line the curves' fit quality.
void Write_Initial_Values(const std::string& path, const std::vector<std::string>& args,
                          const std::string& pattern_path, const std::vector<Curve>& curves,
                          const std::pair<double, double>& range, const std::optional<Background_Start>& background) {
  batch::Options o = Parsed(args);
  Set_Range(o, range);
  App_State s;
  batch::Apply_Options(s, o);
  Script_Choices choices(o.block, o.resample);
  try {
    Load_Pattern(s, pattern_path, choices);
  } catch (const Error& e) {
    Raise(e.what());
  }
  if (!o.radiation_given) General_Options::Take_Pattern_Anode(s);
  Cut_Range(s, o);
  Take_Curves(s, curves);
  Take_Background(s, o, background);
  batch::Batch_Ui ui(o.simplex);
  try {
    TForm5::Reliab_Fact(s, ui);
    Write_File_Atomically(path, Initial_Values_Text(s, ui.Fit_Quality_Text()));
  } catch (const Error& e) {
    Raise(e.what());
  }
}

}  // namespace
}  // namespace tessaly::python

PYBIND11_MODULE(_core, m) {
  using namespace tessaly;
  using namespace tessaly::python;
  m.doc() = "The computing core of Tessaly; use the package tessaly, which documents every name.";

  error_type = PyErr_NewExceptionWithDoc(
      "tessaly.Error",
      "Input that Tessaly cannot take: a file that cannot be read, a pattern whose angles are not at a "
      "constant step, a curve or an option it cannot use. The message is tessaly-batch's.",
      PyExc_ValueError, nullptr);
  if (!error_type) throw py::error_already_set();
  Py_INCREF(error_type);
  m.add_object("Error", py::handle(error_type));
  // Whatever the engine refuses on the way reaches the script as
  // tessaly.Error with the engine's words.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const batch::Job_Stop& stop) {
      PyErr_SetObject(error_type, Text(stop.cause).ptr());
    } catch (const Error& e) {
      PyErr_SetObject(error_type, Text(e.what()).ptr());
    }
  });

  py::class_<Pattern>(m, "Pattern", R"(A powder pattern at a constant 2-theta step.

Pattern(two_theta, intensity, sample="", radiation="Cu", resample=False)

Made from two equal-length sequences of numbers (NumPy arrays, lists):
the angles in degrees 2-theta, increasing or decreasing, and the
intensities. Each number is taken as the shortest decimal that gives it
back, as a file's numbers are. The angles must lie at a constant step, as
the instrument readers check a column file of those numbers: every one
within 1 % of a step of first + i * step, or within the precision of the
angle written with the most decimals (0.001 for 20.017), never going back
or repeating; a scan at one step with missing stretches is named as such.
resample=True puts them onto that step by linear interpolation (filling
the gaps) instead of refusing them. Raises tessaly.Error otherwise.
radiation is the anode of the tube: Cu, Co, Fe, Mo or Cr.

read_pattern() gives a Pattern from a file.)")
      .def(py::init(&Pattern_Of_Arrays), py::arg("two_theta"), py::arg("intensity"), py::arg("sample") = "",
           py::arg("radiation") = "Cu", py::arg("resample") = false)
      .def_property_readonly(
          "two_theta", [](const Pattern& p) { return Angles_Of(p.record.start, p.record.step, Points(p)); },
          "The angles, degrees 2-theta: start + i * step (a new float64 array).")
      .def_property_readonly(
          "intensity", [](const Pattern& p) { return Array_Of(p.record.intensity, 1, Points(p)); },
          "The intensities, counts (a new float64 array).")
      .def_property_readonly(
          "step", [](const Pattern& p) { return static_cast<double>(p.record.step); }, "The step, degrees 2-theta.")
      .def_property_readonly(
          "start", [](const Pattern& p) { return static_cast<double>(p.record.start); },
          "The first angle, degrees 2-theta.")
      .def_property_readonly(
          "sample", [](const Pattern& p) { return Text(p.record.sample); },
          "The sample's description (from the file, else the file's name).")
      .def_property_readonly(
          "radiation",
          [](const Pattern& p) -> py::object {
            if (p.record.anode.empty()) return py::none();
            return Text(p.record.anode);
          },
          "The anode the file names, or None: Cu, Co, Fe, Mo or Cr, which the refinement takes unless told "
          "otherwise, or one without wavelengths here (Ag, W), which leaves the radiation as it is, with a "
          "warning.")
      .def_property_readonly(
          "source",
          [](const Pattern& p) -> py::object {
            if (!p.source) return py::none();
            return Text(*p.source);
          },
          "The path the pattern was read from, as given; None for a pattern made from arrays.")
      .def_property_readonly(
          "note", [](const Pattern& p) { return Text(p.record.Note()); },
          "How the file was taken: the scan of several, a resampling (\"scan 2 of 3, resampled to step "
          "0.02\"); empty when there is nothing to say.")
      .def_property_readonly(
          "warnings",
          [](const Pattern& p) {
            py::list l;
            for (const std::string& w : p.record.warnings) l.append(Text(w));
            return l;
          },
          "What the reading had to tell (values beyond a declared count left out), one sentence each.")
      .def("__len__", &Points, "The number of points.")
      .def("__repr__", [](const Pattern& p) {
        const std::size_t n = Points(p);
        std::string t = "<tessaly.Pattern " + std::to_string(n) + " points, " + Step_Text(p.record.start) + " to " +
                        Step_Text(p.record.start + static_cast<Real>(n == 0 ? 0 : n - 1) * p.record.step) +
                        " deg, step " + Step_Text(p.record.step);
        if (!p.record.sample.empty()) t += ", sample " + p.record.sample;
        return Text(t + ">");
      }, "Points, angles, step and sample, on one line.");

  m.def("read_pattern", &Read_Pattern, py::arg("path"), py::arg("block"), py::arg("resample"));
  m.def("smooth", &Smooth, py::arg("pattern"), py::arg("args"));
  m.def("subtract_background", &Subtract_Background, py::arg("pattern"));
  m.def("refine_file", &Refine_File, py::arg("args"), py::arg("path"), py::arg("progress"));
  m.def("refine_pattern", &Refine_Pattern, py::arg("args"), py::arg("pattern"), py::arg("curves"), py::arg("range"),
        py::arg("background"), py::arg("progress"));
  m.def("propose", &Propose, py::arg("args"), py::arg("pattern"), py::arg("range"));
  m.def("write_initial_values", &Write_Initial_Values, py::arg("path"), py::arg("args"), py::arg("pattern_path"),
        py::arg("curves"), py::arg("range"), py::arg("background"));
}
