#pragma once
// Program entry: one executable, four modes, chosen by the file stem of
// argument zero after the recursion guard.
#include <optional>
#include <string_view>

#include "src/cli/errors.h"

namespace vizadi::cli {

// Runs the dispatcher and gives the exit status: 0, or 1 after the error
// report.
int vizadi_main();

// The recursion guard, then the mode the stem selects: exactly "vizadi" the
// main command set; "vizadi-setup…" and "vizadi-init…" the installer;
// "vizadi-gc-…" the end of a self-uninstall; anything else the proxy.
// Returns what the mode returns.
CliResult<> dispatch_by_program_name();

// InfiniteRecursion when the inherited VELK_RECURSION_COUNT is at the limit.
CliResult<> check_recursion_depth();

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
