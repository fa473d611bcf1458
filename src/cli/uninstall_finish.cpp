#include "src/cli/uninstall_finish.h"

namespace vizadi::cli {

CliResult<> finish_windows_uninstall() {
  return std::unexpected(CliError::msg("finishing a self-uninstall is not available in this build yet"));
}

}  // namespace vizadi::cli
