/*
 * Creating a job fails with not_supported, so reset_limits has nothing to clear and succeeds.
 */
#include "platform/job.h"

namespace platform {

std::expected<void, std::error_code> Job::reset_limits() { return {}; }

std::expected<Job, std::error_code> create_kill_on_close_job() {
  return std::unexpected(std::make_error_code(std::errc::not_supported));
}

}  // namespace platform
