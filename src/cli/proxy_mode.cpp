#include "src/cli/proxy_mode.h"

namespace vizadi::cli {

CliResult<> run_proxy_mode() {
  return std::unexpected(CliError::msg("running a toolchain tool is not available in this build yet"));
}

}  // namespace vizadi::cli
