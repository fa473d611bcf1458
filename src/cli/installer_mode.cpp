#include "src/cli/installer_mode.h"

namespace vizadi::cli {

CliResult<> run_installer_mode() {
  return std::unexpected(CliError::msg("the installer is not available in this build yet"));
}

}  // namespace vizadi::cli
