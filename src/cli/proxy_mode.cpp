#include "src/cli/proxy_mode.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/args.h"
#include "platform/process.h"
#include "src/cli/common.h"
#include "src/cli/job_guard.h"
#include "src/cli/program_mode.h"
#include "src/cli/self_update.h"
#include "src/config.h"
#include "src/selection.h"
#include "src/tool_command.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

struct ToolRun {
  std::string tool;  // the program's own file name
  platform::Command command;
};

// The command of the tool this run stands for, made while the job guard
// and the configuration are held; both are released when it returns.
CliResult<ToolRun> prepare_tool_command() {
  JobObjectGuard job = setup_job_object();

  const auto args = platform::process_args();
  const auto tool = args.empty() ? std::nullopt : program_file_name(args[0]);
  if (!tool || os_text(*tool) != *tool) return std::unexpected(CliError(cli_kind::NoExeName{}));

  std::optional<std::string> toolchain_arg;
  std::size_t first_tool_arg = 1;
  if (args.size() > 1) {
    std::string first = os_text(args[1]);
    if (first.starts_with('+')) {
      toolchain_arg = first.substr(1);
      first_tool_arg = 2;
    }
  }

  auto cfg = CLI_TRY(config_from_env(false));
  CLI_TRY(verify_metadata_version(*cfg));
  auto command = CLI_TRY([&]() -> Result<platform::Command> {
    if (toolchain_arg) return tool_command_for_toolchain(*cfg, *toolchain_arg, false, *tool);
    const auto dir = TRY(utils::get_current_dir());
    const auto selected = TRY(require_toolchain_for_dir(*cfg, dir));
    if (auto fallback = TRY(tolva_fallback_command(*cfg, selected.toolchain, *tool))) return std::move(*fallback);
    return create_tool_command(selected.toolchain, *tool);
  }());
  for (std::size_t i = first_tool_arg; i < args.size(); ++i) command.arg(args[i]);
  return ToolRun{std::string(*tool), std::move(command)};
}

}  // namespace

CliResult<> run_proxy_mode() {
  CLI_TRY(remove_leftover_updater());
  const auto run = CLI_TRY(prepare_tool_command());
  // From here on the tool is this process: its exit status and signals
  // reach the caller unchanged, and killing the proxy kills the tool.
  const std::error_code error = platform::exec(run.command);
  return std::unexpected(CliError(Error::with_cause(kind::RunningCommand{run.tool}, download::IoError(error))));
}

}  // namespace vizadi::cli
