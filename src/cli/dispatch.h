#pragma once
// Program entry: one executable, four modes, chosen by the file stem of
// argument zero after the recursion guard.
#include "src/cli/cli_errors.h"
#include "src/cli/program_mode.h"

namespace vizadi::cli {

// Runs the dispatcher and gives the exit status: 0, or 1 after the error
// report.
int vizadi_main();

// The recursion guard, then the mode the stem selects: exactly "vizadi" the
// main command set; "vizadi-setup…" and "vizadi-init…" the installer;
// "vizadi-gc-…" the end of a self-uninstall; anything else the proxy.
// Returns what the mode returns.
CliResult<> dispatch_by_program_name();

}  // namespace vizadi::cli
