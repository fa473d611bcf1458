#pragma once
#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// The installer of the program itself, under its own options; or, started
// with "--self-replace" first, the end of a self-update: once the program
// that started it has exited, this binary replaces the program binary and
// its links.
CliResult<> run_installer_mode();

}  // namespace vizadi::cli
