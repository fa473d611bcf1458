#pragma once
// The program's update of itself. The downloaded installer that replaced
// the program is left in the bin folder, since the running program still
// held its files; the next run deletes it.
#include "src/cli/errors.h"

namespace vizadi::cli {

// Deletes <tolva home>/bin/vizadi-init.exe when it is there.
CliResult<> remove_leftover_updater();

}  // namespace vizadi::cli
