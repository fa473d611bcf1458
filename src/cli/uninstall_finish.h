#pragma once
#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// The end of a self-uninstall, in the "vizadi-gc-" copy that the
// uninstaller starts with the wait channel: waits for the uninstaller to
// exit, removes the tolva home and this copy's own file. Started otherwise
// (without the channel) it does nothing and fails.
CliResult<> finish_windows_uninstall();

}  // namespace vizadi::cli
