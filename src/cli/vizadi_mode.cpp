#include "src/cli/vizadi_mode.h"

namespace vizadi::cli {

CliResult<> run_vizadi_mode() {
  return std::unexpected(CliError::msg("the main command set is not available in this build yet"));
}

}  // namespace vizadi::cli
