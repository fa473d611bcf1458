#pragma once
// Waiting for the process that started this one (platform/parent_wait.h),
// as the second half of a self-update and the end of a self-uninstall do
// before they replace or remove the files that process runs from.
#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// Returns once the parent has exited, at once without a wait channel. A
// failure is WindowsUninstallMadness caused by the system error.
CliResult<> wait_for_parent_process();

}  // namespace vizadi::cli
