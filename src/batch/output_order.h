#pragma once
// Keeps parallel jobs from writing the same files in another order than one
// job after the other would. Two initial-values files of the same pattern
// (sample.KV3 and sample.KV4) write the same sample.LST and sample.FIT, and a
// refinement rewrites the .KVn another file of the run may read; with
// several jobs the one given last must still write last, and a file must be
// read after the earlier jobs that rewrite it.
//
// Jobs are started in input order. Before loading its file, job i waits
// until every earlier job has loaded its own (so their output names are
// known) and those whose outputs share the base of i's input have finished;
// after loading, it waits for the earlier jobs with its own output base.
// The earliest unfinished job never waits, so the jobs cannot deadlock.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::batch {

class Output_Order {
 public:
  explicit Output_Order(std::size_t nb_jobs);

  // `input_base`: the input file's path up to the first "." of its file name.
  void Before_Load(std::size_t job, const std::string& input_base);
  // `output_base`: where the job writes (the same rule), empty when it
  // writes nothing or its file could not be loaded.
  void After_Load(std::size_t job, const std::string& output_base);
  // Also for jobs that stopped on an error; safe to call twice.
  void Finished(std::size_t job);

 private:
  struct Job {
    bool loaded = false;
    bool finished = false;
    std::string output_base;
  };
  void Wait_For_Same_Base(std::unique_lock<std::mutex>& lock, std::size_t job,
                          const std::string& base);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
};

// The base that Output_File_Name gives, for comparing: the path made
// absolute and normal (so "./a" and "a" agree), then up to the first "." of
// the file name.
std::string Comparable_Base(const std::string& path);

}  // namespace tessaly::batch
