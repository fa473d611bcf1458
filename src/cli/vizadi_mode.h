#pragma once
#include "src/cli/errors.h"

namespace vizadi::cli {

// The main command set: the command line, the configuration root, the
// metadata check, then the subcommand's handler.
CliResult<> run_vizadi_mode();

}  // namespace vizadi::cli
