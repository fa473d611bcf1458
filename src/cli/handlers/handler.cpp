/*
 * Holds steps that several command handlers share: making sure a toolchain is present, reporting
 * what that took, choosing the toolchain to work on, and forgiving a reader that has gone. The
 * outcome of install_if_distributable is handed to print_install_outcome later, so a caller can
 * act between the two, as handle_default does when it stores the new default.
 */
#include "src/cli/handlers/handler.h"

#include <system_error>

#include "platform/console.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/console/update_summary.h"
#include "src/toolchain/selection.h"
#include "src/utils/utils.h"

namespace vizadi::cli {

namespace fs = std::filesystem;
using platform::Stream;

CliResult<std::optional<InstallOutcome>> install_if_distributable(const Toolchain& toolchain) {
  if (is_distributable(toolchain)) return CLI_TRY(ensure_installed_from_dist(toolchain));
  if (!toolchain_exists(toolchain)) return std::unexpected(CliError(cli_kind::ToolchainNotInstalled{toolchain.name()}));
  return std::nullopt;
}

CliResult<> print_install_outcome(const Toolchain& toolchain, const std::optional<InstallOutcome>& outcome) {
  if (!outcome) return {};
  CLI_TRY(platform::write_stream(Stream::Stdout, "\n"));
  print_toolchain_update_summary(toolchain.cfg(), toolchain.name(), *outcome);
  return {};
}

CliResult<Toolchain> toolchain_from_arg_or_dir(Config& cfg, const Matches& matches) {
  if (const auto name = matches.value_of(arg_id::TOOLCHAIN)) return CLI_TRY(toolchain_by_name(cfg, *name, false));
  const fs::path dir = CLI_TRY(utils::get_current_dir());
  return CLI_TRY(require_toolchain_for_dir(cfg, dir)).toolchain;
}

CliResult<> ignore_broken_pipe(CliResult<> result) {
  if (result) return result;
  // The pointer is null for an error of another kind, so that error, like an Io error with a
  // different code, goes back unchanged.
  const auto* io = result.error().kind().get<cli_kind::Io>();
  if (io != nullptr && io->error.code() == std::errc::broken_pipe) return {};
  return result;
}

}  // namespace vizadi::cli
