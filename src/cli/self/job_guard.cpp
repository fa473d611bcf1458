#include "src/cli/self/job_guard.h"

#include "src/cli/console/term.h"

namespace vizadi::cli {

JobObjectGuard::~JobObjectGuard() {
  if (!job_) return;
  if (auto reset = job_->reset_limits(); !reset)
    print_info("failed to configure job object to defaults: " + reset.error().message());
}

JobObjectGuard setup_job_object() {
  auto job = platform::create_kill_on_close_job();
  return JobObjectGuard(job ? std::optional<platform::Job>(std::move(*job)) : std::nullopt);
}

}  // namespace vizadi::cli
