#pragma once
// Job objects. Stands in for CreateJobObjectW, SetInformationJobObject with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE (and with an all-zero record to reset
// it), AssignProcessToJobObject on the current process, and CloseHandle.
//
// Here the proxy replaces itself with its tool (execve), so a killed proxy is
// a killed tool and there is nothing for a job to hold: creating one always
// fails, and no Job ever exists.
#include <expected>
#include <system_error>

namespace platform {

// A job that this process belongs to; closed when released.
class Job {
 public:
  Job(Job&&) = default;
  Job& operator=(Job&&) = default;

  // Clears the limits, so closing the job kills nothing.
  std::expected<void, std::error_code> reset_limits();

 private:
  Job() = default;
};

// A new unnamed job whose one limit is kill-on-close, with this process
// assigned to it.
std::expected<Job, std::error_code> create_kill_on_close_job();

}  // namespace platform
