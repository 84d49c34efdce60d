// tessaly-batch: the refinement engine of the windows, driven from the
// command line over many initial-values files.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/figure_writer.h"
#include "batch/file_job.h"
#include "batch/options.h"
#include "batch/output_order.h"
#include "batch/series.h"
#include "batch/table.h"
#include "core/errors.h"
#include "files/safe_write.h"
#include "core/number_text.h"
#include "files/results_file.h"
#include "settings/initial_values.h"

namespace {

using namespace tessaly;
using namespace tessaly::batch;

// One write per text where the system allows it, so that the lines of
// several tessaly-batch processes sharing one output (xargs -P) never cut
// into each other.
// False when the text could not be written (a closed pipe, a full disk).
bool Write(int fd, const std::string& t) {
  std::size_t done = 0;
  while (done < t.size()) {
    const ssize_t n = ::write(fd, t.data() + done, t.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Progress on stderr, only when it is a terminal: one line rewritten in
// place at most ten times a second (done, total, rate, time left), cleared
// before any diagnostic and at the end.
class Progress {
 public:
  Progress(std::size_t total, const char* what)
      : total_(total), what_(what), shown_(isatty(STDERR_FILENO) == 1) {}
  void Show(std::size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done != 0 && done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const std::chrono::duration<double> elapsed = now - start_;
    const std::string t = "\r\033[K" + Progress_Text(done, total_, elapsed.count(), what_);
    Write(STDERR_FILENO, t);
  }
  void Clear() {
    if (shown_) Write(STDERR_FILENO, "\r\033[K");
  }

 private:
  std::size_t total_;
  const char* what_;
  bool shown_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

// With --out-dir every output goes into one folder under its pattern's base
// name: two inputs whose patterns differ but share a base name
// (run1/sample.dat, run2/sample.dat) would overwrite each other's results.
// The clash, before anything runs; empty when there is none. Inputs that
// cannot be read are left to the run, which reports them. Each output is
// named after its pattern file: the one an initial-values file names, or
// the input itself when the inputs are patterns (--model, --guess, guess).
std::string Out_Dir_Clash(const Options& o) {
  if (o.out_dir.empty()) return {};
  const bool patterns = !o.models.empty() || o.guess || o.command == Command::Guess;
  struct First {
    std::string input, pattern;
  };
  std::map<std::string, First> by_base;
  for (const std::string& input : o.files) {
    std::error_code ec;
    const std::string pattern = patterns ? std::filesystem::absolute(input, ec).lexically_normal().string()
                                         : Named_Pattern_Path(input);
    if (pattern.empty()) continue;
    const std::string base = std::filesystem::path(Output_File_Name(pattern, "")).filename().string();
    const auto [it, fresh] = by_base.try_emplace(base, First{input, pattern});
    if (!fresh && it->second.pattern != pattern)
      return it->second.input + " and " + input + " would both write " +
             (std::filesystem::path(o.out_dir) / base).string() + ".* in --out-dir: their patterns " +
             it->second.pattern + " and " + pattern + " share that name";
  }
  return {};
}

// SIGINT or SIGTERM: no new file is started, those under way finish and
// write their files whole (a temporary file is never left), and the process
// ends with 128 + the signal.
std::atomic<int> stop_signal{0};
// Set by a stop signal or a closed stdout: workers take no new file, and a
// sequential series stops before its next pattern.
std::atomic<bool> stop_taking{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free flags");

extern "C" void On_Stop_Signal(int sig) {
  int none = 0;
  stop_signal.compare_exchange_strong(none, sig);
  stop_taking = true;
}

void Catch_Stop_Signals() {
  struct sigaction action{};
  action.sa_handler = On_Stop_Signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // reads and writes under way go on
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Run_All(const Options& o) {
  std::string model_error;
  const std::optional<Run_Plan> plan = Run_Plan::Make(o, model_error);
  if (!plan) {
    Write(STDERR_FILENO, "tessaly-batch: " + model_error + "\n");
    return 2;
  }
  const std::size_t n = o.files.size();
  std::vector<std::optional<File_Result>> results(n);
  std::size_t completed = 0;
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<std::size_t> next{0};
  Output_Order order(n);

  // Workers take the units (a file, or a sequential series) in input order;
  // this thread only reports.
  std::size_t running = 0;  // workers not yet returned, under the mutex
  auto store = [&](std::size_t i, File_Result r) {
    std::lock_guard lock(mutex);
    results[i] = std::move(r);
    ++completed;
    done.notify_all();
  };
  auto worker = [&] {
    for (;;) {
      const std::size_t u = stop_taking ? plan->Units() : next.fetch_add(1);
      if (u >= plan->Units()) break;
      plan->Run(u, order, stop_taking, store);
    }
    std::lock_guard lock(mutex);
    --running;
    done.notify_all();
  };
  std::vector<std::jthread> workers;
  running = plan->Workers();
  for (std::size_t w = 0; w < plan->Workers(); ++w) workers.emplace_back(worker);

  // Each result leaves as soon as it and all those before it are done.
  Progress progress(n, o.models.empty() ? "files" : "patterns");
  progress.Show(0);
  int status = 0;
  // The rows of every file, without and with the columns of etas and
  // background: the table takes the second form when any file has either.
  std::string table, profile_table;
  bool profiles = false;
  for (std::size_t i = 0; i < n; ++i) {
    File_Result r;
    {
      std::unique_lock lock(mutex);
      std::size_t shown = completed;
      // After a stop signal, a file that no worker took will never come:
      // once every worker has returned, what is missing stays missing.
      const auto ready = [&] { return results[i].has_value() || running == 0; };
      while (!done.wait_for(lock, std::chrono::milliseconds(250), ready)) {
        if (completed != shown) {
          shown = completed;
          progress.Show(shown);
        }
      }
      if (!results[i]) break;
      r = std::move(*results[i]);
      results[i].reset();
    }
    if (!r.diagnostics.empty()) {
      progress.Clear();
      Write(STDERR_FILENO, r.diagnostics);
    }
    if (!Write(STDOUT_FILENO, r.output)) {
      // Nobody reads the results any more (a closed pipe): no new file is
      // started, those under way finish and write their files whole.
      stop_taking = true;
      progress.Clear();
      return 2;
    }
    table += r.table_rows;
    profile_table += r.profile_table_rows;
    profiles = profiles || r.profiles;
    if (r.status == File_Status::Bad_Input) status = 2;
    if (r.status == File_Status::Failed && status == 0) status = 1;
    {
      std::lock_guard lock(mutex);
      progress.Show(completed);
    }
  }
  progress.Clear();
  if (!o.table.empty()) {
    try {
      Write_File_Atomically(o.table, profiles ? Table_Header(o, true) + profile_table : Table_Header(o) + table);
    } catch (const Error& e) {
      Write(STDERR_FILENO, std::string("tessaly-batch: ") + e.what() + "\n");
      return 2;
    }
  }
  // The workers end here: the files under way are finished before the exit.
  workers.clear();
  if (const int sig = stop_signal.load(); sig != 0) return 128 + sig;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed stdout shows as a failed write, handled in Run_All, instead of
  // a signal that would end the process in the middle of writing a file.
  std::signal(SIGPIPE, SIG_IGN);
  Catch_Stop_Signals();
  std::vector<std::string> args(argv + 1, argv + argc);
  const unsigned cores = std::thread::hardware_concurrency();
  const Parse_Result parsed = Parse_Command_Line(args, static_cast<Int>(cores == 0 ? 1 : cores));
  if (!parsed.options) {
    Write(STDERR_FILENO, "tessaly-batch: " + parsed.error.message + "\nTry 'tessaly-batch --help'.\n");
    return 2;
  }
  const Options& o = *parsed.options;
  if (o.command == Command::Help) {
    Write(STDOUT_FILENO, Help_Text());
    return 0;
  }
  if (o.command == Command::Version) {
    Write(STDOUT_FILENO, "tessaly-batch " TESSALY_VERSION "\n");
    return 0;
  }
  if (const std::string clash = Out_Dir_Clash(o); !clash.empty()) {
    Write(STDERR_FILENO, "tessaly-batch: " + clash + "\n");
    return 2;
  }
  // The output folder is made only when something will be written into it.
  if (!o.out_dir.empty() && o.Writes_Files()) {
    std::error_code ec;
    std::filesystem::create_directories(o.out_dir, ec);
    if (ec || !std::filesystem::is_directory(o.out_dir)) {
      Write(STDERR_FILENO, "tessaly-batch: cannot use the output folder " + o.out_dir + ": " +
                        (ec ? ec.message() : std::string("it is not a folder")) + "\n");
      return 2;
    }
  }
  // Figures need the writer, with Qt; nothing else loads it.
  if (!o.figure_format.empty()) {
    if (const std::string why = Load_Figure_Writer(); !why.empty()) {
      Write(STDERR_FILENO, "tessaly-batch: cannot draw figures: " + why + "\n");
      return 2;
    }
  }
  return Run_All(o);
}
