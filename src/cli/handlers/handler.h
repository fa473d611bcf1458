#pragma once
// The shape every handler of the main command set has (the borrowed
// configuration root and the matches of its own, innermost, command), and
// what several handlers share: installing the toolchain that a command makes
// apply, and finding the toolchain that a command works on.
#include <optional>

#include "src/cli/cli_errors.h"
#include "src/cli/command_line/cli_parser.h"
#include "src/toolchain/config.h"
#include "src/toolchain/install.h"
#include "src/toolchain/toolchain.h"

namespace vizadi::cli {

using Handler = CliResult<> (*)(Config& cfg, const Matches& matches);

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

// A failure of kind Io that is a broken pipe becomes success.
CliResult<> ignore_broken_pipe(CliResult<> result);

}  // namespace vizadi::cli
