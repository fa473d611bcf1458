#pragma once
// The shape every handler of the main command set has: the borrowed
// configuration root and the matches of its own (innermost) command.
#include <string_view>

#include "src/cli/cli_parser.h"
#include "src/cli/errors.h"
#include "src/config.h"

namespace vizadi::cli {

using Handler = CliResult<> (*)(Config& cfg, const Matches& matches);

// The failure of a command whose handler this build does not have yet:
// "the '<command>' command is not available in this build yet".
CliError not_available_yet(std::string_view command);

}  // namespace vizadi::cli
