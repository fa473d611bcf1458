#pragma once
// The handlers that choose and manage whole toolchains: default, toolchain
// list, toolchain link, and toolchain uninstall with uninstall.
#include <optional>

#include "src/cli/handlers/handler.h"
#include "src/toolchain/install.h"
#include "src/toolchain/toolchain.h"

namespace vizadi::cli {

// Without a name, the stored default; with one, it becomes the default
// (installed first when distributable and missing).
CliResult<> handle_default(Config& cfg, const Matches& matches);
// The installed toolchains, one a line on stdout, the default marked
// " (default)"; "no installed toolchains" when there is none.
CliResult<> handle_toolchain_list(Config& cfg, const Matches& matches);
// A custom toolchain made a junction to a directory holding lib, bin and
// the compiler.
CliResult<> handle_toolchain_link(Config& cfg, const Matches& matches);
// Uninstalls the toolchains named, in order, up to the first failure.
CliResult<> remove_toolchains(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
