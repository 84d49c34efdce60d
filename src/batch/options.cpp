/*
 * Turns the command-line words into an Options record, refusing bad usage with a message meant for
 * the user. Parse_Command_Line reads the subcommand first, then walks the remaining words.
 * Positional words become input files. Each file is tied to the latest --model before it. Options
 * are split into name and value, checked against the subcommand, and stored. Once every word is
 * read, checks across options run, patterns are assigned to models and sorted, and defaults are
 * filled in. Positive_Count, Finite_Real and Positive_Real accept a value only when the whole text
 * is a valid number in range, and Natural_Less supplies the order that --sort uses.
 */
#include "batch/options.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/number_text.h"
#include "settings/general_options.h"

namespace tessaly::batch {

// The listing level counts only when results are saved or --listing asks for a listing. So
// --no-save without --listing gives Output_None whatever --output-level said.
Int Options::Listing_Level() const { return save || listing ? output_level : Output_None; }

// Decides whether any file will be written at all; main creates the --out-dir folder only when
// this is true.
bool Options::Writes_Files() const {
  // model writes nothing unless --fit-file asks for the .FIT of the starting curves.
  if (command == Command::Model) return fit_file;
  if (command == Command::Guess) return true;
  if (command == Command::Plot) return true;
  // run writes when results are saved, when a listing is kept, or when figures are drawn. With
  // --no-save, no --listing and no --plot it writes nothing.
  return save || Listing_Level() != Output_None || !figure_format.empty();
}

namespace {

// Lowercases only the ASCII letters A to Z and leaves every other byte untouched, so option values
// compare the same way whatever the locale.
std::string Lower(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

// A whole number written with digits only (no sign, no blanks), 1..limit.
std::optional<Int> Positive_Count(const std::string& t, Int limit) {
  // At most nine digits, so v stays below 10^9 and cannot overflow before the limit check. Leading
  // zeros are allowed: "007" with limit 12 gives 7.
  if (t.empty() || t.size() > 9) return std::nullopt;
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Any byte outside 0-9 has already returned, so a sign, a blank or a decimal point refuses the
    // whole text.
    v = v * 10 + (c - '0');
  }
  // Zero is refused here, so "0" and "00" both fail; --background accepts the exact text "0" on
  // its own.
  if (v < 1 || v > limit) return std::nullopt;
  return static_cast<Int>(v);
}

// A real that the whole text forms, finite.
std::optional<Real> Finite_Real(const std::string& t) {
  // Read_Number's result is accepted only when it found a number and consumed the whole text.
  const Number_Read r = Read_Number(t);
  // Comparing with Trim(t) refuses any text that Trim would shorten. Together with the end check,
  // "1.5x" and " 1.5" both fail.
  if (r.empty || r.end != t.size() || Trim(t).size() != t.size()) return std::nullopt;
  if (!std::isfinite(r.value)) return std::nullopt;
  return r.value;
}

// A real that the whole text forms, finite and above zero.
std::optional<Real> Positive_Real(const std::string& t) {
  // Same whole-text rules as Finite_Real, with zero and negatives also refused.
  const Number_Read r = Read_Number(t);
  if (r.empty || r.end != t.size() || Trim(t).size() != t.size()) return std::nullopt;
  // Written as !(value > 0) so that any value not strictly above zero fails, NaN included.
  if (!std::isfinite(r.value) || !(r.value > 0)) return std::nullopt;
  return r.value;
}

// Marks a pattern given before any --model. Once every word is read it becomes model 0 when there
// is exactly one model, or the run is refused when there are several.
constexpr std::size_t No_Model = static_cast<std::size_t>(-1);

// Each series' patterns (contiguous once every pattern has its model) in
// natural order.
void Sort_Within_Series(Options& o) {
  // Sorts a list of indices, not the files, so that files and model_of can be rebuilt together.
  std::vector<std::size_t> order(o.files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps names that Natural_Less counts as equal in the order they were given.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Patterns of different models keep their input order. Because each series is contiguous, only
    // patterns within one series are reordered: [T10, T9] under model 0 becomes [T9, T10].
    if (o.model_of[a] != o.model_of[b]) return a < b;
    return Natural_Less(o.files[a], o.files[b]);
  });
  std::vector<std::string> files;
  std::vector<std::size_t> model_of;
  // Both vectors are rebuilt in the same index order, so each file stays paired with its model.
  for (const std::size_t i : order) {
    files.push_back(o.files[i]);
    model_of.push_back(o.model_of[i]);
  }
  o.files = std::move(files);
  o.model_of = std::move(model_of);
}

}  // namespace

// Compares names byte by byte, except that runs of digits compare as whole numbers, so "T9" sorts
// before "T10".
bool Natural_Less(const std::string& a, const std::string& b) {
  // Separate positions for a and b, because digit runs of different lengths can hold the same
  // value ("007" and "7").
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    // Numeric comparison starts only when both sides are at a digit. A digit against a letter
    // compares as plain bytes.
    if (digit(a[i]) && digit(b[j])) {
      // Runs of digits compare by value: without their leading zeros, the
      // longer is larger, then digit by digit.
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // The leading-zero skip stops at the run's last digit, so "000" compares as "0" and not as
      // an empty run.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // After leading zeros are dropped, the run with more digits is the larger number: "10"
      // against "9" gives 2 > 1, so "T9" comes first.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      // Runs of equal length compare character by character, which for digits matches their
      // numeric order.
      if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    // Compared as unsigned char, so bytes above 127 (non-ASCII names) sort after ASCII, whatever
    // the signedness of char.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name ended first: the one that ran out is the smaller, so "T1" comes before "T1a".
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Reached only when every run matched in value, for example "a007" and "a7". The plain byte
  // order then puts "a007" first, so distinct names never compare equal.
  return a < b;  // equal but for leading zeros: a fixed order all the same
}

// On success the result carries options. On refusal options is empty and error.message says why.
// cores is the default for --jobs when --jobs is not given.
Parse_Result Parse_Command_Line(const std::vector<std::string>& args, Int cores) {
  Parse_Result result;
  // Every refusal goes through this lambda, which clears any options set earlier so the caller
  // never sees a half-filled record.
  auto refuse = [&](std::string why) {
    result.options.reset();
    result.error.message = std::move(why);
    return result;
  };

  Options o;
  // Without a first word there is no subcommand to read.
  if (args.empty()) return refuse("a subcommand is needed: run, model or guess");
  const std::string& sub = args[0];
  // Help and --version are accepted only as the first word and end parsing at once, so the words
  // after them are not checked.
  if (sub == "--help" || sub == "-h" || sub == "help") {
    o.command = Command::Help;
    result.options = o;
    return result;
  }
  if (sub == "--version") {
    o.command = Command::Version;
    result.options = o;
    return result;
  }
  // The subcommand must come first. An input file or an option in that place is reported as an
  // unknown subcommand.
  if (sub == "run")
    o.command = Command::Run;
  else if (sub == "model")
    o.command = Command::Model;
  else if (sub == "guess")
    o.command = Command::Guess;
  else if (sub == "plot")
    o.command = Command::Plot;
  else
    return refuse("unknown subcommand \"" + sub + "\": use run, model, guess or plot");

  // These flags record which options were seen, for the checks made once every word is read.
  bool options_ended = false;
  bool jobs_given = false;
  bool shape_given = false;
  bool figure_shape_given = false;  // --size, --ticks or --title
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A word shorter than two characters or not starting with '-' is a file, so a lone "-" is a
    // file name. After "--" every word is a file, even one starting with '-'.
    if (options_ended || a.size() < 2 || a[0] != '-') {
      o.files.push_back(a);
      // Each pattern is tied to the latest --model given before it. Patterns before the first
      // --model get No_Model until every word is read.
      o.model_of.push_back(o.models.empty() ? No_Model : o.models.size() - 1);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    // --help after the subcommand also ends parsing, so options after it are never checked.
    if (a == "--help" || a == "-h") {
      o.command = Command::Help;
      result.options = o;
      return result;
    }
    // --size and --range take two separate words and are matched on the whole word, before any '='
    // split. "--size=5" therefore reaches the general path and is refused as an unknown option.
    if (a == "--size") {
      // Two values: the figure's width and height, inches.
      if (o.command != Command::Plot && o.command != Command::Run)
        return refuse("option --size belongs to the plot and run subcommands");
      // Two more words must follow: with "--size 5" as the last two words, i + 2 equals
      // args.size() and the option is refused.
      if (i + 2 >= args.size()) return refuse("option --size needs two values: W H (inches)");
      const auto w = Positive_Real(args[i + 1]), h = Positive_Real(args[i + 2]);
      // Both values must lie from 1 to 20 inches inclusive; Positive_Real has already refused zero
      // and text that is not a number.
      if (!w || !h || *w < 1 || *h < 1 || *w > 20 || *h > 20)
        return refuse("--size takes a width and a height from 1 to 20 inches, not \"" + args[i + 1] + " " +
                      args[i + 2] + "\"");
      o.figure_width = static_cast<double>(*w);
      o.figure_height = static_cast<double>(*h);
      figure_shape_given = true;
      i += 2;
      continue;
    }
    if (a == "--range") {
      // Two values: the lower and the upper limit, degrees 2-theta.
      if (o.command == Command::Model) return refuse("option --range belongs to guess and run --guess");
      if (i + 2 >= args.size()) return refuse("option --range needs two values: A B");
      const auto lo = Finite_Real(args[i + 1]), hi = Finite_Real(args[i + 2]);
      // Equal limits are refused as well as reversed ones, because the check is a strict lower <
      // upper.
      if (!lo || !hi || !(*lo < *hi))
        return refuse("--range takes two limits A < B in degrees 2-theta, not \"" + args[i + 1] + " " +
                      args[i + 2] + "\"");
      o.range = std::make_pair(*lo, *hi);
      i += 2;
      continue;
    }
    // Without an '=', the whole word is the option name and its value comes from the next word.
    std::string name = a, value;
    bool inline_value = false;
    // The '=' form is accepted only for words starting with "--". "-h=x" keeps its whole text as
    // the name and is refused as unknown.
    if (const auto eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    // Options that only run accepts. Other subcommand restrictions are checked one by one below.
    const bool run_only = name == "--output-level" || name == "--simplex" || name == "--no-save" ||
                          name == "--max-iter" || name == "--guess" || name == "--method" ||
                          name == "--sequential" || name == "--table" ||
                          name == "--listing";
    const bool takes_value = name == "--radiation" || name == "--output-level" ||
                             name == "--simplex" || name == "--max-iter" || name == "--method" ||
                             name == "--jobs" || name == "--out-dir" || name == "--scherrer" ||
                             name == "--block" || name == "--guess" || name == "--curves" ||
                             name == "--format" || name == "--plot" || name == "--dpi" ||
                             name == "--model" || name == "--smooth" || name == "--table" ||
                             name == "--weights" || name == "--background" || name == "--shape";
    const bool is_flag = name == "--alpha1-only" || name == "--no-save" || name == "--json" ||
                         name == "--fit-file" || name == "--resample" || name == "--difference" ||
                         name == "--sequential" || name == "--sort" || name == "--subtract-bkg" ||
                         name == "--listing" || name == "--ticks" || name == "--title";
    // Unknown names are refused before the subcommand checks, so a mistyped option is reported as
    // unknown, not as belonging elsewhere.
    if (!takes_value && !is_flag) return refuse("unknown option " + name);
    if (run_only && o.command != Command::Run)
      return refuse("option " + name + " belongs to the run subcommand");
    if (name == "--weights" && o.command != Command::Run && o.command != Command::Model)
      return refuse("option --weights belongs to the run and model subcommands");
    if (name == "--fit-file" && o.command != Command::Model)
      return refuse("option --fit-file belongs to the model subcommand");
    if (name == "--curves" && o.command != Command::Guess)
      return refuse("option --curves belongs to the guess subcommand (run takes --guess N)");
    if (name == "--format" && o.command != Command::Plot)
      return refuse("option --format belongs to the plot subcommand (run takes --plot)");
    if (name == "--plot" && o.command != Command::Run)
      return refuse("option --plot belongs to the run subcommand");
    if ((name == "--difference" || name == "--dpi") && o.command == Command::Model)
      return refuse("option " + name + " belongs to the plot and run subcommands");
    if (name == "--background" && o.command == Command::Plot)
      return refuse("option --background belongs to the run, model and guess subcommands");
    if (name == "--shape" && o.command != Command::Guess && o.command != Command::Run)
      return refuse("option --shape belongs to guess and run --guess");
    if ((name == "--ticks" || name == "--title") && o.command != Command::Plot && o.command != Command::Run)
      return refuse("option " + name + " belongs to the plot and run subcommands");
    // --ticks and --title count as shaping a figure, which once every word is read requires a
    // figure format.
    if (name == "--ticks" || name == "--title") figure_shape_given = true;
    if (is_flag) {
      // Flags refuse an inline value: "--json=1" is an error, not a true.
      if (inline_value) return refuse("option " + name + " takes no value");
      if (name == "--alpha1-only") o.alpha1_only = true;
      if (name == "--no-save") o.save = false;
      if (name == "--listing") o.listing = true;
      if (name == "--json") o.json = true;
      if (name == "--fit-file") o.fit_file = true;
      if (name == "--difference") o.difference = true;
      if (name == "--ticks") o.figure_ticks = true;
      if (name == "--title") o.figure_title = true;
      if (name == "--resample") o.resample = true;
      if (name == "--sequential") o.sequential = true;
      if (name == "--sort") o.sort = true;
      if (name == "--subtract-bkg") o.subtract_bkg = true;
      continue;
    }
    // The next word is taken as the value even when it starts with '-'. "--table --json" sets the
    // table file to "--json".
    if (!inline_value) {
      if (i + 1 >= args.size()) return refuse("option " + name + " needs a value");
      value = args[++i];
    }
    if (name == "--radiation") {
      bool found = false;
      // Case-insensitive match against the names in General_Options::Radiations. The loop does not
      // stop at a match, so if two names matched, the later one would win.
      for (std::size_t r = 0; r < General_Options::Radiations.size(); ++r)
        if (Lower(value) == Lower(std::string(General_Options::Radiations[r].name))) {
          o.radiation = static_cast<Int>(r);
          found = true;
        }
      if (!found) return refuse("--radiation takes Cu, Co, Fe, Mo or Cr, not \"" + value + "\"");
      o.radiation_given = true;
    } else if (name == "--output-level") {
      const std::string v = Lower(value);
      if (v == "maxi")
        o.output_level = Output_Maxi;
      else if (v == "mini")
        o.output_level = Output_Mini;
      else if (v == "none")
        o.output_level = Output_None;
      else
        return refuse("--output-level takes maxi, mini or none, not \"" + value + "\"");
    } else if (name == "--simplex") {
      const std::string v = Lower(value);
      if (v == "auto")
        o.simplex = Simplex_Answer::Auto;
      else if (v == "never")
        o.simplex = Simplex_Answer::Never;
      else
        return refuse("--simplex takes auto or never, not \"" + value + "\"");
    } else if (name == "--method") {
      const std::string v = Lower(value);
      if (v == "gn")
        o.method = Method_Gauss_Newton;
      else if (v == "lm")
        o.method = Method_Levenberg_Marquardt;
      else
        return refuse("--method takes gn or lm, not \"" + value + "\"");
      o.method_given = true;
    } else if (name == "--weights") {
      const std::string v = Lower(value);
      if (v == "none")
        o.weighting = Weighting_None;
      else if (v == "counts")
        o.weighting = Weighting_Counts;
      else
        return refuse("--weights takes none or counts, not \"" + value + "\"");
    } else if (name == "--max-iter") {
      // --max-iter, --block and --jobs accept digits only, from 1 up to their limits.
      const auto n = Positive_Count(value, 1000000);
      if (!n) return refuse("--max-iter takes a whole number from 1 to 1000000, not \"" + value + "\"");
      o.max_iter = *n;
    } else if (name == "--jobs") {
      const auto n = Positive_Count(value, 4096);
      if (!n) return refuse("--jobs takes a whole number from 1 to 4096, not \"" + value + "\"");
      o.jobs = *n;
      jobs_given = true;
    } else if (name == "--out-dir") {
      // An empty value can still arrive, as "--out-dir=" or an empty word, and is refused here.
      if (value.empty()) return refuse("--out-dir needs a folder");
      o.out_dir = value;
    } else if (name == "--block") {
      const auto n = Positive_Count(value, 1000000);
      if (!n) return refuse("--block takes a scan number from 1, not \"" + value + "\"");
      o.block = *n;
    } else if (name == "--guess" || name == "--curves") {
      o.guess = name == "--guess";
      if (Lower(value) == "auto") {
        o.curves = 0;
      } else {
        const auto n = Positive_Count(value, Max_Curves);
        if (!n) return refuse(name + " takes a number of curves from 1 to 6 or auto, not \"" + value + "\"");
        o.curves = *n;
      }
    } else if (name == "--model") {
      if (value.empty()) return refuse("--model needs an initial-values file");
      // Each --model adds a model, and every pattern given after it (until the next --model)
      // refers to it by index.
      o.models.push_back(value);
    } else if (name == "--smooth") {
      const auto w = Positive_Count(value, 12);
      if (!w) return refuse("--smooth takes a half-width from 1 to 12 points, not \"" + value + "\"");
      o.smooth = *w;
    } else if (name == "--table") {
      if (value.empty()) return refuse("--table needs a file name");
      o.table = value;
    } else if (name == "--background") {
      // Only the exact text "0" means no background terms; "00" fails both this test and
      // Positive_Count and is refused.
      const bool zero = value == "0";
      const auto n = Positive_Count(value, Max_Bkg_Terms);
      if (!zero && !n)
        return refuse("--background takes a number of terms from 0 to " + std::to_string(Max_Bkg_Terms) + ", not \"" +
                      value + "\"");
      o.background = zero ? 0 : *n;
    } else if (name == "--shape") {
      // Remembered so that, once every word is read, run can refuse --shape without --guess.
      shape_given = true;
      const std::string v = Lower(value);
      if (v == "g")
        o.shape = Options::Shape::G;
      else if (v == "l")
        o.shape = Options::Shape::L;
      else if (v == "pv")
        o.shape = Options::Shape::Pseudo_Voigt;
      else
        return refuse("--shape takes G, L or pv, not \"" + value + "\"");
    } else if (name == "--scherrer") {
      // The Scherrer factor must be finite and above zero; any positive real is accepted.
      const auto k = Positive_Real(value);
      if (!k) return refuse("--scherrer takes a shape factor above 0 (such as 1), not \"" + value + "\"");
      o.scherrer_k = *k;
    } else if (name == "--format" || name == "--plot") {
      const std::string v = Lower(value);
      if (v != "png" && v != "svg" && v != "pdf")
        return refuse(name + " takes png, svg or pdf, not \"" + value + "\"");
      // Stored lowercased, so "PNG" becomes "png". --format and --plot fill the same field.
      o.figure_format = v;
    } else if (name == "--dpi") {
      const auto n = Positive_Count(value, 2400);
      // Positive_Count caps the value at 2400 and this line adds the floor of 30, so "29" is
      // refused.
      if (!n || *n < 30) return refuse("--dpi takes a whole number from 30 to 2400, not \"" + value + "\"");
      o.dpi = *n;
    }
  }
  // From here on, checks need every option to be known, so their outcome does not depend on the
  // order the options were given in.
  if (o.range && o.command == Command::Run && !o.guess)
    return refuse("option --range goes with --guess: an initial-values file brings its own range");
  // --listing with --output-level none would ask for a listing and forbid it at once.
  if (o.listing && o.output_level == Output_None)
    return refuse("--listing keeps a listing and --output-level none writes none: take one of them");
  if (o.guess && !o.models.empty())
    return refuse("--guess and --model both give the starting curves: take one of them");
  // Refused only for a background of more than zero terms; --subtract-bkg with --background 0 is
  // allowed.
  if (o.subtract_bkg && o.background && *o.background > 0)
    return refuse("--subtract-bkg and --background together are meaningless: the background is either "
                  "subtracted before the refinement or refined with the curves, not both");
  if (shape_given && o.command == Command::Run && !o.guess)
    return refuse("option --shape goes with --guess: an initial-values file brings its own shapes");
  // The message names what the inputs would have been: patterns for guess, --guess and --model,
  // initial-values files otherwise.
  if (o.files.empty())
    return refuse(o.command == Command::Guess || o.guess || !o.models.empty() ? "no pattern given"
                                                                             : "no initial-values file given");
  if (o.command == Command::Plot && o.figure_format.empty())
    return refuse("plot needs --format png, svg or pdf");
  if (figure_shape_given && o.figure_format.empty())
    return refuse("--size, --ticks and --title shape a figure: give run --plot png|svg|pdf");
  // Without --model, model_of is emptied, so an empty model_of always means there are no series.
  if (o.models.empty()) {
    if (o.sequential || o.sort) return refuse(std::string(o.sequential ? "--sequential" : "--sort") + " needs --model");
    o.model_of.clear();
  } else {
    // Patterns given before the first --model are resolved here: with one model they belong to it,
    // with several the run is refused.
    for (std::size_t& m : o.model_of) {
      if (m != No_Model) continue;
      // The index of the offending pattern comes from the address of m within model_of, which is
      // aligned with files.
      if (o.models.size() > 1)
        return refuse("with several --model options each takes the patterns after it, and \"" +
                      o.files[static_cast<std::size_t>(&m - o.model_of.data())] + "\" stands before the first");
      m = 0;
    }
    // Sorting waits until every pattern has its model, so each series is contiguous and is
    // reordered only within itself.
    if (o.sort) Sort_Within_Series(o);
  }
  // --guess switches the default method to Levenberg-Marquardt. An explicit --method, in any
  // position, takes precedence.
  if (o.guess && !o.method_given) o.method = Method_Levenberg_Marquardt;
  // Without --jobs the worker count is the number of cores, never less than 1.
  if (!jobs_given) o.jobs = cores < 1 ? 1 : cores;
  result.options = o;
  return result;
}

std::string Help_Text() {
  return R"(tessaly-batch: refine many powder patterns with the same engine as the
Tessaly windows, without any window.

The pattern an initial-values file names may be the program's own pattern
file or an instrument's file (XRDML, Bruker RAW and UXD, Philips RD/UDF,
Rigaku DAT, Sietronics CPI, GSAS, RIET7, DBWS, CSV/TSV, columns of text).
Outputs are named after the pattern file, whatever its content.

Usage:
  tessaly-batch run FILE.KVn... [options]
  tessaly-batch run --guess N|auto [--range A B] PATTERN... [options]
  tessaly-batch run --model FILE.KVn PATTERN... [--sequential] [options]
  tessaly-batch model FILE.KVn... [options]
  tessaly-batch guess PATTERN... [--curves N] [--range A B] [options]
  tessaly-batch plot FILE.KVn... --format png|svg|pdf [--difference] [--dpi N]
                     [--size W H] [--ticks] [--title]
  tessaly-batch --help
  tessaly-batch --version

run    Refines each initial-values file (.KV1 to .KV6, as written by "Save"
       or by a refinement) exactly as "Load previously saved initial values"
       followed by "Run" does in the windows, and writes the same files:
       the calculation listing <base>.LST and, at a normal end, <base>.KVn
       and <base>.FIT, where <base> is the pattern's path up to the first
       "." of its file name. Existing files are overwritten. Every question
       of the refinement is answered by the options; "ok" at once.
model  Evaluates the curves of each file without refining them: fit quality,
       areas and contributions; --fit-file also writes their <base>.FIT.
       A quick way to check a starting model.
guess  Proposes starting curves for each pattern file as "Propose curves"
       does in the windows: the peaks of the fitted range, measured above the
       background "Calculate bkg" would propose, each a G/G doublet (G alone
       with --alpha1-only), Variable. Writes <base>.KVn only (n curves), ready
       for run or for "Load previously saved initial values". A pattern in
       which no peak stands above the noise writes nothing and counts as a
       failure (exit status 1).
plot   Draws each file's curves as loaded (no refinement) over its pattern
       as a figure for print, to <base>.png, <base>.svg or <base>.pdf:
       6.5 x 4.3 inches unless --size says otherwise, text of 8 pt and more
       in DejaVu Sans, observed counts as markers, the calculated pattern
       and each curve as lines, a legend. PNG figures are 300 dpi (1950 x
       1290 pixels); SVG and PDF are vectors of the same size, their texts
       texts. No display is needed.

Options (both subcommands):
  --model FILE.KVn            refine each PATTERN given after it (every one
                              when there is one --model) with the curves,
                              shapes, statuses and range of FILE.KVn; the
                              pattern it names is not read
  --sort                      the patterns of each model in natural order of
                              their names (T9 before T10)
  --smooth W                  smooth each pattern first, as "Smooth data"
                              with half-width W (1 to 12)
  --subtract-bkg              subtract the background "Calculate bkg"
                              proposes, as "Subtract bkg" does
  --background N              run, model, guess: refine a background of N
                              Chebyshev terms (0 to 6) with the curves; it
                              starts from the lower hull of the range (a file
                              whose background has N terms keeps its own);
                              meaningless with --subtract-bkg (refused)
  --radiation Cu|Co|Fe|Mo|Cr  anode of the X-ray tube (default Cu, or the
                              anode the pattern file names); stderr names
                              a file's anode and the radiation in force; an
                              anode without wavelengths here (Ag, W) leaves
                              the radiation as it is, with a warning
  --alpha1-only               monochromatic K-alpha1 ("Alpha 1") for a file
                              that could be read either way (none today): each
                              file is read in its own layout, five lines a
                              curve ("Alpha 1") or six ("Alpha 1+2"), and a
                              file of the other layout is refined under its
                              own, with a warning
  --out-dir DIR               write the output files into DIR (created when
                              missing), same names; default beside the pattern
  --jobs N                    files processed at once (default: the number of
                              cores); the output keeps the order of the files
                              and the files written are the same for any N
  --json                      one JSON object per file and line (see below)
  --weights none|counts       least-squares weights: none, every point alike
                              (default), or counts, counting statistics
                              w = 1/max(Obs, 1), for patterns of raw counts;
                              the normal equations, damped steps, Rwp,
                              chi2, chi2/(N-P) and uncertainties use them
  --scherrer K                add the Scherrer size K lambda / (beta cos theta)
                              in nanometres, beta the integral breadth: K = 1
                              gives the volume-weighted apparent size
                              (Stokes-Wilson); K = 0.9 belongs with the FWHM,
                              not with the integral breadth
  --block N                   the scan taken from a pattern file that holds
                              several (default 1); stderr says which
  --resample                  put a pattern whose angles are not at a
                              constant step onto one, by linear interpolation
                              (default: refuse it)
Options of run:
  --output-level maxi|mini|none  listing detail; none writes no .LST (default maxi)
  --simplex auto|never        answer to "Non linear simplex (Y)/N ?" after a
                              singular matrix or a divergence: auto continues
                              with the simplex (Yes), never stops (No)
                              (default auto)
  --no-save                   write no file of the refinement: neither the
                              .KVn and .FIT ("Save calculation results"
                              unticked) nor the listing .LST; --table and
                              --plot still write what they name
  --listing                   with --no-save: still write the listing .LST
  --max-iter N                least-squares iteration limit (default 100);
                              the damped method counts model evaluations,
                              2 (P + 1) N of them for P free parameters
  --guess N|auto              the files are patterns: propose N starting curves
                              (auto: as many as found, up to six), then refine
                              them; the outputs are those of run FILE.KVn
  --method gn|lm              least-squares method: Gauss-Newton, or damped
                              Levenberg-Marquardt (default gn; lm with
                              --guess)
  --plot png|svg|pdf          also draw each refined result (at a normal end)
                              to <base>.png, .svg or .pdf
  --sequential                with --model: the patterns one after the
                              other, each from the curves the one before
                              refined (when it ended normally; else from the
                              last that did, said on its line); --jobs then
                              runs several series at once
  --table FILE.csv            also write FILE.csv: one row per curve of every
                              file (file, with --model its model, index and
                              start_from, outcome, then the curve's values,
                              uncertainties and the fit statistics; with
                              --weights counts also the weighting, chi2 and
                              chi2/(N-P)), with the numbers of --json as
                              doubles (17 significant digits at most; the
                              Scherrer size only with --scherrer); a file
                              that could not be taken keeps one row with its
                              outcome "error"
Options of plot (all but --format also with run --plot):
  --format png|svg|pdf        the figure's format
  --difference                add a panel of Obs - Calc below the pattern
  --dpi N                     resolution of a PNG (default 300)
  --size W H                  the figure's width and height in inches, 1 to
                              20 (default 6.5 4.3, a page-wide figure; 3.3
                              for a column)
  --ticks                     a mark under the pattern at each curve's
                              K-alpha1 position, in the curve's colour
  --title                     the sample name (line 3 of the pattern file, or
                              the file's name) as the figure's title
Option of model:
  --fit-file                  write the .FIT of the starting curves
Options of guess (and of run --guess):
  --curves N|auto             guess: curves proposed (default auto: as many as
                              found, up to six; fewer when fewer are found)
  --range A B                 fitted range, degrees 2-theta, cut to the pattern
                              (default the whole pattern)
  --shape G|L|pv              line shape of the proposed curves: Gaussian
                              (default), Lorentzian, or pseudo-Voigt with the
                              Lorentzian fraction eta the search measured;
                              with pv and --background the peaks are sought
                              with their tails and the background together

Output (stdout), one line per file in the order given:
  run:    FILE <tab> OUTCOME <tab> ITERATIONS <tab> FIT QUALITY %
          and, when the simplex ran: <tab> simplex EXIT <tab> ITERATIONS <tab> FIT QUALITY %
  model:  FILE <tab> model <tab> FIT QUALITY %
  guess:  FILE <tab> proposed <tab> CURVES <tab> FIT QUALITY % (of the proposal)
  plot:   FILE <tab> plot <tab> FIGURE FILE  (JSON: {"file", "figure"})
  OUTCOME is converged, iteration limit, singular or diverged; EXIT is
  maximum precision, convergence, divergence, iteration limit or stopped.
  With --json each line is an object: file, method ("Gauss-Newton" or
  "Levenberg-Marquardt"; run only), weighting ("none" or "counts"; run
  only), outcome, iterations, fit_quality
  (percent), simplex (null or {exit, iterations, fit_quality}), warnings (a
  list of texts, each also on stderr: what the load changed or left out, an
  anode without wavelengths here and the radiation in force, and
  at a normal end of run the curves to check: a FWHM below the step, an
  intensity not positive, a position outside the range or, with the damped
  method, held at its edge, the eta of a pseudo-Voigt curve at a bound; the
  exit status does not change for them) and curves, a list with position,
  intensity, fwhm, shape (L/L .. G, pV/pV, pV), status, position_alpha2,
  area, contribution, sigma_position, sigma_intensity, sigma_fwhm, eta and
  sigma_eta (the Lorentzian fraction of a pseudo-Voigt curve; only for
  those), integral_breadth,
  scherrer_nm and scherrer_width (the width the size used,
  "integral_breadth"; null without a size), then, with a background,
  background {terms, refined, coefficients, sigmas}: the Chebyshev series
  refined with the curves, c_0 first, in counts; then statistics: fit_quality,
  rp, rwp (percent; weights 1/Obs for Obs > 0, with --weights counts those
  of the refinement, 1/max(Obs, 1)), residual_sum, residual_per_dof
  (S_res / (N - P)), points, parameters, chi2 and reduced_chi2 (sum of
  (Obs - Calc)^2 / max(Obs, 1) and chi2 / (N - P); null without --weights
  counts), all computed at
  the final curves by the routine of the windows' "Copy results"
  (docs/results-table.md, installed in share/doc/tessaly). A file that
  could not be processed gives
  {"file": ..., "error": "..."}; model and guess objects have no outcome,
  iterations or simplex, and no sigmas; guess objects list the proposed
  curves. Texts are UTF-8; a byte of a file name that is not
  part of valid UTF-8 is written as the escape \udcXX (XX the byte in hex),
  which no UTF-8 text holds, so every name reads back byte for byte (in
  Python: os.fsencode(name)). Numbers are always finite.
  With --model the objects also hold model, index (place in the series,
  from 1) and start_from (the index whose curves it started from; 0: the
  model's).

  Standard uncertainties (sigma_*) come from the last normal matrix of a
  least-squares run that converged: sigma^2 = S_res / (N - Nb_Params) times
  the diagonal of its inverse, the width's converted to FWHM; with --weights
  counts, chi2 / (N - Nb_Params) times the diagonal of (J^T W J)^-1. They are null
  for parameters kept fixed and for every other end of the run.
  integral_breadth is the area of the K-alpha1 line divided by its height,
  in degrees 2-theta (pi FWHM / 2 for a Lorentzian line, FWHM sqrt(pi / ln 2)
  / 2 for a Gaussian one). scherrer_nm uses beta = integral_breadth in
  radians and the K-alpha1 wavelength, with NO instrumental correction: it is
  a lower bound of the crystallite size, not a measurement of it.

Diagnostics go to stderr, naming the file and the cause; progress (files
done, total, elapsed time, rate and time left) is shown there only when it
is a terminal.

Exit status:
  0  every file ended normally (converged, iteration limit, or a simplex
     that ended normally)
  1  some refinement failed (singular or diverged without a simplex, a
     simplex that diverged, a numerical fault during the run), or some
     output file could not be written (run and model alike)
  2  bad usage, or some file could not be taken (missing, a folder, not an
     initial-values file, a pattern that cannot be read, an incomplete or
     unusable curve table); the other files are still processed
  130, 143  stopped by SIGINT or SIGTERM: the files under way are finished
     whole (or their temporary files removed), no new one is started

Example: a temperature series refined with copper radiation, two at a time,
results into out/, the sizes of the refined lines extracted with jq:
  tessaly-batch run series/T*.KV3 --jobs 2 --out-dir out --json --scherrer 1 \
    > results.jsonl
  jq -r '[.file, .curves[0].position, .curves[0].scherrer_nm] | @tsv' results.jsonl
A temperature series of patterns under one model, each refinement starting
from the one before, background removed:
  tessaly-batch run --model model.KV2 scan/T*.xy --sequential --sort \
    --subtract-bkg --table series.csv
)";
}

}  // namespace tessaly::batch
