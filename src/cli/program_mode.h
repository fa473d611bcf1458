#pragma once
// What every entry of the program shares: the mode that the file stem of
// argument zero selects, the recursion guard, and the way a run's outcome
// becomes its exit status. Kept apart from the modes themselves, so that a
// program can choose a mode without linking every mode.
#include <optional>
#include <string_view>

#include "src/cli/cli_errors.h"

namespace vizadi::cli {

enum class ProgramMode {
  Vizadi,           // the stem is exactly "vizadi"
  Installer,        // it starts with "vizadi-setup" or "vizadi-init"
  UninstallFinish,  // it starts with "vizadi-gc-"
  Proxy,            // anything else
};

// The mode of this process's argument zero; NoExeName when it is missing,
// has no stem or a stem that is not valid Unicode.
CliResult<ProgramMode> program_mode();

// InfiniteRecursion when the inherited VELK_RECURSION_COUNT is at the limit.
CliResult<> check_recursion_depth();

// 0 for success; otherwise the error report, then 1.
int exit_status(const CliResult<>& result);

// Runs `body` and gives its status; an internal invariant failure (Panic,
// or any escaped exception) is caught here once the stack has unwound, so
// owners have rolled back: its message goes to standard error and the
// status is 101. Only main calls it.
int exit_status_catching_panic(int (*body)());

// The last component of a program path (separators at the end and "."
// components passed over); none when the path ends in ".." or has no
// component.
std::optional<std::string_view> program_file_name(std::string_view path);
// That name without its extension (from its last "."); a name whose only
// "." is its first character is its own stem.
std::optional<std::string_view> program_file_stem(std::string_view path);

}  // namespace vizadi::cli
