#include "src/cli/handlers/update_handler.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/console/term.h"
#include "src/cli/console/update_summary.h"
#include "src/cli/handlers/toolchain_handlers.h"
#include "src/cli/self/binaries.h"
#include "src/cli/self/self_update.h"
#include "src/dist/names.h"
#include "src/toolchain/default_toolchain.h"
#include "src/toolchain/install.h"
#include "src/toolchain/toolchain.h"
#include "src/toolchain/toolchain_list.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

// Each part that the given triple names must be the same in the name's.
bool target_agrees(const dist::PartialTargetTriple& name_target, const dist::PartialTargetTriple& given) {
  const auto agrees = [](const std::optional<std::string>& part, const std::optional<std::string>& wanted) {
    return !wanted || part == wanted;
  };
  return agrees(name_target.arch, given.arch) && agrees(name_target.os, given.os) && agrees(name_target.env, given.env);
}

// A name that is only a target triple is never installed: the installed
// toolchains for that triple (the default aside) are suggested instead, and
// the command ends.
CliResult<> update_triple_hint(Config& cfg, std::string_view name) {
  const auto triple = dist::parse_partial_target_triple(name);
  if (!triple) return {};
  print_warning("(partial) target triple specified instead of toolchain name");
  const auto installed = CLI_TRY(installed_toolchain_names(cfg));
  const auto default_toolchain = CLI_TRY(find_default_toolchain(cfg));
  const std::string default_name = default_toolchain ? default_toolchain->name() : "";

  std::vector<std::string_view> candidates;
  for (const auto& installed_name : installed) {
    if (installed_name == default_name) continue;
    auto desc = dist::parse_partial_toolchain_desc(installed_name);
    if (desc && target_agrees(desc->target, *triple)) candidates.push_back(installed_name);
  }
  auto out = ConsoleTerminal::stdout();
  if (candidates.empty()) {
    print_error("no candidate toolchains found");
  } else if (candidates.size() == 1) {
    (void)out.write("\nyou may use the following toolchain: " + std::string(candidates.front()) + "\n\n");
  } else {
    std::string text = "\nyou may use one of the following toolchains:\n";
    for (auto candidate : candidates) (text += candidate) += "\n";
    (void)out.write(text + "\n");
  }
  // A hint that cannot be written must not hide the failure it explains.
  return std::unexpected(CliError(cli_kind::ToolchainNotInstalled{std::string(name)}));
}

// After a successful check. A downloaded updater is started, and this
// process ends with status 0 unless the run is to fail (`run_fails`) once the
// updater runs; a current program gets its tool links made again.
CliResult<> finish_self_update(const std::optional<fs::path>& updater, bool run_fails) {
  if (!updater) return install_tool_links();
  if (!run_fails) return std::unexpected(run_self_updater(*updater));
  return start_self_updater(*updater);
}

// Each named toolchain in turn, a summary line after each; the first
// failure ends the command.
CliResult<> update_named(Config& cfg, const std::vector<std::string>& names, bool force, bool self_update) {
  for (const auto& name : names) {
    CLI_TRY(update_triple_hint(cfg, name));
    const auto toolchain = CLI_TRY(toolchain_by_name(cfg, name, false));
    if (is_distributable(toolchain)) {
      CLI_TRY(print_install_outcome(toolchain, CLI_TRY(install_toolchain_from_dist(toolchain, force))));
    } else if (!toolchain_exists(toolchain)) {
      return std::unexpected(CliError(cli_kind::InvalidToolchainName{toolchain.name()}));
    }
  }
  if (!self_update) return {};
  return finish_self_update(CLI_TRY(prepare_self_update()), false);
}

// Every installed toolchain that follows a release channel, one summary for
// all. A toolchain that failed fails the run, once the summary and the
// self-update step are done.
CliResult<> update_all(Config& cfg, bool force, bool self_update) {
  const auto listed = CLI_TRY(installed_toolchain_names(cfg));
  const auto updates = update_tracked_channels(cfg, listed, force);
  if (updates.empty()) print_info("no updatable toolchains installed");
  std::optional<fs::path> updater;
  if (self_update) updater = CLI_TRY(prepare_self_update());
  if (!updates.empty()) {
    CLI_TRY(ConsoleTerminal::stdout().write("\n"));
    print_update_summary(cfg, updates);
  }
  const bool failed = std::ranges::any_of(updates, [](const auto& update) { return !update.second; });
  if (self_update) CLI_TRY(finish_self_update(updater, failed));
  if (failed) return std::unexpected(CliError::msg("some toolchains failed to update"));
  return {};
}

}  // namespace

CliResult<> handle_update(Config& cfg, const Matches& matches) {
  const bool self_update = !matches.is_present(arg_id::NO_SELF_UPDATE);
  // `toolchain install` has no force flag.
  const bool force = matches.defines(arg_id::FORCE) && matches.is_present(arg_id::FORCE);
  const auto& names = matches.values_of(arg_id::TOOLCHAIN);
  if (names.empty()) return update_all(cfg, force, self_update);
  return update_named(cfg, names, force, self_update);
}

}  // namespace vizadi::cli
