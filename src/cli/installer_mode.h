#pragma once
#include "src/cli/errors.h"

namespace vizadi::cli {

// The installer of the program itself, or with "--self-replace" first the
// end of a self-update.
CliResult<> run_installer_mode();

}  // namespace vizadi::cli
