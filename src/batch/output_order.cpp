/*
 * Runs the waits of Output_Order under one mutex and one condition variable: a job calls
 * Before_Load, then After_Load, then Finished, each change wakes every waiter, and each waiter
 * checks its predicate again. Finished also marks the job loaded, so a job that stopped early
 * still releases the later ones waiting in Before_Load. Comparable_Base gives the strings these
 * waits compare.
 */
#include "batch/output_order.h"

#include <filesystem>

#include "files/results_file.h"

namespace tessaly::batch {

Output_Order::Output_Order(std::size_t nb_jobs) : jobs_(nb_jobs) {}

void Output_Order::Wait_For_Same_Base(std::unique_lock<std::mutex>& lock, std::size_t job,
                                      const std::string& base) {
  // An empty base matches nothing, so a job that writes nothing never holds back a later one.
  changed_.wait(lock, [&] {
    for (std::size_t j = 0; j < job; ++j)
      if (!jobs_[j].finished && !jobs_[j].output_base.empty() && jobs_[j].output_base == base)
        return false;
    return true;
  });
}

void Output_Order::Before_Load(std::size_t job, const std::string& input_base) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    for (std::size_t j = 0; j < job; ++j)
      if (!jobs_[j].loaded && !jobs_[j].finished) return false;
    return true;
  });
  Wait_For_Same_Base(lock, job, input_base);
}

void Output_Order::After_Load(std::size_t job, const std::string& output_base) {
  std::unique_lock lock(mutex_);
  jobs_[job].loaded = true;
  jobs_[job].output_base = output_base;
  // Waiters are woken before this job's own wait, so later jobs in Before_Load can proceed once
  // its output base is known.
  changed_.notify_all();
  if (!output_base.empty()) Wait_For_Same_Base(lock, job, output_base);
}

void Output_Order::Finished(std::size_t job) {
  std::lock_guard lock(mutex_);
  jobs_[job].loaded = true;
  jobs_[job].finished = true;
  changed_.notify_all();
}

std::string Comparable_Base(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  // On a filesystem error the path is only normalized lexically, not made absolute.
  if (ec) p = std::filesystem::path(path).lexically_normal();
  return Output_File_Name(p.string(), "");
}

}  // namespace tessaly::batch
