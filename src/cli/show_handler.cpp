#include "src/cli/show_handler.h"

namespace vizadi::cli {

CliResult<> handle_show(Config&, const Matches&) { return std::unexpected(not_available_yet("show")); }

CliResult<> handle_show_active_toolchain(Config&, const Matches&) {
  return std::unexpected(not_available_yet("show active-toolchain"));
}

}  // namespace vizadi::cli
