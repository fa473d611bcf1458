#include "src/cli/update_handler.h"

namespace vizadi::cli {

CliResult<> handle_update(Config&, const Matches&) { return std::unexpected(not_available_yet("update")); }

}  // namespace vizadi::cli
