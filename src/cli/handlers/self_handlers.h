#pragma once
// The self, set and completions commands.
#include "src/cli/handlers/handler.h"

namespace vizadi::cli {

CliResult<> handle_self_update(Config& cfg, const Matches& matches);
CliResult<> handle_self_uninstall(Config& cfg, const Matches& matches);
// Runs before the metadata check, on settings of any readable version.
CliResult<> handle_upgrade_data(Config& cfg, const Matches& matches);
CliResult<> handle_set_default_host(Config& cfg, const Matches& matches);
CliResult<> handle_completions(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
