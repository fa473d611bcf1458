#pragma once
#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// A toolchain tool run under its own name from the toolchain that applies;
// on success the process ends with the tool's status.
CliResult<> run_proxy_mode();

}  // namespace vizadi::cli
