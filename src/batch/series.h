#pragma once
// The work of a run cut into units for the workers: one file each, or, with
// --sequential, one whole series, whose patterns are refined one after the
// other, each from the curves the one before refined.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_job.h"
#include "batch/options.h"
#include "batch/output_order.h"

namespace tessaly::batch {

class Run_Plan {
 public:
  // Reads the models once. nullopt, with `error` naming the model and the
  // cause, when one cannot be read: nothing is refined then.
  static std::optional<Run_Plan> Make(const Options& o, std::string& error);

  std::size_t Units() const { return units_.size(); }
  // How many units may run at once: --jobs, at most the units, and one when
  // patterns of two series would write the same output files (they then run
  // in the order given, so the one given last writes last).
  std::size_t Workers() const { return workers_; }

  // Runs unit `u`, handing each file's index and result to `done` in the
  // order of the files. `order` keeps the files of independent units from
  // writing the same outputs out of order; a sequential series orders its
  // own. A series stops before its next pattern once `stop` is set.
  void Run(std::size_t u, Output_Order& order, const std::atomic<bool>& stop,
           const std::function<void(std::size_t, File_Result)>& done) const;

 private:
  struct Unit {
    std::size_t first = 0, last = 0;  // files [first, last)
  };
  explicit Run_Plan(const Options& o) : o_(o) {}
  const Options& o_;
  std::vector<Saved_Initial_Values> models_;
  std::vector<std::size_t> index_;  // each file's place in its series, from 1
  std::vector<Unit> units_;
  std::size_t workers_ = 1;
};

// The progress line: "120/10000 patterns, 3.2 s, 37.5/s, about 263 s left"
// (`what` names the items; no rate before the first is done, no time left
// after the last).
std::string Progress_Text(std::size_t done, std::size_t total, double seconds, const std::string& what);

}  // namespace tessaly::batch
