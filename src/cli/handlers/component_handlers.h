/*
 * Declares the handlers that list, add and remove targets and components, and list, set and unset
 * overrides. They share the Handler signature, so an ACTION can name them, and they report failure
 * through the returned CliResult.
 */
#pragma once
// The target, component and override commands.
#include "src/cli/handlers/handler.h"

namespace vizadi::cli {

CliResult<> handle_target_list(Config& cfg, const Matches& matches);
CliResult<> handle_target_add(Config& cfg, const Matches& matches);
CliResult<> handle_target_remove(Config& cfg, const Matches& matches);
CliResult<> handle_component_list(Config& cfg, const Matches& matches);
CliResult<> handle_component_add(Config& cfg, const Matches& matches);
CliResult<> handle_component_remove(Config& cfg, const Matches& matches);
CliResult<> handle_override_list(Config& cfg, const Matches& matches);
CliResult<> handle_override_set(Config& cfg, const Matches& matches);
CliResult<> handle_override_unset(Config& cfg, const Matches& matches);

}  // namespace vizadi::cli
