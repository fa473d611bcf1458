#pragma once
// The show command and show active-toolchain.
#include "src/cli/handlers/handler.h"

namespace vizadi::cli {

CliResult<> handle_show(Config& cfg, const Matches& matches);
CliResult<> handle_show_active_toolchain(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
