#include "src/cli/component_handlers.h"

namespace vizadi::cli {

CliResult<> handle_target_list(Config&, const Matches&) { return std::unexpected(not_available_yet("target list")); }

CliResult<> handle_target_add(Config&, const Matches&) { return std::unexpected(not_available_yet("target add")); }

CliResult<> handle_target_remove(Config&, const Matches&) {
  return std::unexpected(not_available_yet("target remove"));
}

CliResult<> handle_component_list(Config&, const Matches&) {
  return std::unexpected(not_available_yet("component list"));
}

CliResult<> handle_component_add(Config&, const Matches&) {
  return std::unexpected(not_available_yet("component add"));
}

CliResult<> handle_component_remove(Config&, const Matches&) {
  return std::unexpected(not_available_yet("component remove"));
}

CliResult<> handle_override_list(Config&, const Matches&) {
  return std::unexpected(not_available_yet("override list"));
}

CliResult<> handle_override_set(Config&, const Matches&) { return std::unexpected(not_available_yet("override set")); }

CliResult<> handle_override_unset(Config&, const Matches&) {
  return std::unexpected(not_available_yet("override unset"));
}

}  // namespace vizadi::cli
