#include "src/cli/proxy_mode.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/args.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "src/cli/common.h"
#include "src/cli/program_mode.h"
#include "src/cli/self/job_guard.h"
#include "src/cli/self/self_update.h"
#include "src/dist/prefix.h"
#include "src/dist/prefix_lock.h"
#include "src/toolchain/config.h"
#include "src/toolchain/selection.h"
#include "src/toolchain/tool_command.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

// How long a proxy whose tool file is missing waits for another run that
// holds the toolchain's lock (an update between removing the old component
// and installing the new one).
constexpr std::chrono::seconds REPLACEMENT_WAIT{60};

struct ToolRun {
  std::string tool;  // the program's own file name
  platform::Command command;
  std::filesystem::path prefix_lock;  // the toolchain's lock file
};

// The command of the tool this run stands for, made while the job guard
// and the configuration are held; both are released when it returns.
CliResult<ToolRun> prepare_tool_command() {
  JobObjectGuard job = setup_job_object();

  const auto args = platform::process_args();
  const auto tool = args.empty() ? std::nullopt : program_file_name(args[0]);
  if (!tool || !utils::is_valid_utf8(*tool)) return std::unexpected(CliError(cli_kind::NoExeName{}));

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
  // A "+toolchain" that is not installed is not installed here.
  const auto toolchain = CLI_TRY([&]() -> Result<Toolchain> {
    if (toolchain_arg) return toolchain_by_name(*cfg, *toolchain_arg, false);
    const auto dir = TRY(utils::get_current_dir());
    return std::move(TRY(require_toolchain_for_dir(*cfg, dir)).toolchain);
  }());
  auto command = CLI_TRY([&]() -> Result<platform::Command> {
    if (auto fallback = TRY(tolva_fallback_command(*cfg, toolchain, *tool))) return std::move(*fallback);
    return create_tool_command(toolchain, *tool);
  }());
  for (std::size_t i = first_tool_arg; i < args.size(); ++i) command.arg(args[i]);
  return ToolRun{std::string(*tool), std::move(command),
                 dist::prefix_lock_file(dist::InstallPrefix::from(toolchain.path()), cfg->temp_files.root_directory)};
}

}  // namespace

CliResult<> run_proxy_mode() {
  CLI_TRY(remove_leftover_updater());
  auto run = CLI_TRY(prepare_tool_command());
  auto failed = [&](std::error_code error) {
    return std::unexpected(CliError(Error::with_cause(kind::RunningCommand{run.tool}, base::IoError(error))));
  };
  // From here on the tool is this process: its exit status and signals
  // reach the caller unchanged, and killing the proxy kills the tool. A
  // bare name stands for a tool file that the toolchain lacks, to be
  // searched for on PATH.
  if (run.command.program().has_parent_path()) {
    const std::error_code error = platform::exec(run.command);
    if (error != std::errc::no_such_file_or_directory) return failed(error);
  }
  // No tool file: another run may be replacing it. Only this path waits.
  if (platform::wait_while_locked(run.prefix_lock, REPLACEMENT_WAIT)) run = CLI_TRY(prepare_tool_command());
  return failed(platform::exec(run.command));
}

}  // namespace vizadi::cli
