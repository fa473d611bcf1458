#include "src/cli/self/wait_for_parent.h"

#include "platform/parent_wait.h"

namespace vizadi::cli {

CliResult<> wait_for_parent_process() {
  if (auto waited = platform::wait_for_parent_process(); !waited)
    return std::unexpected(CliError::with_cause(cli_kind::WindowsUninstallMadness{}, base::IoError(waited.error())));
  return {};
}

}  // namespace vizadi::cli
