#pragma once
// The shape every handler of the main command set has: the borrowed
// configuration root and the matches of its own (innermost) command.
#include "src/cli/cli_parser.h"
#include "src/cli/errors.h"
#include "src/config.h"

namespace vizadi::cli {

using Handler = CliResult<> (*)(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
