#include "batch/series.h"

#include <filesystem>
#include <set>

#include "core/errors.h"
#include "core/number_text.h"
#include "files/regular_file.h"

namespace tessaly::batch {

namespace {

namespace fs = std::filesystem;

// The pattern as it becomes the state's File_Name: a full path, as the
// windows' file dialog gives, so that the files written name it fully.
// `folder` is the current folder, asked once for the whole run.
std::string Full_Path(const std::string& pattern, const fs::path& folder) {
  const fs::path p(pattern);
  if (p.is_absolute() || folder.empty()) return pattern;
  return (folder / p).lexically_normal().string();
}

// Where a pattern's outputs go, comparable between patterns.
std::string Output_Base(const std::string& pattern, const std::string& out_dir) {
  if (out_dir.empty()) return Comparable_Base(pattern);
  return Comparable_Base((fs::path(out_dir) / fs::path(pattern).filename()).string());
}

}  // namespace

std::optional<Run_Plan> Run_Plan::Make(const Options& o, std::string& error) {
  Run_Plan plan(o);
  const std::size_t n = o.files.size();
  for (const std::string& m : o.models) {
    try {
      plan.models_.push_back(
          Read_Initial_Values_Text(Read_Regular_File(m, "initial values from", Max_Initial_Values_Bytes),
                                   o.alpha1_only));
    } catch (const Error& e) {
      const std::string what = e.what();
      error = what.rfind("Cannot load", 0) == 0 ? what : "Cannot load initial values from \"" + m + "\": " + what;
      return std::nullopt;
    }
  }
  if (!o.models.empty()) {
    plan.index_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      plan.index_[i] = i > 0 && o.model_of[i - 1] == o.model_of[i] ? plan.index_[i - 1] + 1 : 1;
  }
  bool clash = false;
  if (o.sequential) {
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && o.model_of[j] == o.model_of[i]) ++j;
      plan.units_.push_back({i, j});
      i = j;
    }
    // Outputs shared between series would be written in whatever order the
    // series reach them; within one series the order is the order given.
    if (o.Writes_Files() && plan.units_.size() > 1) {
      std::set<std::string> seen;
      for (const Unit& u : plan.units_) {
        std::set<std::string> own;
        for (std::size_t i = u.first; i < u.last; ++i) own.insert(Output_Base(o.files[i], o.out_dir));
        for (const std::string& b : own) clash = !seen.insert(b).second || clash;
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) plan.units_.push_back({i, i + 1});
  }
  plan.workers_ = clash ? 1 : std::min<std::size_t>(static_cast<std::size_t>(std::max<Int>(o.jobs, 1)),
                                                    plan.units_.size());
  return plan;
}

void Run_Plan::Run(std::size_t u, Output_Order& order, const std::atomic<bool>& stop,
                   const std::function<void(std::size_t, File_Result)>& done) const {
  const Unit unit = units_[u];
  if (o_.models.empty()) {
    done(unit.first, Process_File(o_, o_.files[unit.first], unit.first, order));
    return;
  }
  Saved_Initial_Values items = models_[o_.model_of[unit.first]];
  Model_Start start;
  start.model = o_.models[o_.model_of[unit.first]];
  start.sequential = o_.sequential;
  start.items = &items;
  // A sequential series orders its own outputs: its patterns run one after
  // the other, and no other series writes the same files.
  Output_Order own(o_.sequential ? unit.last - unit.first : 0);
  std::error_code ec;
  const fs::path folder = fs::current_path(ec);
  for (std::size_t i = unit.first; i < unit.last; ++i) {
    if (stop) return;
    items.pattern_path = Full_Path(o_.files[i], folder);
    start.index = index_[i];
    File_Result r = o_.sequential ? Process_File(o_, o_.files[i], i - unit.first, own, &start)
                                  : Process_File(o_, o_.files[i], i, order, &start);
    if (o_.sequential && !r.refined.empty()) {
      items.curves = r.refined;
      start.start_from = start.index;
    }
    done(i, std::move(r));
  }
}

std::string Progress_Text(std::size_t done, std::size_t total, double seconds, const std::string& what) {
  std::string t = std::to_string(done) + "/" + std::to_string(total) + " " + what + ", " +
                  Fixed_Text(seconds, 9, 1) + " s";
  if (done > 0 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    t += ", " + Fixed_Text(rate, 9, rate < 10 ? 2 : 1) + "/s";
    if (done < total) t += ", about " + Fixed_Text(static_cast<double>(total - done) / rate, 9, 0) + " s left";
  }
  return t;
}

}  // namespace tessaly::batch
