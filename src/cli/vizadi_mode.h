#pragma once
// The main command set: the command line, the configuration root, the
// metadata check, then the action that the command's definition names.
#include "src/cli/cli_errors.h"

namespace vizadi::cli {

CliResult<> run_vizadi_mode();

}  // namespace vizadi::cli
