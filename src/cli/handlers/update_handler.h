#pragma once
// Installing and updating toolchains by name: install, update and
// toolchain install.
#include "src/cli/handlers/handler.h"

namespace vizadi::cli {

CliResult<> handle_update(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
