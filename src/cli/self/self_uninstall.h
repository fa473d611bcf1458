#pragma once
// The program's own removal: every toolchain and all data, the PATH entry,
// and the tolva home. The running program binary and its links go last, by
// a copy of the program ("vizadi-gc-...") that waits for this process to
// exit (src/cli/uninstall_finish.h).
#include <filesystem>

#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// Removes the tolva home with everything in it. A home that is a link goes
// with the folder it names, where its files are: removing the link alone
// would leave them all behind.
CliResult<> remove_home(const char* label, const std::filesystem::path& home);

// Asks first unless `no_prompt`; a declined confirmation is success with
// nothing changed. Of the vizadi home only what the program makes there
// goes, and the home itself (with the link that names it) once nothing
// else is left in it; never the current directory. A vizadi or tolva home
// that is the user's home, a folder above it or the file system's root is
// refused before anything is removed. After a complete uninstall the process ends with status 0.
CliResult<> uninstall_vizadi(bool no_prompt);

}  // namespace vizadi::cli
