#include "src/cli/vizadi_mode.h"

#include <array>
#include <system_error>
#include <vector>

#include "platform/args.h"
#include "src/cli/common.h"
#include "src/cli/handlers/component_handlers.h"
#include "src/cli/handlers/run_handlers.h"
#include "src/cli/handlers/self_handlers.h"
#include "src/cli/self/self_update.h"
#include "src/cli/handlers/show_handler.h"
#include "src/cli/handlers/toolchain_handlers.h"
#include "src/cli/handlers/update_handler.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/errors.h"

namespace vizadi::cli {
namespace {

using enum Route::Kind;

const std::array ROUTES = {
    Route{"show", handle_show, Listing},
    Route{"show active-toolchain", handle_show_active_toolchain, Listing},
    Route{"install", handle_update},
    Route{"update", handle_update},
    Route{"toolchain install", handle_update},
    Route{"uninstall", remove_toolchains},
    Route{"toolchain uninstall", remove_toolchains},
    Route{"default", handle_default},
    Route{"toolchain list", handle_toolchain_list, Listing},
    Route{"toolchain link", handle_toolchain_link},
    Route{"target list", handle_target_list, Listing},
    Route{"target add", handle_target_add},
    Route{"target remove", handle_target_remove},
    Route{"component list", handle_component_list, Listing},
    Route{"component add", handle_component_add},
    Route{"component remove", handle_component_remove},
    Route{"override list", handle_override_list, Listing},
    Route{"override set", handle_override_set},
    Route{"override unset", handle_override_unset},
    Route{"run", handle_run},
    Route{"which", handle_which},
    Route{"doc", handle_doc},
    Route{"self update", handle_self_update},
    Route{"self uninstall", handle_self_uninstall},
    Route{"self upgrade-data", handle_upgrade_data, BeforeMetadataCheck},
    Route{"set default-host", handle_set_default_host},
    Route{"completions", handle_completions},
};

std::vector<std::string> own_arguments() {
  auto args = platform::process_args();
  return {args.begin(), args.end()};
}

}  // namespace

CliResult<> run_vizadi_mode() {
  // Before the command line: a left-over updater fails even --help.
  CLI_TRY(remove_leftover_updater());
  const Command cli = build_vizadi_cli();
  auto parsed = parse(cli, own_arguments());
  if (!parsed) exit_with(parsed.error());
  const auto [path, command_matches] = command_path(*parsed);
  const Route& route = route_for(path);

  // Declared after the matches, so released before them.
  auto cfg = CLI_TRY(config_from_env(parsed->is_present("verbose")));
  if (route.kind != BeforeMetadataCheck) CLI_TRY(verify_metadata_version(*cfg));
  auto result = route.handler(*cfg, *command_matches);
  return route.kind == Listing ? ignore_broken_pipe(std::move(result)) : std::move(result);
}

std::pair<std::string, const Matches*> command_path(const Matches& matches) {
  std::string path;
  const Matches* innermost = &matches;
  while (const auto* sub = innermost->subcommand()) {
    if (!path.empty()) path += ' ';
    path += sub->name;
    innermost = &sub->matches;
  }
  return {std::move(path), innermost};
}

const Route& route_for(std::string_view path) {
  for (const auto& route : ROUTES)
    if (route.path == path) return route;
  panic("no handler for the command '" + std::string(path) + "'");
}

}  // namespace vizadi::cli
