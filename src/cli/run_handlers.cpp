#include "src/cli/run_handlers.h"

namespace vizadi::cli {

CliResult<> handle_run(Config&, const Matches&) { return std::unexpected(not_available_yet("run")); }

CliResult<> handle_which(Config&, const Matches&) { return std::unexpected(not_available_yet("which")); }

CliResult<> handle_doc(Config&, const Matches&) { return std::unexpected(not_available_yet("doc")); }

}  // namespace vizadi::cli
