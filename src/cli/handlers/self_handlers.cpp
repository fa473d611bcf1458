/*
 * Updates and uninstalls the program, upgrades its stored metadata, stores the default host and
 * writes shell completions. A self-update first prepares an installer, asks it for its version,
 * and then hands over to it; without an installer only the tool links are made again. The metadata
 * upgrade clears the installed toolchains and their update hashes before it records the new
 * version. Completions come either from the program's own command definition or as a line that
 * loads a script from the toolchain.
 */
#include "src/cli/handlers/self_handlers.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "src/cli/command_line/completions.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/console/term.h"
#include "src/cli/console/version.h"
#include "src/cli/self/binaries.h"
#include "src/cli/self/self_uninstall.h"
#include "src/cli/self/self_update.h"
#include "src/settings.h"
#include "src/toolchain/toolchain.h"
#include "src/utils/trees.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the downloaded installer may take to state its version.
constexpr std::chrono::milliseconds INSTALLER_VERSION_LIMIT = 10000ms;

// The version the downloaded (and verified) installer states on its
// standard output, or "(unknown)". An installer that cannot be asked ends
// the run with status 1, without the error report.
std::string installer_version(const fs::path& installer) {
  // All three streams are piped, so the installer neither reads from nor writes to the user's
  // console while it is asked.
  platform::Command command(installer);
  command.arg("--version")
      .set_stdin(platform::Stdio::Pipe)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  auto child = platform::spawn(command);
  // A failed spawn is turned into the same failed result as a failed wait, so the one test below
  // covers both.
  const auto output = child ? child->wait_with_output(INSTALLER_VERSION_LIMIT) : std::unexpected(child.error());
  if (!output || !output->status || !utils::is_valid_utf8(output->out)) {
    print_error("failed to get vizadi version");
    std::exit(1);
  }
  re2::StringPiece version;
  // One submatch is requested, which RE2 fills with the whole match, wherever it lies in the
  // output. The piece points into the captured output, so it is copied into a string before that
  // output is destroyed.
  if (!version_regex().Match(output->out, 0, output->out.size(), re2::RE2::UNANCHORED, &version, 1)) return "(unknown)";
  return std::string(version);
}

}  // namespace

CliResult<> handle_self_update(Config&, const Matches&) {
  const auto installer = CLI_TRY(prepare_self_update());
  if (!installer) return install_tool_links();
  // Printed before the updater runs, because run_self_updater hands back only an error: after a
  // successful start there is no return here to print from.
  print_info(fmt::format("vizadi updated successfully to {}", installer_version(*installer)));
  return std::unexpected(run_self_updater(*installer));
}

CliResult<> handle_self_uninstall(Config&, const Matches& matches) {
  return uninstall_vizadi(matches.is_present(arg_id::NO_PROMPT));
}

CliResult<> handle_upgrade_data(Config& cfg, const Matches&) {
  // The lambda returns a copy of the version, so the text used in the notifications does not
  // depend on the store's later edits.
  const std::string version =
      CLI_TRY(cfg.settings_store.with_settings([](const Settings& settings) { return settings.version; }));
  if (version == CURRENT_METADATA_VERSION) {
    cfg.notify(notification::MetadataUpToDate{version});
    return {};
  }
  cfg.notify(notification::UpgradingMetadata{version, CURRENT_METADATA_VERSION});
  if (version != "2") return {};

  cfg.notify(notification::UpgradeRemovesToolchains{});
  for (const auto& entry : CLI_TRY(utils::read_dir_entries("toolchains", cfg.toolchains_folder)))
    CLI_TRY(utils::remove_dir_tree("toolchain", entry.path, lift_utils_notification_cfg(cfg)));
  for (const auto& entry : CLI_TRY(utils::read_dir_entries("update hashes", cfg.update_hashes_folder)))
    CLI_TRY(utils::remove_file("update hash", entry.path));
  // The new version is stored last. If a deletion above fails, the settings still say "2", and
  // running the command again resumes with whatever entries are left.
  CLI_TRY(cfg.settings_store.edit_settings(
      [](Settings& settings) { settings.version = std::string(CURRENT_METADATA_VERSION); }));
  return {};
}

CliResult<> handle_set_default_host(Config& cfg, const Matches& matches) {
  CLI_TRY(store_default_host(cfg, *matches.value_of(arg_id::HOST_TRIPLE)));
  return {};
}

CliResult<> handle_completions(Config&, const Matches& matches) {
  const auto shell_text = matches.value_of(arg_id::SHELL);
  if (!shell_text) return {};
  const auto shell = parse_completion_shell(*shell_text);
  // Reaching this means that the command definition and parse_completion_shell disagree about the
  // shells, which is a programming error and not a user's mistake.
  if (!shell) panic("the parser let an unknown shell through: " + *shell_text);
  const auto command = matches.value_of(arg_id::COMMAND);
  // Without a command, the completions are those of this program.
  const CompletionTarget target =
      command ? parse_completion_target(*command).value_or(CompletionTarget::Vizadi) : CompletionTarget::Vizadi;

  auto out = ConsoleTerminal::stdout();
  if (target == CompletionTarget::Vizadi) {
    // Built from the live command definition, so a change to the commands reaches the script
    // without a second list to maintain.
    CLI_TRY(out.write(completion_script(*shell, "vizadi", build_vizadi_cli())));
    return {};
  }
  std::string_view script;
  // The script is not generated here but lies under the sysroot. For Bash the line written is
  // "source $(velkc --print sysroot)/etc/bash_completion.d/tolva"; the user's shell expands the
  // substitution when it loads the line, so the path follows the velkc found at that time.
  switch (*shell) {
    case CompletionShell::Bash: script = "/etc/bash_completion.d/tolva"; break;
    case CompletionShell::Zsh: script = "/share/zsh/site-functions/_tolva"; break;
    case CompletionShell::Fish:
    case CompletionShell::PowerShell:
    case CompletionShell::Elvish:
      return std::unexpected(CliError(cli_kind::UnsupportedCompletionShell{*shell, target}));
  }
  CLI_TRY(out.write(fmt::format("source $(velkc --print sysroot){}\n", script)));
  return {};
}

}  // namespace vizadi::cli
