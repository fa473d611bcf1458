#pragma once
// The program's update of itself.
#include "src/cli/errors.h"

namespace vizadi::cli {

// Deletes the installer that a self-update left in the tolva home's bin
// folder ("vizadi-init.exe", label "setup"), when it is there. Fails when
// the tolva home cannot be found or the file cannot be deleted.
CliResult<> remove_leftover_updater();

}  // namespace vizadi::cli
