#pragma once
// The handlers that choose and manage whole toolchains: default, toolchain
// list, toolchain link, and toolchain uninstall with uninstall.
#include "src/cli/handler.h"

namespace vizadi::cli {

CliResult<> handle_default(Config& cfg, const Matches& matches);
// The installed toolchains, one a line on stdout, the default marked
// " (default)"; "no installed toolchains" when there is none.
CliResult<> handle_toolchain_list(Config& cfg, const Matches& matches);
CliResult<> handle_toolchain_link(Config& cfg, const Matches& matches);
CliResult<> remove_toolchains(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
