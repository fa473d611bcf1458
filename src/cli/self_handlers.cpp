#include "src/cli/self_handlers.h"

namespace vizadi::cli {

CliResult<> handle_self_update(Config&, const Matches&) { return std::unexpected(not_available_yet("self update")); }

CliResult<> handle_self_uninstall(Config&, const Matches&) {
  return std::unexpected(not_available_yet("self uninstall"));
}

CliResult<> handle_upgrade_data(Config&, const Matches&) {
  return std::unexpected(not_available_yet("self upgrade-data"));
}

CliResult<> handle_set_default_host(Config&, const Matches&) {
  return std::unexpected(not_available_yet("set default-host"));
}

CliResult<> handle_completions(Config&, const Matches&) { return std::unexpected(not_available_yet("completions")); }

}  // namespace vizadi::cli
