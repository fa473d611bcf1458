#pragma once
// The run, which and doc commands.
#include "src/cli/handlers/handler.h"

namespace vizadi::cli {

CliResult<> handle_run(Config& cfg, const Matches& matches);
CliResult<> handle_which(Config& cfg, const Matches& matches);
CliResult<> handle_doc(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
