#include "src/cli/handlers/toolchain_handlers.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/console.h"
#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/console/term.h"
#include "src/cli/console/update_summary.h"
#include "src/cli/handlers/handler.h"
#include "src/dist/component/journal.h"
#include "src/dist/manifestation.h"
#include "src/dist/names.h"
#include "src/dist/prefix_lock.h"
#include "src/temp.h"
#include "src/toolchain/default_toolchain.h"
#include "src/toolchain/install.h"
#include "src/toolchain/selection.h"
#include "src/toolchain/toolchain_list.h"
#include "src/utils/raw.h"
#include "src/utils/trees.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using platform::Stream;

// A name typed as a (partial) target triple: warns, suggests the default
// toolchain's channel for that triple, and fails. Other names pass.
CliResult<> default_triple_hint(Config& cfg, std::string_view typed) {
  const auto triple = dist::parse_partial_target_triple(typed);
  if (!triple) return {};
  print_warning("(partial) target triple specified instead of toolchain name");
  const auto found = CLI_TRY(find_default_toolchain(cfg));
  const std::string default_name = found ? found->name() : "";
  // Without a default of a channel there is nothing to suggest: the text
  // is taken as any other name.
  auto desc = dist::parse_partial_toolchain_desc(default_name);
  if (!desc) return {};
  desc->target = *triple;
  const Toolchain candidate = CLI_TRY(toolchain_by_name(cfg, dist::display_partial_toolchain_desc(*desc), false));
  if (candidate.name() == default_name)
    print_warning(fmt::format("(partial) triple '{}' resolves to a toolchain that is already default", typed));
  else
    (void)platform::write_stream(Stream::Stdout, "\nyou may use the following toolchain: " + candidate.name() + "\n\n");
  // A hint that cannot be written must not hide the failure it explains.
  return std::unexpected(CliError(cli_kind::ToolchainNotInstalled{std::string(typed)}));
}

// Checks that the source looks like a toolchain before anything changes.
Result<> link_custom_toolchain(const Toolchain& toolchain, const fs::path& source) {
  TRY(utils::assert_is_directory(source / "lib"));
  TRY(utils::assert_is_directory(source / "bin"));
  TRY(utils::assert_is_file(source / "bin" / ("velkc" + std::string(platform::EXE_SUFFIX))));
  const fs::path absolute = TRY(utils::get_current_dir()) / source;
  TRY(run_toolchain_install(toolchain, install_kind::Link{absolute}));
  return {};
}

// Takes the toolchain out of "toolchains" in one step, into the run's own
// folder of temporaries, where it is deleted: a kill leaves it either whole
// in its place or gone from there, and what it leaves in the temporary root
// goes with the next run's sweep. A link goes as a link, and a directory
// that cannot be moved there (on another file system) is deleted in place.
Result<> remove_toolchain_dir(const Config& cfg, const fs::path& dir) {
  constexpr const char* label = "install";
  lift_utils_notification_cfg(cfg)(utils_notification::RemovingDirectory{label, dir});
  if (!utils::path_is_link(dir))
    if (auto aside = temp::new_temp_dir(cfg.temp_files);
        aside && platform::rename_replace(dir, aside->path() / dir.filename()))
      return {};  // released here: deleted, or left for the sweep with a warning
  return utils::raw::labelled(utils::raw::remove_dir(dir), [&] { return kind::RemovingDirectory{label, dir}; });
}

Result<> remove_one_toolchain(const Toolchain& toolchain) {
  const Config& cfg = toolchain.cfg();
  auto not_installed = [&]() -> Result<> {
    cfg.notify(notification::ToolchainNotInstalled{toolchain.name()});
    return {};
  };
  if (!toolchain_exists(toolchain)) return not_installed();
  // Never while another process changes the toolchain; and what a killed
  // change left is finished first, so that none of its records outlive the
  // toolchain (an interrupted first install then leaves nothing to remove).
  const auto prefix = dist::InstallPrefix::from(toolchain.path());
  const auto lock = TRY(dist::PrefixLock::acquire(prefix, cfg.temp_files));
  auto ready = toolchain_ready(toolchain);
  // A journal that cannot be trusted restores nothing: the toolchain goes
  // without it, as its error tells the user to make it go.
  const bool untrusted = !ready && dist::component::is_untrusted_journal(ready.error());
  if (!ready && !untrusted) return std::unexpected(std::move(ready.error()));
  if (ready && !*ready) return not_installed();
  cfg.notify(notification::UninstallingToolchain{toolchain.name()});

  if (const auto hash = TRY(toolchain_update_hash_path(toolchain))) {
    auto removed = platform::remove_file(*hash);
    const bool gone = removed || removed.error() == std::errc::no_such_file_or_directory ||
                      removed.error() == std::errc::not_a_directory;
    if (!gone) TRY(utils::raw::labelled(removed, [&] { return kind::RemovingFile{"update hash", *hash}; }));
  }
  auto removed = remove_toolchain_dir(cfg, toolchain.path());
  if (!toolchain_exists(toolchain)) cfg.notify(notification::ToolchainUninstalled{toolchain.name()});
  // With the journal gone, a recovery only deletes what the transaction
  // left in the temporary root.
  if (removed && untrusted) TRY(dist::recover_interrupted_changes(prefix, toolchain_download_cfg(toolchain)));
  return removed;
}

}  // namespace

CliResult<> handle_default(Config& cfg, const Matches& matches) {
  const auto typed = matches.value_of(arg_id::TOOLCHAIN);
  if (!typed) {
    // As stored, whether or not it is still installed.
    const std::string name = CLI_TRY(get_default_toolchain_name(cfg));
    // As a listing does, it ends well when its reader has gone.
    if (auto written = platform::write_stream(Stream::Stdout, name + " (default)\n"); !written)
      return ignore_broken_pipe(std::unexpected(CliError(written.error())));
    return {};
  }
  CLI_TRY(default_triple_hint(cfg, *typed));
  const Toolchain toolchain = CLI_TRY(toolchain_by_name(cfg, *typed, false));
  const auto outcome = CLI_TRY(install_if_distributable(toolchain));
  CLI_TRY(set_default_toolchain(cfg, toolchain.name()));
  // A reader that has gone leaves the new default stored, and the note
  // below, on standard error, still has its reader.
  CLI_TRY(ignore_broken_pipe(print_install_outcome(toolchain, outcome)));
  // Here the new default does not apply: say what does, even when it is
  // the same toolchain.
  const fs::path dir = CLI_TRY(utils::get_current_dir());
  if (const auto active = CLI_TRY(find_override_toolchain(cfg, dir)))
    print_info(fmt::format("note that the toolchain '{}' is currently in use ({})", active->toolchain.name(),
                           display_override_reason(active->origin)));
  return {};
}

CliResult<> handle_toolchain_list(Config& cfg, const Matches&) {
  auto names = CLI_TRY(installed_toolchain_names(cfg));
  auto out = ConsoleTerminal::stdout();
  if (names.empty()) {
    CLI_TRY(out.write("no installed toolchains\n"));
    return {};
  }
  // Without a usable default the list is still shown, unmarked.
  std::optional<std::string> default_name;
  if (auto found = find_default_toolchain(cfg); found && *found) default_name = (*found)->name();
  for (const auto& name : names) CLI_TRY(out.write(name + (name == default_name ? " (default)\n" : "\n")));
  return {};
}

CliResult<> handle_toolchain_link(Config& cfg, const Matches& matches) {
  const Toolchain toolchain = CLI_TRY(toolchain_by_name(cfg, *matches.value_of(arg_id::TOOLCHAIN), true));
  // A distributable name belongs to the distribution's toolchain.
  if (is_distributable(toolchain))
    return std::unexpected(CliError(Error(kind::InvalidCustomToolchainName{toolchain.name()})));
  CLI_TRY(link_custom_toolchain(toolchain, *matches.value_of(arg_id::PATH)));
  return {};
}

CliResult<> remove_toolchains(Config& cfg, const Matches& matches) {
  for (const auto& name : matches.values_of(arg_id::TOOLCHAIN)) {
    const Toolchain toolchain = CLI_TRY(toolchain_by_name(cfg, name, false));
    CLI_TRY(remove_one_toolchain(toolchain));
  }
  return {};
}

}  // namespace vizadi::cli
