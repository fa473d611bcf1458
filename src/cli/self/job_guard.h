#pragma once
// The job that proxy mode puts its own process into, so that a killed proxy
// takes the tool's whole process tree with it, and the guard that undoes it
// when the proxy ends in order: the tool's own children then live on.
//
// Here the proxy becomes its tool (exec), so a killed proxy is the killed
// tool by construction; no job can be made and the guard holds nothing.
#include <optional>

#include "platform/job.h"

namespace vizadi::cli {

// Owns the job from its set-up to the end of the run; never copied.
class JobObjectGuard {
 public:
  JobObjectGuard(const JobObjectGuard&) = delete;
  JobObjectGuard& operator=(const JobObjectGuard&) = delete;
  // Clears the job's limits, so closing it kills nothing; a failure is
  // printed as info. Then closes it.
  ~JobObjectGuard();

 private:
  friend JobObjectGuard setup_job_object();
  explicit JobObjectGuard(std::optional<platform::Job> job) : job_(std::move(job)) {}

  std::optional<platform::Job> job_;
};

// A new kill-on-close job with this process in it; a guard without a job,
// silently, when the system refuses any step.
JobObjectGuard setup_job_object();

}  // namespace vizadi::cli
