#pragma once
// The shape every handler of the main command set has (the borrowed
// configuration root and the matches of its own, innermost, command) and
// the action that a command's definition names with it; and what several
// handlers share: installing the toolchain that a command makes
// apply, and finding the toolchain that a command works on.
#include <optional>

#include "src/cli/cli_errors.h"
#include "src/cli/command_line/cli_parser.h"
#include "src/toolchain/config.h"
#include "src/toolchain/install.h"
#include "src/toolchain/toolchain.h"

namespace vizadi::cli {

using Handler = CliResult<> (*)(Config& cfg, const Matches& matches);

// What a command of the main set runs, as its definition names it.
struct Action {
  enum class Kind {
    Plain,
    // Shows a listing: a reader that leaves early is no failure.
    Listing,
    // self upgrade-data: runs instead of the metadata check.
    BeforeMetadataCheck,
  };
  Handler handler;
  Kind kind;
};

// The action of a handler, for a definition to name (`.runs =
// ACTION<handle_show, Listing>`): one object for the program's lifetime,
// which the matches of its command point to.
template <Handler H, Action::Kind K = Action::Kind::Plain>
inline constexpr Action ACTION{H, K};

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
