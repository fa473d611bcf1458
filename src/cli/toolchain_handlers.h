#pragma once
// The handlers that choose and manage whole toolchains: default, toolchain
// list, toolchain link, and toolchain uninstall with uninstall; and the rule
// by which the target, component and doc commands find their toolchain.
#include <optional>

#include "src/cli/handler.h"
#include "src/install.h"
#include "src/toolchain.h"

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

// For the commands that make a toolchain apply (default, override set): a
// distributable one is installed when missing, and what happened is kept
// for the summary; a custom one must exist (ToolchainNotInstalled).
CliResult<std::optional<InstallOutcome>> install_if_distributable(const Toolchain& toolchain);
// After an empty line, the summary line of a toolchain that
// install_if_distributable installed or found; nothing without an outcome.
CliResult<> print_install_outcome(const Toolchain& toolchain, const std::optional<InstallOutcome>& outcome);

// The toolchain named by the --toolchain option (installed or not), else
// the one that applies in the current directory.
CliResult<Toolchain> toolchain_from_arg_or_dir(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
