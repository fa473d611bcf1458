#pragma once
#include "src/cli/errors.h"

namespace vizadi::cli {

// The self-deleting copy that ends a self-uninstall.
CliResult<> finish_windows_uninstall();

}  // namespace vizadi::cli
